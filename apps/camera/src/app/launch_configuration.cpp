/*
 * Turns the launch variables into one-time actions for the ticks. `next_` starts as the process
 * environment and is swapped in by the first `take_changes`. `take_start` returns the opening
 * place only once. `apply_to_documents` runs the scan-first and crop requests only once each.
 */
#include "apps/camera/src/app/launch_configuration.hpp"

#include <utility>

namespace camera {

LaunchConfiguration::Changes LaunchConfiguration::take_changes() {
  if (!next_) return {};
  // The previous environment is kept, so that only fields which changed are reported.
  const Environment before = std::exchange(environment_, *std::exchange(next_, std::nullopt));
  const auto given = [&]<typename T>(std::optional<T> Environment::*field) -> std::optional<T> {
    // A field is reported only when it is set and differs from before. A screen that stays
    // Documents after `set_environment` gives nullopt.
    if (environment_.*field && environment_.*field != before.*field) return environment_.*field;
    return std::nullopt;
  };
  return Changes{.screen = given(&Environment::screen),
                 .mode = given(&Environment::mode),
                 .scroll = given(&Environment::scroll),
                 .hover = given(&Environment::hover)};
}

std::optional<LaunchConfiguration::Start> LaunchConfiguration::take_start() {
  // `exchange` returns the old flag, so every call after the first gives nothing.
  if (std::exchange(started_, true)) return std::nullopt;
  return Start{start_screen_, start_mode_};
}

void LaunchConfiguration::apply_to_documents(DocumentController& documents, bool crop_editor_open,
                                             StatusLine& status) {
  // The scan happens only on an empty document. While listing is still pending, the done flag
  // stays false and a later tick retries.
  if (scan_first_pending() && documents.document().pages.empty()) {
    documents.look_for_scanners();
    // The scan waits for the scanners to be listed: a later tick takes the list.
    if (documents.looking_for_scanners()) return;
    scan_first_done_ = true;
    documents.capture_page(status);
  }
  // Crop waits until a page exists and the editor is closed.
  if (environment_.crop && !crop_first_done_ && !documents.document().pages.empty() && !crop_editor_open) {
    crop_first_done_ = true;
    documents.begin_crop(status);
  }
}

}  // namespace camera
