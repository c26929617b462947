/*
 * Checks AtkTree through the ATK calls a client would make: roles, names, states, attributes,
 * actions, extents, hit tests and the signals each update emits. Every test builds AccessNode
 * trees, passes them to update and reads the resulting objects back. The window_of and element
 * helpers reach objects with atk_object_ref_accessible_child. A Recorder turns children, state and
 * name signals into text lines, so a test can compare the exact order in which an update emits
 * them. Repeated updates of one tree check that objects keep their identity across paints.
 */
#include "runtime/ui/access/atk_tree.hpp"

#include <atk/atk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

// Returns a new reference to the window, which the caller must unref, as the tests do.
AtkObject* window_of(const AtkTree& tree) { return atk_object_ref_accessible_child(tree.root(), 0); }

// The element at `index` under the window; the reference is handed back at once, as the
// tree keeps its own.
AtkObject* element(const AtkTree& tree, int index) {
  AtkObject* window = window_of(tree);
  AtkObject* child = atk_object_ref_accessible_child(window, index);
  g_object_unref(window);
  // Returns a borrowed pointer, valid only while the tree keeps the element. An index past the end
  // yields nullptr, which passes straight through.
  if (child) g_object_unref(child);
  return child;
}

bool has_state(AtkObject* object, AtkStateType state) {
  // Each call yields a fresh reference to a state set, dropped once the answer is read.
  AtkStateSet* set = atk_object_ref_state_set(object);
  const bool has = atk_state_set_contains_state(set, state);
  g_object_unref(set);
  return has;
}

// Gives the value of the last attribute with this name, or an empty string when there is none.
std::string attribute(AtkObject* object, const char* name) {
  AtkAttributeSet* attributes = atk_object_get_attributes(object);
  std::string value;
  for (GSList* at = attributes; at; at = at->next) {
    const auto* attribute = static_cast<AtkAttribute*>(at->data);
    if (std::string(attribute->name) == name) value = attribute->value;
  }
  atk_attribute_set_free(attributes);
  return value;
}

// The root is labelled "Camera", the same as the window title every test passes to the tree.
AccessNode root_with(std::vector<AccessNode> children) {
  return AccessNode{.role = Role::Application, .label = "Camera", .bounds = {0, 0, 640, 400}}.with_children(
      std::move(children));
}

// Leaves the role at its default, which the first case shows becomes ATK_ROLE_PUSH_BUTTON. The
// default bounds are non-empty, so the element counts as showing.
AccessNode button(std::string id, std::string label, Rect bounds = {10, 10, 40, 40}) {
  return AccessNode{.label = std::move(label), .bounds = bounds, .id = std::move(id)};
}

// Every signal a client would be told of, as text.
struct Recorder {
  // One line per signal, in the order the signals were emitted.
  std::vector<std::string> events;

  static void on_children(AtkObject* object, guint index, gpointer child, Recorder* self) {
    // The text does not say whether a child was added or removed, only its index and name. A
    // removal and an addition therefore both read "children".
    self->events.push_back(std::string(atk_object_get_name(object)) + " children " + std::to_string(index) + " " +
                           atk_object_get_name(ATK_OBJECT(child)));
  }
  static void on_state(AtkObject* object, const gchar* state, gboolean value, Recorder* self) {
    self->events.push_back(std::string(atk_object_get_name(object)) + " state " + state + (value ? " on" : " off"));
  }
  static void on_property(AtkObject* object, AtkPropertyValues* values, Recorder* self) {
    self->events.push_back(std::string(atk_object_get_name(object)) + " property " + values->property_name);
  }

  // Passes this as user data, so the Recorder must stay alive for as long as the watched objects
  // can still emit.
  void watch(AtkObject* object) {
    g_signal_connect(object, "children-changed", G_CALLBACK(on_children), this);
    g_signal_connect(object, "state-change", G_CALLBACK(on_state), this);
    g_signal_connect(object, "property-change::accessible-name", G_CALLBACK(on_property), this);
  }
};

TEST(AtkTreeTest, ElementsHaveTheRoleStatesNameAndActionsOfTheirNode) {
  // One row per element: the node, the expected role, states that must be set or unset, and action
  // names in order.
  struct Case {
    AccessNode node;
    AtkRole role;
    std::vector<AtkStateType> on;
    std::vector<AtkStateType> off;
    std::vector<std::string> action_names;
  };
  const std::vector<Case> cases = {
      {button("app.shutter", "Take photo"),
       ATK_ROLE_PUSH_BUTTON,
       {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_FOCUSABLE},
       {ATK_STATE_CHECKABLE, ATK_STATE_EXPANDABLE, ATK_STATE_DEFUNCT},
       {"click"}},
      {AccessNode{.label = "Grid", .bounds = {0, 0, 10, 10}, .id = "app.grid", .toggled = true},
       ATK_ROLE_TOGGLE_BUTTON,
       {ATK_STATE_CHECKABLE, ATK_STATE_CHECKED},
       {},
       {"click"}},
      {AccessNode{.label = "Level", .bounds = {0, 0, 10, 10}, .id = "app.level", .toggled = false},
       ATK_ROLE_TOGGLE_BUTTON,
       {ATK_STATE_CHECKABLE},
       {ATK_STATE_CHECKED},
       {"click"}},
      {AccessNode{
           .role = Role::PopUp, .label = "Choose", .bounds = {0, 0, 10, 10}, .id = "app.choice", .expanded = true},
       ATK_ROLE_PUSH_BUTTON_MENU,
       {ATK_STATE_EXPANDABLE, ATK_STATE_EXPANDED, ATK_STATE_HAS_POPUP, ATK_STATE_ENABLED},
       {},
       {"click"}},
      {AccessNode{.role = Role::PopUp,
                  .label = "Choose",
                  .bounds = {0, 0, 10, 10},
                  .id = "app.busy",
                  .expanded = false,
                  .disabled = true},
       ATK_ROLE_PUSH_BUTTON_MENU,
       {ATK_STATE_EXPANDABLE, ATK_STATE_SHOWING},
       {ATK_STATE_EXPANDED, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE},
       {"click"}},
      {AccessNode{.role = Role::List, .label = "Resolution", .bounds = {0, 0, 10, 10}, .actions = {"app.pop.dismiss"}},
       ATK_ROLE_LIST,
       {ATK_STATE_ENABLED},
       {ATK_STATE_FOCUSABLE},
       {"dismiss"}},
      {AccessNode{.role = Role::ListItem,
                  .label = "300",
                  .bounds = {0, 0, 10, 10},
                  .id = "app.pop.choose:1",
                  .selected = true},
       ATK_ROLE_LIST_ITEM,
       {ATK_STATE_SELECTABLE, ATK_STATE_SELECTED},
       {},
       {"click"}},
      {AccessNode{.role = Role::Editor,
                  .label = "Crop",
                  .value = "Left 0%",
                  .bounds = {0, 0, 10, 10},
                  .id = "app.crop",
                  .actions = {"app.crop.move-left", "app.crop.select-all"}},
       ATK_ROLE_CANVAS,
       {ATK_STATE_ENABLED},
       {},
       {"click", "move-left", "select-all"}},
      // Not drawn in the last paint: neither showing nor visible.
      {button("app.hidden", "Hidden", Rect{}),
       ATK_ROLE_PUSH_BUTTON,
       {ATK_STATE_ENABLED},
       {ATK_STATE_SHOWING},
       {"click"}},
  };
  // Records the identifiers the press callback receives, in call order.
  std::vector<std::string> pressed;
  AtkTree tree("Camera", [&](std::string id) { pressed.push_back(std::move(id)); });
  std::vector<AccessNode> nodes;
  for (const Case& c : cases) nodes.push_back(c.node);
  // An empty placement: origin at zero, scale 1, inactive.
  tree.update(root_with(nodes), {});

  EXPECT_EQ(atk_object_get_role(tree.root()), ATK_ROLE_APPLICATION);
  EXPECT_STREQ(atk_object_get_name(tree.root()), "Camera");
  AtkObject* window = window_of(tree);
  EXPECT_EQ(atk_object_get_role(window), ATK_ROLE_FRAME);
  EXPECT_EQ(atk_object_get_parent(window), tree.root());
  // Stops here on a wrong count, since element(i) below would otherwise return nullptr.
  ASSERT_EQ(atk_object_get_n_accessible_children(window), static_cast<gint>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.node.label + " " + c.node.id);
    AtkObject* object = element(tree, static_cast<int>(i));
    EXPECT_EQ(atk_object_get_role(object), c.role);
    EXPECT_EQ(atk_object_get_name(object), c.node.label);
    EXPECT_EQ(atk_object_get_description(object), c.node.value);
    // The index in the parent follows the node's position among the root's children.
    EXPECT_EQ(atk_object_get_index_in_parent(object), static_cast<gint>(i));
    EXPECT_EQ(atk_object_get_parent(object), window);
    EXPECT_EQ(attribute(object, "id"), c.node.id);
    for (const AtkStateType state : c.on) EXPECT_TRUE(has_state(object, state)) << atk_state_type_get_name(state);
    for (const AtkStateType state : c.off) EXPECT_FALSE(has_state(object, state)) << atk_state_type_get_name(state);
    // Asserted first, so the name loop never asks for an index the object lacks.
    ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(object)), static_cast<gint>(c.action_names.size()));
    for (std::size_t a = 0; a < c.action_names.size(); ++a) {
      EXPECT_EQ(atk_action_get_name(ATK_ACTION(object), static_cast<gint>(a)), c.action_names[a]);
    }
  }
  g_object_unref(window);

  // An action only queues its identifier; the event loop performs it later.
  AtkObject* editor = element(tree, 7);
  // The editor's actions are "click", "move-left" and "select-all". Index 0 queues the node's id
  // "app.crop" and index 2 queues "app.crop.select-all". Index 3 is out of range, so it returns
  // false and queues nothing.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(editor), 0));
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(editor), 2));
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(editor), 3));
  // Element 5 is the list, which has no id. Its only action, "dismiss", queues "app.pop.dismiss".
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(element(tree, 5)), 0));
  EXPECT_EQ(pressed, (std::vector<std::string>{"app.crop", "app.crop.select-all", "app.pop.dismiss"}));
}

TEST(AtkTreeTest, ExtentsAreInWindowPixelsAndOnTheScreen) {
  AtkTree tree("Camera", [](std::string) {});
  // Bounds 10,20,30,40 at scale 2 give 20,40,60,80 in window pixels. Adding the origin 100,50
  // gives 120,90 on screen, at the same size.
  tree.update(root_with({button("app.a", "A", {10, 20, 30, 40})}), {.origin = {100, 50}, .scale = 2.0});
  AtkObject* object = element(tree, 0);
  gint x = 0;
  gint y = 0;
  gint w = 0;
  gint h = 0;
  atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &w, &h, ATK_XY_WINDOW);
  EXPECT_EQ((std::vector<gint>{x, y, w, h}), (std::vector<gint>{20, 40, 60, 80}));
  atk_component_get_extents(ATK_COMPONENT(object), &x, &y, &w, &h, ATK_XY_SCREEN);
  EXPECT_EQ((std::vector<gint>{x, y, w, h}), (std::vector<gint>{120, 90, 60, 80}));
  // What lies under a point is found from the same extents.
  AtkObject* window = window_of(tree);
  // The point 130,100 falls inside 120..180 by 90..170, so the button is hit. The returned
  // reference belongs to the caller.
  AtkObject* hit = atk_component_ref_accessible_at_point(ATK_COMPONENT(window), 130, 100, ATK_XY_SCREEN);
  EXPECT_EQ(hit, object);
  if (hit) g_object_unref(hit);
  g_object_unref(window);
}

TEST(AtkTreeTest, UpdatesKeepObjectsAndTellOnlyWhatChanged) {
  Recorder recorder;  // outlives the tree, which tells of its objects' end
  AtkTree tree("Camera", [](std::string) {});
  AccessNode grid{.label = "Grid", .bounds = {0, 60, 10, 10}, .id = "app.grid", .toggled = false};
  tree.update(root_with({button("app.a", "A"), button("app.b", "B"), grid}), {});
  AtkObject* window = window_of(tree);
  AtkObject* a = element(tree, 0);
  // The extra reference keeps B alive after the tree lets it go, so its defunct state can be
  // checked later.
  AtkObject* b = g_object_ref(element(tree, 1));  // held as a client would
  AtkObject* grid_object = element(tree, 2);
  // Watching starts after the first update, so the signals from the initial build are not
  // recorded.
  recorder.watch(window);
  for (AtkObject* object : {a, b, grid_object}) recorder.watch(object);

  // The same tree again: nothing to tell.
  tree.update(root_with({button("app.a", "A"), button("app.b", "B"), grid}), {});
  // An update with equal nodes emits nothing at all.
  EXPECT_TRUE(recorder.events.empty());

  // A renamed, B gone, the grid switched on, D new.
  grid.toggled = true;
  tree.update(root_with({button("app.a", "A2"), grid, button("app.d", "D")}), {});
  EXPECT_EQ(element(tree, 0), a);
  EXPECT_EQ(element(tree, 1), grid_object);
  EXPECT_EQ(atk_object_get_index_in_parent(grid_object), 1);
  // Removals come first, with B turning defunct, then additions, then changes to kept objects. The
  // grid moves from index 2 to 1 without a signal of its own, because its order relative to A is
  // unchanged.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "Camera children 1 B",
                                 "B state defunct on",
                                 "Camera children 2 D",
                                 "A2 property accessible-name",
                                 "Grid state checked on",
                             }));
  // The client's reference outlives the element and says so.
  EXPECT_TRUE(has_state(b, ATK_STATE_DEFUNCT));
  // A defunct object reports no children and no actions.
  EXPECT_EQ(atk_object_get_n_accessible_children(b), 0);
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(b)), 0);
  g_object_unref(b);

  // A change of order: the same objects, removed and added again at their new places.
  recorder.events.clear();
  tree.update(root_with({button("app.d", "D"), button("app.a", "A2"), grid}), {});
  EXPECT_EQ(element(tree, 1), a);
  EXPECT_EQ(atk_object_get_index_in_parent(a), 1);
  // In this update every child's index changes. The window reports removals from the last index
  // down, then additions in the new order, all with the same objects.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "Camera children 2 D",
                                 "Camera children 1 Grid",
                                 "Camera children 0 A2",
                                 "Camera children 0 D",
                                 "Camera children 1 A2",
                                 "Camera children 2 Grid",
                             }));
  // Re-added objects are not defunct; only objects that leave the tree are.
  EXPECT_FALSE(has_state(a, ATK_STATE_DEFUNCT));
  g_object_unref(window);
}

TEST(AtkTreeTest, NestedListsFollowTheirItems) {
  Recorder recorder;
  AtkTree tree("Camera", [](std::string) {});
  // Three items stacked 20 apart, with only the item at `selected` marked as selected.
  const auto list = [](std::size_t selected) {
    std::vector<AccessNode> items;
    for (std::size_t i = 0; i < 3; ++i) {
      items.push_back({.role = Role::ListItem,
                       .label = "Item " + std::to_string(i),
                       .bounds = {0, 20.0 * static_cast<double>(i), 50, 20},
                       .id = "app.pop.choose:" + std::to_string(i),
                       .selected = i == selected});
    }
    return AccessNode{.role = Role::List, .label = "List", .bounds = {0, 0, 50, 60}, .actions = {"app.pop.dismiss"}}
        .with_children(std::move(items));
  };
  tree.update(root_with({list(0)}), {});
  AtkObject* list_object = element(tree, 0);
  ASSERT_EQ(atk_object_get_n_accessible_children(list_object), 3);
  // This reference is held across the update and dropped further down.
  AtkObject* second = atk_object_ref_accessible_child(list_object, 1);
  recorder.watch(second);
  tree.update(root_with({list(1)}), {});
  EXPECT_EQ(element(tree, 0), list_object);
  // Only the selection changed. Since only the second item is watched, Item 0's "selected off" is
  // not among the events.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"Item 1 state selected on"}));
  EXPECT_EQ(atk_object_get_parent(second), list_object);
  g_object_unref(second);
  // The popover closes: its list goes, and its items with it.
  AtkObject* item = g_object_ref(atk_object_ref_accessible_child(list_object, 2));
  g_object_unref(item);  // the ref_accessible_child reference
  // With the list gone, its items go too and become defunct along with it.
  tree.update(root_with({}), {});
  EXPECT_TRUE(has_state(item, ATK_STATE_DEFUNCT));
  g_object_unref(item);
}

}  // namespace
}  // namespace ui
