// The client side of Camera's bus: the command line and a second start asking the running
// Camera.

#include <chrono>
#include <string>

#include "apps/camera/src/app/camera_bus.hpp"

namespace camera {
namespace {

// Connects first, then checks that the bus name has an owner before any call is made. That way a
// Camera that is not running is reported as NotRunning instead of a call error. A failed connect
// becomes NoBus and carries the client's own message.
std::expected<bus::Client, RemoteError> connect_running(std::string_view address) {
  auto client = bus::Client::connect(address);
  if (!client) return std::unexpected(RemoteError{RemoteError::Kind::NoBus, client.error()});
  if (!client->name_has_owner(kBusName)) {
    return std::unexpected(RemoteError{RemoteError::Kind::NotRunning, "Camera is not running"});
  }
  return std::move(*client);
}

// Turns a failed call into a RemoteError. A timeout is reported with the bound rounded up to whole
// seconds: 300 ms reads "within 1 seconds", and kAnswerTimeout reads "within 25 seconds".
RemoteError remote_failure(const bus::CallError& error, std::chrono::milliseconds timeout = kAnswerTimeout) {
  if (error.timed_out) {
    // Stopped, or stuck: its window does not turn its loop.
    return {RemoteError::Kind::Failed, "Camera did not answer within " +
                                           std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) +
                                           " seconds"};
  }
  // A Camera that quit meanwhile looks like one that is not running.
  if (error.name == "org.freedesktop.DBus.Error.ServiceUnknown" || error.name == bus::kErrorNoReply) {
    return {RemoteError::Kind::NotRunning, "Camera is not running (" + error.message + ")"};
  }
  // Any other error, such as Camera's own Failed or NotSupported reply, passes through as Failed
  // with the bus error's message.
  return {RemoteError::Kind::Failed, error.message};
}

// Calls ActivateAction with the single string value wrapped as one variant in the av list, and
// with empty platform data.
std::expected<void, RemoteError> activate_action(const bus::Client& client, std::string_view name,
                                                 std::string_view value) {
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  // The string_view may not end in a NUL, so a std::string is built to hand GLib a terminated
  // copy.
  g_variant_builder_add(&parameter, "v", g_variant_new_string(std::string(value).c_str()));
  auto answer =
      client.call(kBusName, kAppObjectPath, kApplicationInterface, "ActivateAction",
                  g_variant_new("(sava{sv})", std::string(name).c_str(), &parameter, nullptr), "()", kAnswerTimeout);
  // Uses the default bound because the call above waits kAnswerTimeout.
  if (!answer) return std::unexpected(remote_failure(answer.error()));
  return {};
}

}  // namespace

std::expected<std::string, RemoteError> list_running_actions(std::string_view address) {
  // Not running, or no bus, is returned before ListActions is tried.
  auto client = connect_running(address);
  if (!client) return std::unexpected(client.error());
  auto answer =
      client->call(kBusName, kAppObjectPath, kActionsInterface, "ListActions", nullptr, "(s)", kAnswerTimeout);
  if (!answer) return std::unexpected(remote_failure(answer.error()));
  const gchar* text = nullptr;
  // "&s" borrows the text from the reply variant, so it is copied into a std::string while the
  // reply is still alive.
  g_variant_get(answer->get(), "(&s)", &text);
  return std::string(text);
}

std::expected<nlohmann::json, RemoteError> invoke_running(std::string_view action_address, std::string_view payload,
                                                          std::chrono::milliseconds timeout,
                                                          std::string_view bus_address) {
  // The bus carries only UTF-8 text: anything else is refused here, before it is sent.
  for (const auto& [what, text] : {std::pair{"action address", action_address}, std::pair{"payload", payload}}) {
    // Validates by the view's length, not up to a NUL, so the whole address and payload are
    // checked.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
      return std::unexpected(
          RemoteError{RemoteError::Kind::Failed, std::string("the ") + what + " is not valid UTF-8"});
    }
  }
  auto client = connect_running(bus_address);
  if (!client) return std::unexpected(client.error());
  auto answer = client->call(kBusName, kAppObjectPath, kActionsInterface, "Invoke",
                             g_variant_new("(ss)", std::string(action_address).c_str(), std::string(payload).c_str()),
                             "(s)", timeout);
  // Passes the caller's timeout so that the message names the bound the caller actually waited.
  if (!answer) return std::unexpected(remote_failure(answer.error(), timeout));
  const gchar* text = nullptr;
  g_variant_get(answer->get(), "(&s)", &text);
  // Parsing does not throw: bad text is discarded, and a non-object is refused too, since callers
  // read fields such as "outcome".
  auto outcome = nlohmann::json::parse(text, nullptr, false);
  if (outcome.is_discarded() || !outcome.is_object()) {
    return std::unexpected(RemoteError{RemoteError::Kind::Failed, "Camera answered with something that is not JSON"});
  }
  return outcome;
}

std::expected<void, RemoteError> hand_over(std::optional<CameraScreen> screen, std::optional<CameraMode> mode,
                                           std::string_view bus_address) {
  auto client = connect_running(bus_address);
  if (!client) return std::unexpected(client.error());
  // The order is mode, then screen, then Activate to raise. The first refusal returns at once, so
  // Camera is not raised. Only Video maps to "video"; any other mode is sent as "photo".
  if (mode) {
    if (auto done = activate_action(*client, "mode", *mode == CameraMode::Video ? "video" : "photo"); !done) {
      return done;
    }
  }
  if (screen) {
    if (auto done = activate_action(*client, "screen", screen_word(*screen)); !done) return done;
  }
  // Activate, with empty platform data, is sent last so the window comes up already on the
  // requested mode and screen.
  auto answer = client->call(kBusName, kAppObjectPath, kApplicationInterface, "Activate",
                             g_variant_new("(a{sv})", nullptr), "()", kAnswerTimeout);
  if (!answer) return std::unexpected(remote_failure(answer.error()));
  return {};
}

}  // namespace camera
