/*
 * Builds the launchers and bindings that ActionHost starts with, and the default delivery that
 * passes a launch's "uri" argument to the desktop opener.
 */
#include "apps/camera/src/app/action_host.hpp"

#include <iostream>

#include "runtime/ui/desktop/link.hpp"

namespace camera {

Launcher Launcher::bind(std::string_view app_id, std::string_view name) {
  // When unit_for fails, the launcher keeps no binding, and launches through it are refused as
  // unavailable.
  auto binding = actions::ActionBinding::unit_for(std::string(app_id), std::string(kLaunchAction));
  return Launcher{std::string(app_id), std::string(name),
                  binding ? std::optional(std::move(*binding)) : std::nullopt};
}

ActionHost::ActionHost()
    : photos(Launcher::bind(kPhotosAppId, "Photos")),
      video_player(Launcher::bind(kVideoPlayerAppId, "Video Player")),
      deliver(open_with_desktop),
      log([](std::string_view text) { std::cerr << "camera: " << text << "\n"; }) {
  // When binding fails, open_photos stays empty, and open_photos() and semantic_action_bindings
  // treat Photos as unavailable.
  if (auto bound = actions::ActionBinding::unit_for(std::string(kPhotosAppId), "open-photos")) {
    open_photos = std::move(*bound);
  }
}

std::expected<void, std::string> open_with_desktop(const actions::ControlInvocation& invocation) {
  // An invocation without a "uri" text argument fails with "nothing to open".
  const auto uri = invocation.arguments.text("uri");
  if (!uri) return std::unexpected("nothing to open");
  // Nobody waits for the desktop's answer.
  if (!ui::link::open_in_background(std::string(*uri))) return std::unexpected("the opener could not start");
  return {};
}

}  // namespace camera
