#include "runtime/ui/access/atspi_bridge.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string_view>
#include <thread>

#include "runtime/ui/desktop/session_bus.hpp"

namespace ui {
namespace {

// ---- ATK's global hooks: the root, the toolkit's name and the bridge's event listeners ----

AtkObject* published_root = nullptr;

struct Listener {
  guint signal = 0;
  gulong hook = 0;
};

std::map<guint, Listener>& listeners() {
  static std::map<guint, Listener> all;
  return all;
}

AtkObject* get_root() { return published_root; }
const gchar* get_toolkit_name() { return "zuvo-ui"; }
const gchar* get_toolkit_version() { return "1.0"; }

// The bridge listens to "<toolkit>:<type>:<signal>", such as "Gtk:AtkObject:state-change":
// an emission hook on that signal sees it for every object of the type.
guint add_global_event_listener(GSignalEmissionHook hook, const gchar* event_type) {
  gchar** parts = g_strsplit(event_type, ":", 3);
  guint id = 0;
  if (g_strv_length(parts) == 3) {
    const GType type = g_type_from_name(parts[1]);
    if (type != 0) {
      // Signals exist once the class or interface has been initialised.
      if (G_TYPE_IS_INTERFACE(type)) {
        g_type_default_interface_ref(type);
      } else {
        g_type_class_ref(type);
      }
      if (const guint signal = g_signal_lookup(parts[2], type); signal != 0) {
        static guint next_id = 0;
        id = ++next_id;
        listeners()[id] = {signal, g_signal_add_emission_hook(signal, 0, hook, nullptr, nullptr)};
      }
    }
  }
  g_strfreev(parts);
  return id;
}

void remove_global_event_listener(guint id) {
  const auto found = listeners().find(id);
  if (found == listeners().end()) return;
  g_signal_remove_emission_hook(found->second.signal, found->second.hook);
  listeners().erase(found);
}

void install_atk_util() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Kept referenced: the hooks live as long as the process.
  auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = get_root;
  util->get_toolkit_name = get_toolkit_name;
  util->get_toolkit_version = get_toolkit_version;
  util->add_global_event_listener = add_global_event_listener;
  util->remove_global_event_listener = remove_global_event_listener;
}

using StatePtr = std::shared_ptr<AtspiBridge::State>;

// A reference to the state for a pending call; the call's callback takes it back.
gpointer hold(const StatePtr& state);
StatePtr release(gpointer held);

void on_address(GObject* source, GAsyncResult* result, gpointer held);

}  // namespace

struct AtspiBridge::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Last of all: a call still pending when the bridge went away holds the state.
  ~State() { g_object_unref(cancellable); }

  AtkObject* root = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  int pending = 0;
  bool started = false;
};

namespace {

gpointer hold(const StatePtr& state) {
  ++state->pending;
  return new StatePtr(state);
}

StatePtr release(gpointer held) {
  auto* pointer = static_cast<StatePtr*>(held);
  StatePtr state = std::move(*pointer);
  delete pointer;
  --state->pending;
  return state;
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer held) {
  const StatePtr state = release(held);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);
    return;
  }
  // Asking for the address starts the accessibility bus's launcher when it is not running,
  // so that the bridge's own (blocking) request for it answers at once.
  g_dbus_connection_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                         G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, state->cancellable, on_address,
                         hold(state));
  g_object_unref(bus);
}

void on_address(GObject* source, GAsyncResult* result, gpointer held) {
  const StatePtr state = release(held);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_error_free(error);
    return;
  }
  g_variant_unref(reply);
  if (g_cancellable_is_cancelled(state->cancellable)) return;
  install_atk_util();
  published_root = state->root;
  state->started = atk_bridge_adaptor_init(nullptr, nullptr) == 0;
  if (!state->started) published_root = nullptr;
}

}  // namespace

bool AtspiBridge::wanted() {
  const char* off = std::getenv("NO_AT_BRIDGE");
  return session_bus_configured() && !(off && std::string_view(off) == "1");
}

AtspiBridge::AtspiBridge(_AtkObject* root) : state_(std::make_shared<State>()) {
  state_->root = root;
  g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, on_session_bus, hold(state_));
}

AtspiBridge::~AtspiBridge() {
  g_cancellable_cancel(state_->cancellable);
  // A cancelled call answers on the next turns of the context; bounded, as nothing may hold
  // the end of the program.
  for (int turn = 0; turn < 200 && state_->pending > 0; ++turn) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (state_->started) {
    atk_bridge_adaptor_cleanup();
    published_root = nullptr;
  }
}

bool AtspiBridge::started() const { return state_->started; }

}  // namespace ui
