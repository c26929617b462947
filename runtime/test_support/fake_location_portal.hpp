/*
 * Runs the fake portal on its own thread with its own GLib main context and bus connection. The
 * constructor returns only after that thread has requested the bus name. Method calls are answered
 * there, and the configured answer decides which signals follow. The destructor stops the loop,
 * and the thread then unregisters, closes the connection and drains the context before joining.
 */
#pragma once

// A stand-in for the desktop's Location portal on the test's private session bus: it answers
// CreateSession and Start, then gives its Response and, when it has one, a position, as the
// real portal does. How it answers is chosen per test; it counts the sessions asked for.

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class FakeLocationPortal {
 public:
  enum class Answer {
    Position,  // grants, then gives `latitude`/`longitude`
    Refuse,    // the user said no
    Silent,    // never answers the request
    Garbage,   // grants, then sends positions no one can use
  };

  // The constructor waits for the portal thread to publish its context and its name result, so
  // `serving()` is settled once it returns.
  FakeLocationPortal(Answer answer, double latitude = 48.8584, double longitude = 2.2945)
      : answer_(answer), latitude_(latitude), longitude_(longitude) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeLocationPortal() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
      // Waking the context unblocks the blocking `g_main_context_iteration` in `run`, which then
      // sees `stop_`. `context_` is only null once `run` is past its loop.
      if (context_) g_main_context_wakeup(context_);
    }
    thread_.join();
  }
  FakeLocationPortal(const FakeLocationPortal&) = delete;
  FakeLocationPortal& operator=(const FakeLocationPortal&) = delete;

  // Whether the name is on the bus.
  bool serving() const { return serving_; }
  // `on_call` increments this on the portal thread while the test reads it, hence the atomic.
  int sessions() const { return sessions_.load(); }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.Location'>"
      "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "<signal name='LocationUpdated'><arg type='o'/><arg type='a{sv}'/></signal>"
      "</interface></node>";

  // Turns the sender's unique name into a path element, for example ":1.42" into "1_42".
  static std::string caller_part(const char* sender) {
    std::string part = sender ? sender : "";
    if (!part.empty() && part.front() == ':') part.erase(0, 1);
    for (char& c : part) {
      if (c == '.') c = '_';
    }
    return part;
  }

  // Uses the caller's token from the options, or "t" when the key is absent.
  static std::string token_of(GVariant* options, const char* key) {
    const gchar* token = nullptr;
    return g_variant_lookup(options, key, "&s", &token) && token ? token : "t";
  }

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeLocationPortal*>(data);
    const std::string base = "/org/freedesktop/portal/desktop/";
    // Any method other than CreateSession is handled as Start below.
    if (g_strcmp0(method, "CreateSession") == 0) {
      self->sessions_.fetch_add(1);
      GVariant* options = g_variant_get_child_value(parameters, 0);
      const std::string path = base + "session/" + caller_part(sender) + "/" + token_of(options, "session_handle_token");
      g_variant_unref(options);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
      return;
    }
    const gchar* session = nullptr;
    GVariant* options = nullptr;
    // Start's arguments are a session path, a string that is skipped, and an options dictionary.
    g_variant_get(parameters, "(&os@a{sv})", &session, nullptr, &options);
    const std::string session_path = session;
    const std::string request = base + "request/" + caller_part(sender) + "/" + token_of(options, "handle_token");
    g_variant_unref(options);
    // The request handle is returned before any signal is emitted, so the caller gets the reply
    // before the Response that follows.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (self->answer_ == Answer::Silent) return;

    const auto emit = [&](const char* path, const char* interface, const char* name, GVariant* body) {
      // Each signal goes only to the calling connection, not to everyone on the bus.
      g_dbus_connection_emit_signal(bus, sender, path, interface, name, body, nullptr);
    };
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
    // Refuse sends a Response of 1 and every other answer sends 0, each with an empty results
    // dictionary.
    const guint32 response = self->answer_ == Answer::Refuse ? 1 : 0;
    emit(request.c_str(), "org.freedesktop.portal.Request", "Response", g_variant_new("(ua{sv})", response, &empty));
    if (self->answer_ == Answer::Refuse) return;

    const auto location = [&](GVariant* latitude, GVariant* longitude) {
      GVariantBuilder fix;
      g_variant_builder_init(&fix, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&fix, "{sv}", "Latitude", latitude);
      g_variant_builder_add(&fix, "{sv}", "Longitude", longitude);
      g_variant_builder_add(&fix, "{sv}", "Accuracy", g_variant_new_double(12.0));
      g_variant_builder_add(&fix, "{sv}", "Altitude", g_variant_new_double(35.5));
      // The update comes from the portal object's path, which is `base` without its trailing
      // slash, and names the session given to Start.
      emit(base.substr(0, base.size() - 1).c_str(), "org.freedesktop.portal.Location", "LocationUpdated",
           g_variant_new("(oa{sv})", session_path.c_str(), &fix));
    };
    // Sends a latitude past 90, a longitude past -180, strings where doubles belong, a NaN
    // latitude, and finally an update with the wrong signature.
    if (self->answer_ == Answer::Garbage) {
      location(g_variant_new_double(123.0), g_variant_new_double(10.0));
      location(g_variant_new_double(10.0), g_variant_new_double(-200.0));
      location(g_variant_new_string("north"), g_variant_new_string("east"));
      location(g_variant_new_double(0.0 / 0.0), g_variant_new_double(1.0));
      // Not the signature the portal sends.
      emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Location", "LocationUpdated",
           g_variant_new("(s)", "nowhere"));
      return;
    }
    location(g_variant_new_double(self->latitude_), g_variant_new_double(self->longitude_));
  }

  void run() {
    GMainContext* context = g_main_context_new();
    // Making the context thread-default before connecting makes the connection dispatch its calls
    // to `on_call` in this context, which only this thread iterates.
    g_main_context_push_thread_default(context);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
    g_free(address);
    guint object = 0;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    if (bus) {
      // A closed connection must not end the test process.
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      if (owned) {
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        // `serving_` is written before `ready_` under `mutex_`, so it is settled by the time the
        // constructor returns.
        serving_ = reply == 1;
        g_variant_unref(owned);
      }
    }
    {
      const std::lock_guard lock(mutex_);
      context_ = context;
      ready_ = true;
    }
    ready_changed_.notify_all();
    while (true) {
      {
        const std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      // This blocks until something happens in the context. The destructor's wakeup is what lets
      // the loop recheck `stop_`.
      g_main_context_iteration(context, TRUE);
    }
    if (bus) {
      if (object) g_dbus_connection_unregister_object(bus, object);
      // Flushing before closing pushes out any signals still queued.
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    {
      const std::lock_guard lock(mutex_);
      // `context_` is cleared before the context is drained and released, so the destructor never
      // wakes a context that is being torn down.
      context_ = nullptr;
    }
    // Runs whatever the closed connection left pending before the context is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  Answer answer_;
  double latitude_;
  double longitude_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
  bool stop_ = false;
  GMainContext* context_ = nullptr;
  bool serving_ = false;
  // Counts the CreateSession calls received.
  std::atomic<int> sessions_{0};
};

}  // namespace test_support
