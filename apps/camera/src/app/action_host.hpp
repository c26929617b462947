#pragma once

// The record's side of the action framework: the invocations still waiting for a worker, the
// outcomes reported for them, the launchers of Photos and Video Player, the search catalog the
// desktop search reads, and the value the commit sequence hands to the toolkit.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/actions/binding.hpp"
#include "runtime/actions/catalog.hpp"
#include "runtime/ui/desktop/search.hpp"

namespace camera {

inline constexpr std::string_view kPhotosAppId = "so.zuvo.photos";
inline constexpr std::string_view kVideoPlayerAppId = "so.zuvo.video-player";
inline constexpr std::string_view kLaunchAction = "zuvo.application.launch";

// Another application the camera hands captures to, and the bound action that launches it.
struct Launcher {
  std::string app_id;
  std::string name;
  std::optional<actions::ActionBinding> binding;  // none when binding failed

  static Launcher bind(std::string_view app_id, std::string_view name);
};

// Carries a queued invocation to its application; the error is shown as "Couldn't open …".
using LaunchDelivery = std::function<std::expected<void, std::string>(const actions::ControlInvocation&)>;

// An invocation waiting for a capture: first for the self-timer's countdown when one runs,
// then for the worker's job that saves the photo or the clip, whose outcome it reports.
struct PendingCapture {
  actions::InvocationId invocation{};
  std::optional<std::uint64_t> job;  // none while the countdown runs
};

struct ActionHost {
  ActionHost();

  Launcher photos;
  Launcher video_player;
  std::optional<actions::ActionBinding> open_photos;  // "open-photos" on the Photos resource
  LaunchDelivery deliver;

  std::optional<PendingCapture> photo;
  std::optional<PendingCapture> recording;
  std::optional<actions::InvocationId> image_pick;
  std::optional<actions::InvocationId> image_open;  // a file opened from outside, until it is read
  std::optional<actions::InvocationId> document_task;
  // A capture asked for while the scanners were still being listed: begun once they are.
  std::optional<actions::InvocationId> capture_after_listing;
  std::optional<actions::InvocationId> document_export;
  std::optional<actions::InvocationId> privacy_open;
  actions::OutcomeReports reports;

  std::shared_ptr<ui::SearchCatalog> search = std::make_shared<ui::SearchCatalog>();
  // The last record committed on an invocation's behalf, until the toolkit takes it.
  std::optional<nlohmann::json> pending_value;
  // Where the framework's warnings go (the toolkit's log).
  std::function<void(std::string_view)> log;
};

// Hands the invocation's "uri" argument to the desktop opener on a thread of its own.
std::expected<void, std::string> open_with_desktop(const actions::ControlInvocation& invocation);

}  // namespace camera
