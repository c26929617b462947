/*
 * Finds the device's position on a background thread, first through the desktop portal's Location
 * interface on the session bus, then, when the options allow, through GeoClue on the system bus.
 * want(true) spawns a thread running ask, which makes its own GLib main context, subscribes to the
 * service's location signals and turns that context until stop is requested. The Shared block,
 * guarded by its mutex, is the only state the worker and the owner both touch: the stop flag, the
 * worker's context for waking it, the latest fix and the unavailable flag. The owner polls
 * fresh_fix for a recent position and take_unavailable for a one-time failure notice; stop, or
 * destruction, sets the flag, wakes the loop and joins.
 */
#include "apps/camera/src/app/location_source.hpp"

#include <gio/gio.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "runtime/ui/desktop/session_bus.hpp"

namespace camera {

// Held through a shared_ptr that the worker's lambda also copies, so the block outlives a
// LocationSource whose bounded join gave up waiting.
struct LocationSource::Shared {
  std::mutex mutex;
  bool stop = false;
  GMainContext* context = nullptr;  // the asking thread's loop, while it runs
  // Each later valid fix overwrites the previous one; readers see only the latest.
  std::optional<GeoPosition> fix;
  // Set when the services cannot or will not answer; it stays set even if a fix arrives later.
  bool unavailable = false;

  bool stopping() {
    const std::lock_guard lock(mutex);
    return stop;
  }
  void give(const GeoPosition& position) {
    const std::lock_guard lock(mutex);
    fix = position;
  }
  void fail() {
    const std::lock_guard lock(mutex);
    unavailable = true;
  }
};

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalLocation = "org.freedesktop.portal.Location";
constexpr std::uint32_t kPortalStreetLevel = 4;
constexpr const char* kGeoClueName = "org.freedesktop.GeoClue2";
constexpr std::uint32_t kGeoClueStreetLevel = 6;
// Bounds every synchronous D-Bus call, so a stalled service holds the worker for at most two
// seconds per call.
constexpr int kCallTimeoutMs = 2000;

using Clock = std::chrono::steady_clock;
using Shared = LocationSource::Shared;

// A position read from a service, when it is one: both coordinates present as doubles and
// within range. The measuring time is the service's when it gives a sane one, else now.
std::optional<GeoPosition> position_from(std::optional<double> latitude, std::optional<double> longitude,
                                         std::optional<double> altitude, std::optional<double> accuracy,
                                         std::optional<std::uint64_t> seconds) {
  if (!latitude || !longitude) return std::nullopt;
  GeoPosition position{.latitude = *latitude, .longitude = *longitude, .altitude = altitude, .accuracy = accuracy,
                       .fixed_at = std::chrono::system_clock::now()};
  // A zero stamp, or one at or past 2^40 seconds, is not trusted and the fix keeps now.
  if (seconds && *seconds > 0 && *seconds < (std::uint64_t{1} << 40)) {
    const std::chrono::system_clock::time_point stamped{std::chrono::seconds(static_cast<std::int64_t>(*seconds))};
    // A stamp later than now is also ignored, so fixed_at is never in the future.
    if (stamped < position.fixed_at) position.fixed_at = stamped;
  }
  return valid_position(position);
}

std::optional<double> lookup_double(GVariant* dict, const char* key) {
  double value = 0;
  // Missing keys and values that are not doubles both come back as nothing.
  if (!g_variant_lookup(dict, key, "d", &value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> lookup_stamp(GVariant* dict, const char* key) {
  guint64 seconds = 0;
  guint64 micro = 0;
  // The stamp is a (seconds, microseconds) pair; only whole seconds are kept.
  if (!g_variant_lookup(dict, key, "(tt)", &seconds, &micro)) return std::nullopt;
  return seconds;
}

// The portal's and GeoClue's "altitude unknown" is the most negative double.
std::optional<double> known_altitude(std::optional<double> altitude) {
  // Anything at or below half the most negative double counts as unknown: about -1.8e308 gives
  // nothing, while -400 metres is kept.
  if (altitude && *altitude <= -std::numeric_limits<double>::max() / 2) return std::nullopt;
  return altitude;
}

// The caller owns the returned connection; nullptr when the bus has no address or the connection
// fails.
GDBusConnection* connect(GBusType type) {
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, nullptr);
  if (!address) return nullptr;
  // A connection of our own: the shared one would outlive a bus that went away.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  // Closing this bus must not end the process.
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// A call's reply of the expected type, or nothing (and whether the service was absent).
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type, bool* absent = nullptr) {
  GError* error = nullptr;
  // NO_AUTO_START keeps an absent service from being launched; a failed call yields nullptr and
  // the caller owns any reply it gets.
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (error) {
    // *absent is written only on error, so callers start it at false; these errors mean nothing
    // answers at that name, path or interface, as opposed to a refusal.
    if (absent) {
      *absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
    }
    g_error_free(error);
  }
  return reply;
}

// What the loop waits on: the first usable fix within the bound, or an answer that ends it.
struct Waiting {
  Shared* shared = nullptr;
  GDBusConnection* bus = nullptr;
  std::string session;  // the portal's session this thread listens to
  // Set by the signal callbacks, which run on this same thread during run_loop's iterations.
  bool have_fix = false;
  bool refused = false;
};

// Turns the loop until asked to stop. Before the first fix, a refusal or the end of the
// answering bound ends the wait as unavailable; the source keeps listening after a fix.
void run_loop(GMainContext* context, Waiting& waiting, Clock::time_point deadline) {
  // Ensures fail() is called only once. After a timeout without refusal the loop keeps running, so
  // a fix that comes late is still delivered.
  bool reported = false;
  while (!waiting.shared->stopping()) {
    if (!reported && !waiting.have_fix && (waiting.refused || Clock::now() >= deadline)) {
      waiting.shared->fail();
      reported = true;
      if (waiting.refused) return;
    }
    if (!reported && !waiting.have_fix) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The timer wakes the blocking iteration at the deadline; at least 1 ms, so an
      // already-passed deadline still gives a valid timeout. stop() can also wake it early via
      // g_main_context_wakeup.
      GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(left, 1)));
      g_source_set_callback(timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, context);
      g_main_context_iteration(context, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    } else {
      // Once a fix arrived or failure was reported, the loop blocks until a signal or a wakeup.
      g_main_context_iteration(context, TRUE);
    }
  }
}

// ---- Portal ----

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  // Starts at a nonzero code so that a reply of unexpected shape counts as a refusal; only 0 is
  // success.
  guint32 response = 2;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) g_variant_get_child(parameters, 0, "u", &response);
  if (response != 0) waiting->refused = true;
}

void on_portal_location(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})"))) return;
  const gchar* session = nullptr;
  g_variant_get_child(parameters, 0, "&o", &session);
  // LocationUpdated is subscribed for every session, so updates for other sessions are dropped
  // here.
  if (waiting->session != session) return;
  GVariant* dict = g_variant_get_child_value(parameters, 1);
  const auto position = position_from(lookup_double(dict, "Latitude"), lookup_double(dict, "Longitude"),
                                      known_altitude(lookup_double(dict, "Altitude")), lookup_double(dict, "Accuracy"),
                                      lookup_stamp(dict, "Timestamp"));
  g_variant_unref(dict);
  // An invalid position is dropped without marking a fix or a failure.
  if (!position) return;
  waiting->have_fix = true;
  waiting->shared->give(*position);
}

// The object path the portal gives a request or session made with `token` by this caller.
std::string portal_path(GDBusConnection* bus, const char* kind, const std::string& token) {
  // For example the unique name ":1.42" with token "camera_location0" gives
  // .../request/1_42/camera_location0.
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/" + kind + "/" + sender + "/" + token;
}

// False when the portal is not on the bus, so that GeoClue is tried instead.
bool ask_portal(GMainContext* context, Shared& shared, const LocationSource::Options& options) {
  // Without a configured bus, looking one up would try to launch one through the X server.
  if (!ui::session_bus_configured()) return false;
  GDBusConnection* bus = connect(G_BUS_TYPE_SESSION);
  if (!bus) return false;
  const Clock::time_point deadline = Clock::now() + options.answer_within;
  // A process-wide counter makes each attempt's token, and so its request and session paths,
  // differ from the previous ones.
  static std::atomic<unsigned> counter{0};
  const std::string token = "camera_location" + std::to_string(counter.fetch_add(1));

  Waiting waiting{.shared = &shared, .bus = bus, .session = {}};
  GVariantBuilder session_options;
  g_variant_builder_init(&session_options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&session_options, "{sv}", "session_handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&session_options, "{sv}", "accuracy", g_variant_new_uint32(kPortalStreetLevel));
  bool absent = false;
  GVariant* created = call(bus, kPortalName, kPortalPath, kPortalLocation, "CreateSession",
                           g_variant_new("(a{sv})", &session_options), "(o)", &absent);
  // Absent portal: return false so the caller may try GeoClue. Any other error is a failure, and
  // returning true rules GeoClue out.
  if (!created) {
    g_object_unref(bus);
    if (absent) return false;
    shared.fail();
    return true;
  }
  const gchar* session_path = nullptr;
  g_variant_get(created, "(&o)", &session_path);
  const std::string session = session_path;
  g_variant_unref(created);

  // The session is the signal's first argument, an object path, which a match rule's arg0
  // does not compare: it is checked on arrival.
  waiting.session = session;
  // Both subscriptions point at the stack object waiting and are removed before this function
  // returns; GDBus dispatches them in the thread-default context, the one ask pushed.
  const guint location_signal =
      g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalLocation, "LocationUpdated", kPortalPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_portal_location, &waiting, nullptr);
  // Subscribed before the call, on the path the request will have, so no answer is missed.
  const std::string request = portal_path(bus, "request", token);
  const guint response_signal = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", request.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &waiting, nullptr);

  GVariantBuilder start_options;
  g_variant_builder_init(&start_options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&start_options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // The empty string is the parent-window argument.
  GVariant* started = call(bus, kPortalName, kPortalPath, kPortalLocation, "Start",
                           g_variant_new("(osa{sv})", session.c_str(), "", &start_options), "(o)");
  if (started) {
    g_variant_unref(started);
    run_loop(context, waiting, deadline);
  } else {
    shared.fail();
  }
  g_dbus_connection_signal_unsubscribe(bus, response_signal);
  g_dbus_connection_signal_unsubscribe(bus, location_signal);
  // The session is closed on every path past CreateSession, including a failed Start; the reply,
  // if any, is discarded.
  if (GVariant* closed = call(bus, kPortalName, session.c_str(), "org.freedesktop.portal.Session", "Close",
                              nullptr, nullptr)) {
    g_variant_unref(closed);
  }
  // Flushes so Close leaves before the private connection is dropped.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return true;
}

// ---- GeoClue ----

GVariant* property(GDBusConnection* bus, const char* path, const char* interface, const char* name) {
  // Unwraps Properties.Get's (v) reply; the caller owns the returned value, nullptr on any error.
  GVariant* reply = call(bus, kGeoClueName, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<double> double_property(GDBusConnection* bus, const char* path, const char* name) {
  GVariant* value = property(bus, path, "org.freedesktop.GeoClue2.Location", name);
  if (!value) return std::nullopt;
  std::optional<double> result;
  // A value of another type gives nothing, just as a missing one does.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) result = g_variant_get_double(value);
  g_variant_unref(value);
  return result;
}

void on_geoclue_location(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  // Each property read below is a separate synchronous call made inside the callback, so a slow
  // daemon stalls the loop for up to two seconds per read.
  auto* waiting = static_cast<Waiting*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)"))) return;
  const gchar* path = nullptr;
  // The signal's arguments are the old and new location paths; child 1 is the new one.
  g_variant_get_child(parameters, 1, "&o", &path);
  std::optional<std::uint64_t> seconds;
  if (GVariant* stamp = property(bus, path, "org.freedesktop.GeoClue2.Location", "Timestamp")) {
    if (g_variant_is_of_type(stamp, G_VARIANT_TYPE("(tt)"))) {
      guint64 s = 0;
      guint64 us = 0;
      g_variant_get(stamp, "(tt)", &s, &us);
      seconds = s;
    }
    g_variant_unref(stamp);
  }
  const auto position = position_from(double_property(bus, path, "Latitude"), double_property(bus, path, "Longitude"),
                                      known_altitude(double_property(bus, path, "Altitude")),
                                      double_property(bus, path, "Accuracy"), seconds);
  if (!position) return;
  waiting->have_fix = true;
  waiting->shared->give(*position);
}

// Errors are ignored, so a client that rejects a property is still started.
void set_client_property(GDBusConnection* bus, const char* client, const char* name, GVariant* value) {
  if (GVariant* reply = call(bus, kGeoClueName, client, "org.freedesktop.DBus.Properties", "Set",
                             g_variant_new("(ssv)", "org.freedesktop.GeoClue2.Client", name, value), nullptr)) {
    g_variant_unref(reply);
  }
}

void ask_geoclue(GMainContext* context, Shared& shared, const LocationSource::Options& options) {
  // No fallback follows GeoClue: every failure here ends in unavailable.
  GDBusConnection* bus = connect(G_BUS_TYPE_SYSTEM);
  if (!bus) {
    shared.fail();
    return;
  }
  const Clock::time_point deadline = Clock::now() + options.answer_within;
  GVariant* got = call(bus, kGeoClueName, "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager",
                       "GetClient", nullptr, "(o)");
  if (!got) {
    shared.fail();
    g_object_unref(bus);
    return;
  }
  const gchar* client_path = nullptr;
  g_variant_get(got, "(&o)", &client_path);
  const std::string client = client_path;
  g_variant_unref(got);
  // Both properties are set before Start, which is the order the client is configured in.
  set_client_property(bus, client.c_str(), "DesktopId", g_variant_new_string(options.desktop_id.c_str()));
  set_client_property(bus, client.c_str(), "RequestedAccuracyLevel", g_variant_new_uint32(kGeoClueStreetLevel));

  Waiting waiting{.shared = &shared, .bus = bus, .session = {}};
  const guint signal = g_dbus_connection_signal_subscribe(bus, kGeoClueName, "org.freedesktop.GeoClue2.Client",
                                                          "LocationUpdated", client.c_str(), nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, on_geoclue_location, &waiting,
                                                          nullptr);
  if (GVariant* started =
          call(bus, kGeoClueName, client.c_str(), "org.freedesktop.GeoClue2.Client", "Start", nullptr, nullptr)) {
    g_variant_unref(started);
    // Stop is sent only for a client that started; DeleteClient below runs in both cases.
    run_loop(context, waiting, deadline);
    if (GVariant* stopped =
            call(bus, kGeoClueName, client.c_str(), "org.freedesktop.GeoClue2.Client", "Stop", nullptr, nullptr)) {
      g_variant_unref(stopped);
    }
  } else {
    // Refused: GeoClue's agent said no, or the daemon is not allowed to locate.
    shared.fail();
  }
  g_dbus_connection_signal_unsubscribe(bus, signal);
  if (GVariant* deleted = call(bus, kGeoClueName, "/org/freedesktop/GeoClue2/Manager",
                               "org.freedesktop.GeoClue2.Manager", "DeleteClient",
                               g_variant_new("(o)", client.c_str()), nullptr)) {
    g_variant_unref(deleted);
  }
  g_object_unref(bus);
}

void ask(const std::shared_ptr<Shared>& shared, const LocationSource::Options& options) {
  // Pushing the context as the thread default makes this thread's signal subscriptions dispatch
  // into it.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    const std::lock_guard lock(shared->mutex);
    // Published so that stop() can wake a blocking iteration.
    shared->context = context;
  }
  if (!ask_portal(context, *shared, options)) {
    if (options.try_geoclue) {
      ask_geoclue(context, *shared, options);
    } else {
      shared->fail();
    }
  }
  {
    const std::lock_guard lock(shared->mutex);
    // Cleared under the lock before teardown, so stop() can no longer wake a context about to be
    // freed.
    shared->context = nullptr;
  }
  // Drains anything still pending before the context is released.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace

LocationSource::LocationSource(Options options) : options_(std::move(options)) {}

// Stops and joins the worker so no loop is left turning.
LocationSource::~LocationSource() { stop(); }

void LocationSource::want(bool wanted) {
  if (!wanted) {
    stop();
    return;
  }
  // want(true) while a thread exists does nothing. After stop() resets thread_, the next
  // want(true) replaces shared_, discarding the earlier fix and flags.
  if (thread_) return;
  shared_ = std::make_shared<Shared>();
  auto thread = runtime::sync::BoundedThread::spawn(
      "location", [shared = shared_, options = options_] { ask(shared, options); });
  // A thread that cannot be spawned is reported as unavailable.
  if (!thread) {
    shared_->fail();
    return;
  }
  thread_ = std::make_unique<runtime::sync::BoundedThread>(std::move(*thread));
}

void LocationSource::stop() {
  if (!thread_) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    // The wakeup is done under the lock, so the context cannot be cleared between the check and
    // the call.
    if (shared_->context) g_main_context_wakeup(shared_->context);
  }
  // The join waits at most 500 ms; thread_ is reset either way, and the worker's own copy keeps
  // Shared alive.
  thread_->join_within(std::chrono::milliseconds(500));
  thread_.reset();
}

std::optional<GeoPosition> LocationSource::fresh_fix(std::chrono::system_clock::time_point now) const {
  if (!shared_) return std::nullopt;
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->fix) return std::nullopt;
  // A fix older than fresh_for is withheld but kept: with fresh_for of 60 s, a fix 90 s old gives
  // nothing.
  if (now - shared_->fix->fixed_at > options_.fresh_for) return std::nullopt;
  return shared_->fix;
}

bool LocationSource::take_unavailable() {
  // True at most once: the first call after the worker reported failure sets announced_, and a set
  // announced_ returns false before the lock is taken.
  if (!shared_ || announced_) return false;
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->unavailable) return false;
  announced_ = true;
  return true;
}

}  // namespace camera
