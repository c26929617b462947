#pragma once

// The application on the session bus. A service owns a well-known name and exports objects
// from a thread of its own with its own main context, so the UI thread never waits for the
// bus: each method call is queued for the UI thread, which is woken to take it, and answered
// when the UI thread has the answer, at once or much later. Replies may be sent from any
// thread. A call that nobody answers is answered with an error when it is dropped, so a
// caller never waits for an application that has gone.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace bus {

inline constexpr std::string_view kErrorFailed = "org.freedesktop.DBus.Error.Failed";
inline constexpr std::string_view kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr std::string_view kErrorLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
inline constexpr std::string_view kErrorNoReply = "org.freedesktop.DBus.Error.NoReply";

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The session bus's address from the environment (DBUS_SESSION_BUS_ADDRESS, else the user
// bus socket under XDG_RUNTIME_DIR); nothing when none is configured. Never "autolaunches" a
// bus through the X server, which can block indefinitely.
std::optional<std::string> session_address();

// One method call, to be answered once. Move-only; dropping it unanswered answers it with
// org.freedesktop.DBus.Error.NoReply.
class Call {
 public:
  // Takes over the invocation GDBus handed to the method handler.
  explicit Call(GDBusMethodInvocation* invocation) : invocation_(invocation) {}
  Call(Call&& other) noexcept : invocation_(std::exchange(other.invocation_, nullptr)) {}
  Call& operator=(Call&& other) noexcept;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  // Empty strings once the call has been answered.
  std::string_view sender() const;
  std::string_view object_path() const;
  std::string_view interface_name() const;
  std::string_view method_name() const;
  // The arguments, a tuple; nullptr once answered.
  GVariant* parameters() const;

  // Answers with a tuple (a floating reference is taken over), or with nothing.
  void reply(GVariant* values = nullptr);
  void fail(std::string_view error_name, std::string_view message);
  bool answered() const { return invocation_ == nullptr; }

 private:
  GDBusMethodInvocation* invocation_ = nullptr;
};

// The caller with this unique name left the bus: whatever it still waited for, nobody waits
// for any more. Told once per caller that made a call.
struct CallerGone {
  std::string sender;
};

using Incoming = std::variant<Call, CallerGone>;

struct ObjectSpec {
  std::string path;
  // A <node> holding the interfaces exported at the path.
  std::string introspection_xml;
};

struct ServiceConfig {
  std::string name = {};  // the well-known name to own
  std::vector<ObjectSpec> objects = {};
  std::string thread_name = "bus";
  // Called on the bus thread after something was queued for take().
  std::function<void()> wake = {};
  // Calls queued and not yet taken beyond this are refused with LimitsExceeded.
  std::size_t max_queued = 256;
  // A call with an argument that is an array (or a dictionary) of more items than this is
  // refused with LimitsExceeded on the bus thread, before it is queued: what a caller sends
  // never makes the application build an answer too large for the bus.
  std::size_t max_array_items = 1024;
};

struct StartError {
  enum class Kind : std::uint8_t { NoBus, NameTaken, Failed };
  Kind kind = Kind::Failed;
  std::string message;
};

class Service {
 public:
  // Connects to the bus at `address` (the session bus when empty), exports the objects and
  // asks for the name without queueing for it. NameTaken when another connection owns it.
  // Waits only for the bus's own answers, which it bounds.
  static std::expected<Service, StartError> start(ServiceConfig config, std::string_view address = {});

  Service(Service&&) noexcept;
  Service& operator=(Service&&) noexcept;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Calls still queued are answered with an error, later calls are refused, and the name is
  // released when the connection closes. Bounded: a bus thread that does not end in time is
  // left behind.
  ~Service();

  // The next queued call or notice; nothing when none is queued. Never waits.
  std::optional<Incoming> take();
  // This connection's unique name (":1.42").
  const std::string& unique_name() const;

 private:
  struct State;
  explicit Service(std::unique_ptr<State> state);
  void stop();

  std::unique_ptr<State> state_;
};

struct CallError {
  std::string name;  // the D-Bus error name; empty for a local failure
  std::string message;
  bool timed_out = false;  // no answer came within the call's timeout
};

// A connection for calling other applications synchronously: a command-line tool's, a
// test's or a second instance's. Each call waits for its answer within its timeout.
class Client {
 public:
  static std::expected<Client, std::string> connect(std::string_view address = {});
  Client(Client&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Never starts a service that is not running (no auto-start).
  std::expected<VariantPtr, CallError> call(std::string_view destination, std::string_view path,
                                            std::string_view interface_name, std::string_view method,
                                            GVariant* parameters, std::string_view reply_type,
                                            std::chrono::milliseconds timeout) const;
  // Whether some connection owns the name now.
  bool name_has_owner(std::string_view name) const;
  GDBusConnection* connection() const { return connection_; }

 private:
  explicit Client(GDBusConnection* connection) : connection_(connection) {}
  GDBusConnection* connection_ = nullptr;
};

}  // namespace bus
