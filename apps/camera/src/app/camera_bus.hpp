#pragma once

// Camera on the session bus. The running window owns the name so.zuvo.camera and exports, at
// /so/zuvo/camera, org.freedesktop.Application (how the desktop starts, raises and opens
// files in it, and runs its launcher actions) and so.zuvo.camera.Actions (the action
// catalogue and invocations), and at /so/zuvo/camera/SearchProvider the desktop search's
// org.gnome.Shell.SearchProvider2. Calls are answered on the UI thread, every tick.
//
// The client side serves the command line and a second start: listing and invoking on the
// running Camera, and handing a start request over to it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "apps/camera/src/app/action_surface.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/actions/catalog.hpp"
#include "runtime/bus/bus.hpp"
#include "runtime/ui/loop/wake.hpp"

namespace camera {

inline constexpr std::string_view kBusName = "so.zuvo.camera";
inline constexpr std::string_view kAppObjectPath = "/so/zuvo/camera";
inline constexpr std::string_view kSearchObjectPath = "/so/zuvo/camera/SearchProvider";
inline constexpr std::string_view kApplicationInterface = "org.freedesktop.Application";
inline constexpr std::string_view kActionsInterface = "so.zuvo.camera.Actions";
inline constexpr std::string_view kSearchInterface = "org.gnome.Shell.SearchProvider2";
// Our own errors; the message says what went wrong.
inline constexpr std::string_view kBusErrorFailed = "so.zuvo.camera.Error.Failed";
inline constexpr std::string_view kBusErrorUnsupported = "so.zuvo.camera.Error.NotSupported";
// An invocation's address and payload are refused beyond these sizes, before anything is parsed.
inline constexpr std::size_t kMaxAddressBytes = 4096;
// How long the command line and a second start wait for the running Camera's answers.
inline constexpr std::chrono::milliseconds kAnswerTimeout = std::chrono::seconds(25);

class CameraBus {
 public:
  // Owns the name and exports the objects. NameTaken when another Camera runs; NoBus when
  // no session bus answers.
  static std::expected<CameraBus, bus::StartError> start(ui::WakeHandle wake, std::string_view address = {});

  // UI thread, every tick: answers the calls that arrived and the invocations that ended;
  // invocations whose caller left the bus are cancelled.
  void serve(ActionSurface& app);

  // Invocations still waiting for their outcome.
  std::size_t pending() const { return pending_.size(); }

 private:
  explicit CameraBus(bus::Service service) : service_(std::move(service)) {}
  void answer(ActionSurface& app, bus::Call call);
  void application_call(ActionSurface& app, bus::Call call);
  void actions_call(ActionSurface& app, bus::Call call);
  void search_call(ActionSurface& app, bus::Call call);
  actions::InvocationId next_invocation();

  bus::Service service_;
  std::map<actions::InvocationId, bus::Call> pending_;
  // Open calls waiting for their picture to be read.
  std::map<actions::InvocationId, bus::Call> pending_opens_;
  std::uint64_t invocations_ = 0;
};

// The outcome as a caller reads it: {"outcome":"completed","value":…},
// {"outcome":"failed","code":…,"message":…} or {"outcome":"cancelled","message":…}.
std::string outcome_text(const actions::ActionOutcome& outcome);

// ---- Client side (camera_bus_client.cpp) ----

// Why a call to the running Camera did not get its answer.
struct RemoteError {
  enum class Kind : std::uint8_t { NoBus, NotRunning, Failed };
  Kind kind = Kind::Failed;
  std::string message;
};

// The running Camera's catalogue JSON.
std::expected<std::string, RemoteError> list_running_actions(std::string_view address = {});
// Invokes on the running Camera and waits for the outcome JSON (a pending action answers
// when it ends, bounded by `timeout`). An address or payload that is not UTF-8 is refused
// before anything is sent.
std::expected<nlohmann::json, RemoteError> invoke_running(std::string_view action_address, std::string_view payload,
                                                          std::chrono::milliseconds timeout,
                                                          std::string_view bus_address = {});
// A second start's request for the running Camera: its mode, then its screen, then raise.
std::expected<void, RemoteError> hand_over(std::optional<CameraScreen> screen, std::optional<CameraMode> mode,
                                           std::string_view bus_address = {});

}  // namespace camera
