/*
 * Mirrors a tree of AccessNode values into ATK objects that assistive technology can walk. AtkTree
 * keeps an application entry with one window entry below it; each update applies the root's fields
 * to both and then matches the root's children against the window's existing entries by key,
 * recursively, so an element keeps the same object across paints. Every Entry holds one reference
 * to a UiAccessible GObject whose callbacks read the entry through a back pointer; destroying an
 * entry nulls that pointer and announces the object defunct, so a reference a client kept still
 * answers, but empty. Changes are announced through children-changed, state-change and
 * bounds-changed signals, and performing an action calls the press callback with the action's
 * identifier.
 */
#include "runtime/ui/access/atk_tree.hpp"

#include <atk/atk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ui {
namespace {

struct Entry;

// The GObject side: an AtkObject that reads everything from its entry. A client may keep a
// reference after the element is gone; the entry pointer is then null and the object
// reports itself defunct.
struct UiAccessible {
  // Must stay the first member, so that the instance can be used as its AtkObject and GObject.
  AtkObject parent;
  // Set by make_entry and nulled by ~Entry; every callback checks it before reading anything.
  Entry* entry;
};

struct UiAccessibleClass {
  AtkObjectClass parent_class;
};

enum class Kind : std::uint8_t { Application, Window, Element };

// bit() shifts by the state's value, so every defined state has to fit in one 64-bit word.
static_assert(ATK_STATE_LAST_DEFINED < 64, "state bits must fit in 64 bits");
using StateBits = std::uint64_t;

constexpr StateBits bit(AtkStateType state) { return StateBits{1} << static_cast<unsigned>(state); }

// The window entry is always a frame, whatever role the root node has; a button with a `toggled`
// value becomes a toggle button.
AtkRole role_of(const AccessNode& node, Kind kind) {
  if (kind == Kind::Window) return ATK_ROLE_FRAME;
  switch (node.role) {
    case Role::Button: return node.toggled ? ATK_ROLE_TOGGLE_BUTTON : ATK_ROLE_PUSH_BUTTON;
    case Role::PopUp: return ATK_ROLE_PUSH_BUTTON_MENU;
    case Role::Application: return kind == Kind::Application ? ATK_ROLE_APPLICATION : ATK_ROLE_PANEL;
    case Role::List: return ATK_ROLE_LIST;
    case Role::ListItem: return ATK_ROLE_LIST_ITEM;
    // A picture whose selection is changed through named actions; its value is the description.
    case Role::Editor: return ATK_ROLE_CANVAS;
  }
  return ATK_ROLE_UNKNOWN;
}

// The application reports no states; the window gets only enabled, visible, resizable and active.
// An element is focusable only when it has an activating identifier and is not disabled, and a
// present optional adds its "-able" state even when false: toggled=false gives CHECKABLE without
// CHECKED.
StateBits states_of(const AccessNode& node, Kind kind, bool window_active) {
  if (kind == Kind::Application) return 0;
  StateBits s = 0;
  if (!node.disabled) s |= bit(ATK_STATE_ENABLED) | bit(ATK_STATE_SENSITIVE);
  if (!node.bounds.empty()) s |= bit(ATK_STATE_VISIBLE) | bit(ATK_STATE_SHOWING);
  if (kind == Kind::Window) {
    s |= bit(ATK_STATE_RESIZABLE);
    if (window_active) s |= bit(ATK_STATE_ACTIVE);
    return s;
  }
  if (!node.id.empty() && !node.disabled) s |= bit(ATK_STATE_FOCUSABLE);
  if (node.toggled) s |= bit(ATK_STATE_CHECKABLE) | (*node.toggled ? bit(ATK_STATE_CHECKED) : 0);
  if (node.expanded) s |= bit(ATK_STATE_EXPANDABLE) | (*node.expanded ? bit(ATK_STATE_EXPANDED) : 0);
  if (node.selected) s |= bit(ATK_STATE_SELECTABLE) | (*node.selected ? bit(ATK_STATE_SELECTED) : 0);
  if (node.role == Role::PopUp) s |= bit(ATK_STATE_HAS_POPUP);
  return s;
}

// A client's name for an action: "click" for the element's own, the last part of the
// identifier for the others ("camera.crop.move-left" is "move-left").
std::string action_name(const AccessNode& node, std::size_t index) {
  // With an `id`, action 0 is "click" and the others shift down by one. A further action that
  // extends the id with a dot loses that prefix (id "camera.crop", action "camera.crop.move-left"
  // gives "move-left"); any other gives its last dotted part, or all of it when there is no dot.
  if (!node.id.empty()) {
    if (index == 0) return "click";
    --index;
  }
  const std::string& id = node.actions[index];
  if (!node.id.empty() && id.starts_with(node.id + ".")) return id.substr(node.id.size() + 1);
  const auto dot = id.rfind('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

// Uses the same numbering as action_name, so a name and its identifier always share an index;
// `index` must be below action_count.
const std::string& action_id(const AccessNode& node, std::size_t index) {
  if (!node.id.empty()) {
    if (index == 0) return node.id;
    --index;
  }
  return node.actions[index];
}

std::size_t action_count(const AccessNode& node) { return (node.id.empty() ? 0 : 1) + node.actions.size(); }

}  // namespace

namespace {

// The tree's side of one accessible object: the node as last applied, the states derived from it,
// and the child entries it owns.
struct Entry {
  AtkTree::Impl* tree = nullptr;
  Entry* parent = nullptr;
  Kind kind = Kind::Element;
  std::string key;
  // Children live only as entries, so a subtree is never copied into the parent.
  AccessNode node;  // without its children
  StateBits states = 0;
  // Held from make_entry until ~Entry; clients may hold further references of their own.
  AtkObject* object = nullptr;  // one reference, held by the entry
  std::vector<std::unique_ptr<Entry>> children;
  // Reused action names, so that get_name can return a pointer that stays valid.
  std::vector<std::string> action_names;

  Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry();
};

Entry* entry_of(gpointer object);

}  // namespace

// Shared by every entry through its `tree` pointer: the title given to the window, the callback
// for actions, the latest placement, and the owned tree; `frame` points at the application's only
// child.
struct AtkTree::Impl {
  std::string window_title;
  std::function<void(std::string)> press;
  WindowPlacement window;
  std::unique_ptr<Entry> application;
  Entry* frame = nullptr;

  std::unique_ptr<Entry> make_entry(Entry* parent, Kind kind, std::string key, const AccessNode& node);
  void apply(Entry& entry, const AccessNode& node, bool announce);
  void sync_children(Entry& parent, const std::vector<AccessNode>& nodes);
};

namespace {

GType ui_accessible_get_type();

#define UI_ACCESSIBLE(object) (reinterpret_cast<UiAccessible*>(object))

// Children go first, so descendants turn defunct before their parent. The back pointer is nulled
// before the notification, so a handler that asks for states already sees the object as defunct;
// the object itself lives on while clients hold references.
Entry::~Entry() {
  children.clear();
  if (!object) return;
  UI_ACCESSIBLE(object)->entry = nullptr;
  atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(object);
}

Entry* entry_of(gpointer object) { return UI_ACCESSIBLE(object)->entry; }

// ---- AtkObject ----

gint get_n_children(AtkObject* object) {
  // A defunct object reports no children, and ref_child below refuses any index for it.
  const Entry* entry = entry_of(object);
  return entry ? static_cast<gint>(entry->children.size()) : 0;
}

AtkObject* ref_child(AtkObject* object, gint index) {
  const Entry* entry = entry_of(object);
  if (!entry || index < 0 || static_cast<std::size_t>(index) >= entry->children.size()) return nullptr;
  // Returns a new reference, as the caller of ref_child owns what it gets.
  return ATK_OBJECT(g_object_ref(entry->children[static_cast<std::size_t>(index)]->object));
}

gint get_index_in_parent(AtkObject* object) {
  const Entry* entry = entry_of(object);
  if (!entry || !entry->parent) return -1;
  const auto& siblings = entry->parent->children;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == entry) return static_cast<gint>(i);
  }
  return -1;
}

// Copies each set bit into a fresh set; a defunct object reports only DEFUNCT.
AtkStateSet* ref_state_set(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  const Entry* entry = entry_of(object);
  if (!entry) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  for (int state = 0; state < ATK_STATE_LAST_DEFINED; ++state) {
    if (entry->states & bit(static_cast<AtkStateType>(state))) {
      atk_state_set_add_state(set, static_cast<AtkStateType>(state));
    }
  }
  return set;
}

// Exposes the activating identifier as a single "id" attribute, built with GLib allocation so the
// caller can free the list; nodes without an id have no attributes.
AtkAttributeSet* get_attributes(AtkObject* object) {
  const Entry* entry = entry_of(object);
  if (!entry || entry->node.id.empty()) return nullptr;
  auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  attribute->name = g_strdup("id");
  attribute->value = g_strdup(entry->node.id.c_str());
  return g_slist_prepend(nullptr, attribute);
}

void class_init(gpointer klass, gpointer) {
  auto* atk = static_cast<AtkObjectClass*>(klass);
  atk->get_n_children = get_n_children;
  atk->ref_child = ref_child;
  atk->get_index_in_parent = get_index_in_parent;
  atk->ref_state_set = ref_state_set;
  atk->get_attributes = get_attributes;
}

// ---- AtkComponent ----

void get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords) {
  // Bounds are scaled by the window's scale; screen coordinates then add the window's origin, and
  // parent coordinates subtract the parent's scaled position. Example: x=10 at scale 2 with origin
  // x=100 gives 120 on screen and 20 in window coordinates. A defunct object reports -1 for every
  // extent.
  const Entry* entry = entry_of(component);
  if (!entry) {
    *x = *y = *width = *height = -1;
    return;
  }
  const WindowPlacement& window = entry->tree->window;
  const auto place = [&](const Rect& r) {
    return Rect{r.x * window.scale, r.y * window.scale, r.w * window.scale, r.h * window.scale};
  };
  Rect r = place(entry->node.bounds);
  if (coords == ATK_XY_SCREEN) {
    r.x += window.origin.x;
    r.y += window.origin.y;
  } else if (coords == ATK_XY_PARENT && entry->parent) {
    const Rect parent = place(entry->parent->node.bounds);
    r.x -= parent.x;
    r.y -= parent.y;
  }
  *x = static_cast<gint>(std::lround(r.x));
  *y = static_cast<gint>(std::lround(r.y));
  *width = static_cast<gint>(std::lround(r.w));
  *height = static_cast<gint>(std::lround(r.h));
}

AtkLayer get_layer(AtkComponent* component) {
  const Entry* entry = entry_of(component);
  return entry && entry->kind == Kind::Window ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

void component_init(gpointer iface, gpointer) {
  auto* component = static_cast<AtkComponentIface*>(iface);
  component->get_extents = get_extents;
  component->get_layer = get_layer;
}

// ---- AtkAction ----

gint get_n_actions(AtkAction* action) {
  const Entry* entry = entry_of(action);
  return entry ? static_cast<gint>(action_count(entry->node)) : 0;
}

bool valid_action(const Entry* entry, gint index) {
  return entry && index >= 0 && static_cast<std::size_t>(index) < action_count(entry->node);
}

// Calls the press callback synchronously with the full identifier; an index out of range does
// nothing and returns FALSE.
gboolean do_action(AtkAction* action, gint index) {
  Entry* entry = entry_of(action);
  if (!valid_action(entry, index)) return FALSE;
  entry->tree->press(action_id(entry->node, static_cast<std::size_t>(index)));
  return TRUE;
}

const gchar* get_action_name(AtkAction* action, gint index) {
  const Entry* entry = entry_of(action);
  if (!valid_action(entry, index)) return nullptr;
  // Reads the names cached by apply, so the pointer stays valid until the next update of this
  // entry.
  return entry->action_names[static_cast<std::size_t>(index)].c_str();
}

const gchar* get_action_description(AtkAction* action, gint index) {
  const Entry* entry = entry_of(action);
  if (!valid_action(entry, index)) return nullptr;
  // The description is the whole identifier, where the name is only its last part.
  return action_id(entry->node, static_cast<std::size_t>(index)).c_str();
}

void action_init(gpointer iface, gpointer) {
  auto* action = static_cast<AtkActionIface*>(iface);
  action->do_action = do_action;
  action->get_n_actions = get_n_actions;
  action->get_name = get_action_name;
  action->get_localized_name = get_action_name;
  action->get_description = get_action_description;
}

GType ui_accessible_get_type() {
  // Registers the type and both interfaces only once, on first use, through the function-local
  // static.
  static const GType type = [] {
    const GType t =
        g_type_register_static_simple(ATK_TYPE_OBJECT, "UiAccessible", static_cast<guint>(sizeof(UiAccessibleClass)),
                                      class_init, static_cast<guint>(sizeof(UiAccessible)), nullptr, GTypeFlags{});
    const GInterfaceInfo component{component_init, nullptr, nullptr};
    const GInterfaceInfo action{action_init, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    return t;
  }();
  return type;
}

// Keys match elements across paints: the semantic identifier, else the first further
// action, else role and label; a repeated key among siblings gets a number.
std::vector<std::string> keys_of(const std::vector<AccessNode>& nodes) {
  // Example: two nodes with no id or actions, both Button (0) labelled "OK", get "0:OK" and
  // "0:OK#1"; a node whose first further action is "x" gets "+x". Numbering follows order among
  // siblings, so swapping two nodes that share a key swaps which entry each matches.
  std::vector<std::string> keys;
  keys.reserve(nodes.size());
  std::unordered_map<std::string, int> seen;
  for (const AccessNode& node : nodes) {
    // Appended piece by piece: g++ 12 at -O3 reports a false -Wrestrict on "literal" + string.
    std::string key;
    if (!node.id.empty()) {
      key = node.id;
    } else if (!node.actions.empty()) {
      key.append("+").append(node.actions.front());
    } else {
      key.append(std::to_string(static_cast<int>(node.role))).append(":").append(node.label);
    }
    // The counter is read before it is raised, so the first occurrence keeps the bare key.
    if (const int n = seen[key]++; n > 0) key.append("#").append(std::to_string(n));
    keys.push_back(std::move(key));
  }
  return keys;
}

// Exact comparison: any change at all counts as a move and is announced.
bool same_rect(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

void emit_children_changed(AtkObject* parent, const char* detail, std::size_t index, AtkObject* child) {
  g_signal_emit_by_name(parent, detail, static_cast<guint>(index), child);
}

}  // namespace

// The new object starts with the single reference the entry keeps. The back pointer is set before
// apply so the callbacks can already read the entry, and apply runs without announcing, since
// nobody has seen this object yet.
std::unique_ptr<Entry> AtkTree::Impl::make_entry(Entry* parent, Kind kind, std::string key, const AccessNode& node) {
  auto entry = std::make_unique<Entry>();
  entry->tree = this;
  entry->parent = parent;
  entry->kind = kind;
  entry->key = std::move(key);
  entry->object = ATK_OBJECT(g_object_new(ui_accessible_get_type(), nullptr));
  UI_ACCESSIBLE(entry->object)->entry = entry.get();
  if (parent) atk_object_set_parent(entry->object, parent->object);
  apply(*entry, node, false);
  return entry;
}

void AtkTree::Impl::apply(Entry& entry, const AccessNode& node, bool announce) {
  // A copy without children; the window's label is always the title given at construction,
  // whatever the root node says.
  AccessNode next{.role = node.role,
                  .label = entry.kind == Kind::Window ? window_title : node.label,
                  .value = node.value,
                  .bounds = node.bounds,
                  .id = node.id,
                  .actions = node.actions,
                  .toggled = node.toggled,
                  .expanded = node.expanded,
                  .selected = node.selected,
                  .disabled = node.disabled};
  AtkObject* object = entry.object;
  const AtkRole role = role_of(next, entry.kind);
  // On first apply every property is set; afterwards only changed ones, so clients hear of real
  // changes only.
  if (!announce || atk_object_get_role(object) != role) atk_object_set_role(object, role);
  if (!announce || next.label != entry.node.label) atk_object_set_name(object, next.label.c_str());
  if (!announce || next.value != entry.node.value) atk_object_set_description(object, next.value.c_str());
  // Compared before entry.node is overwritten below.
  const bool moved = !same_rect(next.bounds, entry.node.bounds);

  const StateBits states = states_of(next, entry.kind, window.active);
  // XOR of old and new bits gives exactly the states that turned on or off.
  const StateBits changed = announce ? states ^ entry.states : 0;
  entry.node = std::move(next);
  entry.states = states;
  // Rebuilt on each apply, so names always match the current actions and their indices.
  entry.action_names.clear();
  for (std::size_t i = 0; i < action_count(entry.node); ++i) entry.action_names.push_back(action_name(entry.node, i));

  if (!announce) return;
  for (int state = 0; state < ATK_STATE_LAST_DEFINED; ++state) {
    const auto type = static_cast<AtkStateType>(state);
    if (changed & bit(type)) atk_object_notify_state_change(object, type, (states & bit(type)) != 0);
  }
  if (moved) {
    AtkRectangle rect{};
    // Announced in window coordinates, through the same scaling as get_extents.
    get_extents(ATK_COMPONENT(object), &rect.x, &rect.y, &rect.width, &rect.height, ATK_XY_WINDOW);
    g_signal_emit_by_name(object, "bounds-changed", &rect);
  }
}

// Example: old keys [a,b,c] and new [a,d,c] keep their order, so only b is removed and d is
// inserted at index 1. New [b,a,d] reverses a and b, so every old child is removed, a and b are
// kept aside, and b, a and a fresh d are added at 0, 1 and 2 as the same objects for a and b.
void AtkTree::Impl::sync_children(Entry& parent, const std::vector<AccessNode>& nodes) {
  const std::vector<std::string> keys = keys_of(nodes);
  std::vector<std::unique_ptr<Entry>>& children = parent.children;

  // The entries that stay, by key, and whether they keep their order.
  std::unordered_map<std::string_view, std::size_t> old_index;
  for (std::size_t i = 0; i < children.size(); ++i) old_index.emplace(children[i]->key, i);
  std::vector<std::optional<std::size_t>> kept(nodes.size());
  std::vector<bool> stays(children.size(), false);
  // One kept entry that comes earlier than the one before it turns `in_order` off, and then every
  // kept entry is removed and added again.
  std::size_t last = 0;
  bool in_order = true;
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    const auto found = old_index.find(keys[j]);
    if (found == old_index.end()) continue;
    kept[j] = found->second;
    stays[found->second] = true;
    if (found->second < last) in_order = false;
    last = found->second;
  }

  // Removals first, from the end, so that every index a client is told is right at the time.
  std::vector<std::unique_ptr<Entry>> reordered;
  // Counts down from the size; `i-- > 0` stops after index 0 without wrapping.
  for (std::size_t i = children.size(); i-- > 0;) {
    if (stays[i] && in_order) continue;
    std::unique_ptr<Entry> gone = std::move(children[i]);
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    // Announced after the erase with the index the child had, which is still right because nothing
    // before it has moved.
    emit_children_changed(parent.object, "children-changed::remove", i, gone->object);
    // A kept element that moved is added again below, as the same object.
    if (stays[i]) {
      reordered.push_back(std::move(gone));
    }
  }
  // What remains is the kept entries in their (unchanged) order; insert the others.
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    std::unique_ptr<Entry> added;
    if (kept[j] && !in_order) {
      const auto it = std::find_if(reordered.begin(), reordered.end(),
                                   [&](const std::unique_ptr<Entry>& e) { return e->key == keys[j]; });
      added = std::move(*it);
      reordered.erase(it);
    } else if (!kept[j]) {
      added = make_entry(&parent, Kind::Element, keys[j], nodes[j]);
    }
    if (!added) continue;
    // Every index below j is already filled, either by a kept entry in its order or by an earlier
    // insertion, so j is the node's final place.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(j), std::move(added));
    emit_children_changed(parent.object, "children-changed::add", j, children[j]->object);
  }

  for (std::size_t j = 0; j < nodes.size(); ++j) {
    // Kept and new entries alike are applied with announcements; a new one was already applied, so
    // only actual differences are signalled, then its own children are synced.
    apply(*children[j], nodes[j], true);
    sync_children(*children[j], nodes[j].children);
  }
}

// Builds the application and window entries at once, so root() has an object to return before any
// update.
AtkTree::AtkTree(std::string window_title, std::function<void(std::string)> press) : impl_(std::make_unique<Impl>()) {
  impl_->window_title = std::move(window_title);
  impl_->press = std::move(press);
  // Named after the window until the first update: a client may look before the first paint.
  const AccessNode empty{.role = Role::Application, .label = impl_->window_title};
  impl_->application = impl_->make_entry(nullptr, Kind::Application, "application", empty);
  impl_->application->children.push_back(impl_->make_entry(impl_->application.get(), Kind::Window, "window", empty));
  // A non-owning pointer; the application entry owns the frame, and update never replaces it.
  impl_->frame = impl_->application->children.front().get();
}

AtkTree::~AtkTree() = default;

void AtkTree::update(const AccessNode& root, const WindowPlacement& window) {
  // Stored first, since states_of reads whether the window is active and the bounds signals read
  // its scale and origin.
  impl_->window = window;
  AccessNode application = root;
  // The application takes the root's fields but no bounds, so its extents come out as zero.
  application.bounds = {};
  impl_->apply(*impl_->application, application, true);
  impl_->apply(*impl_->frame, root, true);
  // Only the frame's children follow the tree; the application keeps the frame as its single
  // child.
  impl_->sync_children(*impl_->frame, root.children);
}

// Returns the object the application entry holds its reference to; no reference is added here.
_AtkObject* AtkTree::root() const { return impl_->application->object; }

}  // namespace ui
