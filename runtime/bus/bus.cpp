/*
 * Runs a D-Bus service on its own thread with a private GLib main context, and also provides a
 * blocking client. Service::start spawns the bus thread, which connects, exports the configured
 * objects, requests the name, reports the outcome through a promise and then runs the loop.
 * Incoming method calls and caller departures go to the owner through a channel; the owner polls
 * take() and answers each Call from its own thread. Shared carries the context, loop, closing flag
 * and queued count between the two threads. stop sets closing, drains the queue, quits the loop
 * and waits a bounded time for tear_down.
 */
#include "runtime/bus/bus.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>

#include "runtime/sync/channel.hpp"
#include "runtime/sync/thread.hpp"

namespace bus {
namespace {

using namespace std::chrono_literals;

// How long the bus may take to answer our own requests (the name, a connection).
constexpr auto kBusAnswer = 10s;
// How long closing may wait for the bus thread before leaving it behind.
constexpr auto kStopBound = 2s;

// Deleter so an owned GError is released with g_error_free when its holder goes away.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of the error and frees it after copying its message; a null error yields
// "unknown error".
std::string take_message(GError* error) {
  const ErrorPtr owned(error);
  return owned ? owned->message : "unknown error";
}

// An empty address means the session bus, as found by session_address. The flags make GLib
// authenticate as a client and perform the bus handshake, so the connection has a unique name when
// this returns.
std::expected<GDBusConnection*, std::string> open_connection(std::string_view address) {
  std::string resolved(address);
  if (resolved.empty()) {
    auto session = session_address();
    if (!session) return std::unexpected(std::string("no session bus is configured"));
    resolved = std::move(*session);
  }
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      resolved.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) return std::unexpected(take_message(error));
  // A closed or lost connection then becomes an error seen by callers instead of ending the
  // process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace

// Prefers DBUS_SESSION_BUS_ADDRESS, where an empty value or "disabled:" means there is no session
// bus. Otherwise it falls back to the socket <XDG_RUNTIME_DIR>/bus when that exists; an error from
// the existence check counts as missing.
std::optional<std::string> session_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (*address == '\0' || std::string_view(address) == "disabled:") return std::nullopt;
    return std::string(address);
  }
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir) return std::nullopt;
  const std::filesystem::path socket = std::filesystem::path(runtime_dir) / "bus";
  std::error_code error;
  if (!std::filesystem::exists(socket, error)) return std::nullopt;
  // The address syntax escapes everything but a few safe bytes.
  char* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_free(escaped);
  return result;
}

// ---- Call ----------------------------------------------------------------------

Call& Call::operator=(Call&& other) noexcept {
  // Assigning over an unanswered Call refuses it first, so its caller gets an error reply instead
  // of waiting out its timeout.
  if (this != &other) {
    if (invocation_) fail(kErrorNoReply, "The application dropped the call");
    invocation_ = std::exchange(other.invocation_, nullptr);
  }
  return *this;
}

// An unanswered Call that is destroyed sends NoReply, so no caller is left waiting on a dropped
// call.
Call::~Call() {
  if (invocation_) fail(kErrorNoReply, "The application ended before answering");
}

// Once the call has been answered or moved from, invocation_ is null and the accessors return
// empty text or null.
std::string_view Call::sender() const {
  const char* text = invocation_ ? g_dbus_method_invocation_get_sender(invocation_) : nullptr;
  return text ? text : "";
}
std::string_view Call::object_path() const {
  return invocation_ ? g_dbus_method_invocation_get_object_path(invocation_) : "";
}
std::string_view Call::interface_name() const {
  const char* text = invocation_ ? g_dbus_method_invocation_get_interface_name(invocation_) : nullptr;
  return text ? text : "";
}
std::string_view Call::method_name() const {
  return invocation_ ? g_dbus_method_invocation_get_method_name(invocation_) : "";
}
GVariant* Call::parameters() const {
  return invocation_ ? g_dbus_method_invocation_get_parameters(invocation_) : nullptr;
}

// Without an invocation, the floating values reference is sunk and dropped so it does not leak;
// with one, GLib consumes both the invocation and the floating values.
void Call::reply(GVariant* values) {
  if (!invocation_) {
    if (values) g_variant_unref(g_variant_ref_sink(values));
    return;
  }
  // Takes over the invocation; thread-safe.
  g_dbus_method_invocation_return_value(std::exchange(invocation_, nullptr), values);
}

// Does nothing after the call has already been answered.
void Call::fail(std::string_view error_name, std::string_view message) {
  if (!invocation_) return;
  // A message may quote what the caller sent, cut anywhere: the bus takes only UTF-8.
  gchar* valid = g_utf8_make_valid(message.data(), static_cast<gssize>(message.size()));
  g_dbus_method_invocation_return_dbus_error(std::exchange(invocation_, nullptr), std::string(error_name).c_str(),
                                             valid);
  g_free(valid);
}

// ---- Service -------------------------------------------------------------------

namespace {

// What the owner and the bus thread both hold.
struct Shared {
  // Each Shared owns its own main context, so the bus thread's sources never run on any other
  // thread's default context.
  Shared() : context(g_main_context_new()), loop(g_main_loop_new(context, FALSE)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  GMainContext* context;
  GMainLoop* loop;
  // Set when the owner closes: calls are refused from then on.
  std::atomic<bool> closing{false};
  // Calls queued and not yet taken.
  std::atomic<std::size_t> queued{0};
};

// The bus thread's own state: it lives on that thread's stack.
struct BusThread {
  std::shared_ptr<Shared> shared;
  runtime::sync::Sender<Incoming> sender;
  // Called after each message is queued so the owner knows to poll take().
  std::function<void()> wake;
  // Calls beyond this many waiting are refused with LimitsExceeded.
  std::size_t max_queued = 0;
  std::size_t max_array_items = 0;
  GDBusConnection* connection = nullptr;
  std::vector<guint> registrations;
  std::map<std::string, guint, std::less<>> watches;  // callers that made calls, by unique name
};

// Heap-held user data of one name watch; it is deleted by the watch's destroy notify, never
// directly here.
struct Watch {
  BusThread* thread;
  std::string sender;
};

// Runs on the bus thread when a caller's unique name loses its owner. It drops that caller's
// watch, so each watched caller yields at most one CallerGone, and it tells the owner unless the
// service is closing.
void on_caller_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  BusThread& thread = *watch->thread;
  const std::string sender = watch->sender;  // the watch (and `watch`) ends below
  if (const auto found = thread.watches.find(sender); found != thread.watches.end()) {
    g_bus_unwatch_name(found->second);
    thread.watches.erase(found);
  }
  if (thread.shared->closing.load()) return;
  // A failed send means the owner's receiver is gone, so there is no one to wake.
  if (thread.sender.try_send(Incoming{CallerGone{sender}})) {
    if (thread.wake) thread.wake();
  }
}

// Watches each distinct sender once, keyed by unique name, so repeated calls from one caller share
// one watch.
void watch_caller(BusThread& thread, std::string_view sender) {
  if (sender.empty() || thread.watches.contains(sender)) return;
  // A caller already gone is reported at once: the watch looks its owner up first.
  const guint id = g_bus_watch_name_on_connection(
      thread.connection, std::string(sender).c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, on_caller_vanished,
      new Watch{&thread, std::string(sender)}, [](gpointer data) { delete static_cast<Watch*>(data); });
  thread.watches.emplace(std::string(sender), id);
}

// The first argument that is an array or a dictionary of more than `limit` items, by position.
std::optional<std::size_t> oversized_argument(GVariant* parameters, std::size_t limit) {
  if (!parameters) return std::nullopt;
  const std::size_t count = g_variant_n_children(parameters);
  for (std::size_t i = 0; i < count; ++i) {
    const VariantPtr argument(g_variant_get_child_value(parameters, i));
    // Only top-level arguments are checked; in GVariant a dictionary is an array of entries, so
    // the array test catches it too. With limit 100, parameters (s, as of 101 items) return index
    // 1, reported to the caller as "Argument 2".
    if (g_variant_is_of_type(argument.get(), G_VARIANT_TYPE_ARRAY) && g_variant_n_children(argument.get()) > limit) {
      return i;
    }
  }
  return std::nullopt;
}

// Wraps the invocation in a Call at once, so every early return answers it. The checks run in
// order (closing, oversized arguments, full queue); only a call that passes all three causes a
// watch on its caller and is queued.
void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& thread = *static_cast<BusThread*>(data);
  Call call(invocation);
  if (thread.shared->closing.load()) return call.fail(kErrorNoReply, "The application is shutting down");
  if (const auto argument = oversized_argument(parameters, thread.max_array_items)) {
    return call.fail(kErrorLimitsExceeded, "Argument " + std::to_string(*argument + 1) + " has more than " +
                                               std::to_string(thread.max_array_items) + " items");
  }
  // Only this bus thread increments queued, so checking and then adding cannot overshoot
  // max_queued; take() on the owner side decrements it.
  if (thread.shared->queued.load() >= thread.max_queued) {
    return call.fail(kErrorLimitsExceeded, "Too many calls are waiting; try again later");
  }
  if (sender) watch_caller(thread, sender);
  // Counted before sending, so take(), which decrements on receipt, never sees the count fall
  // below zero.
  thread.shared->queued.fetch_add(1);
  if (auto sent = thread.sender.try_send(Incoming{std::move(call)}); !sent) {
    thread.shared->queued.fetch_sub(1);
    // The owner is gone: the call comes back and is refused.
    std::get<Call>(sent.error().value).fail(kErrorNoReply, "The application is shutting down");
    return;
  }
  if (thread.wake) thread.wake();
}

// Only method calls are handled; no property getter or setter is installed.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

// Exports the objects and asks for the name; the connection's unique name on success.
std::expected<std::string, StartError> set_up(BusThread& thread, const ServiceConfig& config,
                                              std::string_view address) {
  auto connection = open_connection(address);
  if (!connection) return std::unexpected(StartError{StartError::Kind::NoBus, connection.error()});
  // Stored before any failure return, so tear_down closes and releases the connection on every
  // path.
  thread.connection = *connection;
  for (const ObjectSpec& object : config.objects) {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(object.introspection_xml.c_str(), &error);
    if (!node) return std::unexpected(StartError{StartError::Kind::Failed, take_message(error)});
    // One registration per interface in the node; every id is kept so tear_down can unregister it.
    for (GDBusInterfaceInfo** info = node->interfaces; info && *info; ++info) {
      const guint id = g_dbus_connection_register_object(thread.connection, object.path.c_str(), *info, &kVTable,
                                                         &thread, nullptr, &error);
      if (id == 0) {
        g_dbus_node_info_unref(node);
        return std::unexpected(StartError{StartError::Kind::Failed, take_message(error)});
      }
      thread.registrations.push_back(id);
    }
    g_dbus_node_info_unref(node);
  }
  // Objects first, then the name: a call sent as soon as the name is ours finds them.
  GError* error = nullptr;
  // DO_NOT_QUEUE makes the bus answer at once instead of putting this connection in line for the
  // name.
  constexpr guint32 kDoNotQueue = 4;
  GVariant* answer = g_dbus_connection_call_sync(
      thread.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", config.name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(std::chrono::milliseconds(kBusAnswer).count()), nullptr, &error);
  if (!answer) return std::unexpected(StartError{StartError::Kind::Failed, take_message(error)});
  guint32 result = 0;
  g_variant_get(answer, "(u)", &result);
  g_variant_unref(answer);
  constexpr guint32 kPrimaryOwner = 1;
  constexpr guint32 kAlreadyOwner = 4;
  // Any other reply, such as being queued or the name already existing, means another connection
  // holds the name.
  if (result != kPrimaryOwner && result != kAlreadyOwner) {
    return std::unexpected(StartError{StartError::Kind::NameTaken, config.name + " is owned by another connection"});
  }
  const char* unique = g_dbus_connection_get_unique_name(thread.connection);
  return std::string(unique ? unique : "");
}

// Runs on the bus thread after the loop ends, on success and on failure alike. It unregisters
// objects, removes watches, then flushes and closes the connection. The context is drained twice,
// once while the connection is still referenced and once after the final unref, so callbacks and
// destroy notifies, such as those deleting Watch objects, run while BusThread still exists.
void tear_down(BusThread& thread, GMainContext* context) {
  for (const guint id : thread.registrations) g_dbus_connection_unregister_object(thread.connection, id);
  thread.registrations.clear();
  for (const auto& [sender, id] : thread.watches) g_bus_unwatch_name(id);
  thread.watches.clear();
  if (thread.connection) {
    // Replies already given go out before the connection (and with it the name) goes.
    g_dbus_connection_flush_sync(thread.connection, nullptr, nullptr);
    g_dbus_connection_close_sync(thread.connection, nullptr, nullptr);
  }
  // Whatever was dispatched meanwhile runs now, while `thread` still exists.
  while (g_main_context_iteration(context, FALSE)) {
  }
  if (thread.connection) g_object_unref(std::exchange(thread.connection, nullptr));
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace

// Owner-side state; a null state_ in Service means stopped or moved from.
struct Service::State {
  std::shared_ptr<Shared> shared;
  runtime::sync::Receiver<Incoming> incoming;
  runtime::sync::BoundedThread thread;
  std::string unique_name;
};

// Blocks until the bus thread reports set_up's result through the promise, or gives up after
// kBusAnswer plus five seconds.
std::expected<Service, StartError> Service::start(ServiceConfig config, std::string_view address) {
  auto shared = std::make_shared<Shared>();
  auto [sender, receiver] = runtime::sync::unbounded<Incoming>();
  // The promise is shared because the thread's lambda may outlive this function after a timeout.
  auto started = std::make_shared<std::promise<std::expected<std::string, StartError>>>();
  auto answer = started->get_future();
  std::string thread_name = config.thread_name;
  auto thread = runtime::sync::BoundedThread::spawn(std::move(thread_name),
                                                    [shared, sender = std::move(sender), config = std::move(config),
                                                     address = std::string(address), started]() mutable {
                                                      // With this context pushed as the thread default,
                                                      // GDBus delivers this connection's callbacks to this
                                                      // thread's loop.
                                                      g_main_context_push_thread_default(shared->context);
                                                      BusThread own{.shared = shared,
                                                                    .sender = std::move(sender),
                                                                    .wake = config.wake,
                                                                    .max_queued = config.max_queued,
                                                                    .max_array_items = config.max_array_items,
                                                                    .connection = nullptr,
                                                                    .registrations = {},
                                                                    .watches = {}};
                                                      auto set = set_up(own, config, address);
                                                      const bool running = set.has_value();
                                                      started->set_value(std::move(set));
                                                      // A service that is closed during start-up never
                                                      // enters the loop.
                                                      if (running && !shared->closing.load())
                                                        g_main_loop_run(shared->loop);
                                                      // Set here as well, so calls dispatched during
                                                      // tear_down are refused whatever ended the loop.
                                                      shared->closing.store(true);
                                                      tear_down(own, shared->context);
                                                      g_main_context_pop_thread_default(shared->context);
                                                    });
  if (!thread) return std::unexpected(StartError{StartError::Kind::Failed, thread.error()});
  auto state = std::make_unique<State>();
  state->shared = std::move(shared);
  state->incoming = std::move(receiver);
  state->thread = std::move(*thread);
  // Asking for the name is bounded by the bus's own timeout; a bus that accepts the
  // connection and then says nothing is given up on here.
  if (answer.wait_for(kBusAnswer + 5s) != std::future_status::ready) {
    state->shared->closing.store(true);
    // A zero bound waits no longer for a thread still inside set_up; closing makes it skip the
    // loop once set_up returns.
    state->thread.join_within(std::chrono::milliseconds(0));
    return std::unexpected(StartError{StartError::Kind::Failed, "the session bus did not answer"});
  }
  auto set = answer.get();
  if (!set) {
    // On failure the bus thread is already past set_up and on its way through tear_down.
    state->thread.join_within(kStopBound);
    return std::unexpected(std::move(set.error()));
  }
  state->unique_name = std::move(*set);
  return Service(std::move(state));
}

Service::Service(std::unique_ptr<State> state) : state_(std::move(state)) {}
Service::Service(Service&&) noexcept = default;
// Stops this service before taking over the other's state.
Service& Service::operator=(Service&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}
Service::~Service() { stop(); }

// The order matters. Closing comes first so the bus thread refuses new calls; queued items are
// then received and dropped, each destroyed Call sending NoReply while the connection is still
// open. Only then is the loop quit and the thread joined.
void Service::stop() {
  if (!state_) return;
  state_->shared->closing.store(true);
  // Answered while the connection is still open: a refusal, not a silence.
  while (state_->incoming.try_recv()) {
  }
  // The quit runs on the bus thread's context, where the loop is driven.
  g_main_context_invoke(
      state_->shared->context,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      state_->shared->loop);
  state_->thread.join_within(kStopBound);
  state_.reset();
}

// Does not block and returns nothing when the queue is empty or the service is stopped. Only a
// Call counts toward queued, so a CallerGone does not decrement it.
std::optional<Incoming> Service::take() {
  if (!state_) return std::nullopt;
  auto next = state_->incoming.try_recv();
  if (!next) return std::nullopt;
  if (std::holds_alternative<Call>(*next)) state_->shared->queued.fetch_sub(1);
  return std::move(*next);
}

// A function-local static gives a stable empty reference for a stopped service.
const std::string& Service::unique_name() const {
  static const std::string none;
  return state_ ? state_->unique_name : none;
}

// ---- Client --------------------------------------------------------------------

std::expected<Client, std::string> Client::connect(std::string_view address) {
  auto connection = open_connection(address);
  if (!connection) return std::unexpected(connection.error());
  return Client(*connection);
}

// Drops its own connection reference before taking over the other's.
Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    if (connection_) g_object_unref(connection_);
    connection_ = std::exchange(other.connection_, nullptr);
  }
  return *this;
}

// Closes the connection synchronously before releasing the reference.
Client::~Client() {
  if (!connection_) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

// Consumes parameters even when not connected, by sinking and dropping their floating reference.
// An empty reply_type skips the reply type check. NO_AUTO_START makes a destination that is not
// running fail instead of being started by the bus.
std::expected<VariantPtr, CallError> Client::call(std::string_view destination, std::string_view path,
                                                  std::string_view interface_name, std::string_view method,
                                                  GVariant* parameters, std::string_view reply_type,
                                                  std::chrono::milliseconds timeout) const {
  if (!connection_) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected(CallError{{}, "not connected"});
  }
  const std::string type(reply_type);
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      connection_, std::string(destination).c_str(), std::string(path).c_str(), std::string(interface_name).c_str(),
      std::string(method).c_str(), parameters, type.empty() ? nullptr : G_VARIANT_TYPE(type.c_str()),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &error);
  if (answer) return VariantPtr(answer);
  CallError failure;
  // timed_out marks a local timeout. name holds the remote D-Bus error name when the peer sent
  // one, and stripping removes that encoded name from the message.
  failure.timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  if (gchar* name = g_dbus_error_get_remote_error(error)) {
    failure.name = name;
    g_free(name);
  }
  g_dbus_error_strip_remote_error(error);
  failure.message = take_message(error);
  return std::unexpected(std::move(failure));
}

// Any failure of the call, a timeout included, counts as not owned.
bool Client::name_has_owner(std::string_view name) const {
  auto answer = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     g_variant_new("(s)", std::string(name).c_str()), "(b)", kBusAnswer);
  if (!answer) return false;
  gboolean owned = FALSE;
  g_variant_get(answer->get(), "(b)", &owned);
  return owned != FALSE;
}

}  // namespace bus
