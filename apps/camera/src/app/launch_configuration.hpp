#pragma once

#include <cstdint>
#include <optional>

#include "apps/camera/src/app/document_controller.hpp"
#include "apps/camera/src/app/environment.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/state/clock.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "runtime/ui/paint/geometry.hpp"

namespace camera {

// How this run was launched: the CAMERA_ variables (read once, as the application is made, and
// taken by the first tick), where a window opens, and what they ask to be done once on the
// Documents screen. Ticks never read the process environment.
class LaunchConfiguration {
 public:
  const Environment& environment() const { return environment_; }
  // The record clock's seconds: CAMERA_SHOT_NOW, or the system clock.
  std::int64_t now_seconds() const { return record_clock(environment_.now); }

  // Where a window opens: the mode first, then the screen; applied on the first tick, once the
  // document is ready.
  void start_on(std::optional<CameraScreen> screen, std::optional<CameraMode> mode) {
    start_screen_ = screen;
    start_mode_ = mode;
  }
  // The next tick takes these variables as though the run had started with them (a test seam).
  void set_environment(Environment environment) { next_ = std::move(environment); }

  // What the variables taken by this tick give that differs from the ones before. Each is
  // applied once, so that a window started on a screen is the user's to move from then on.
  struct Changes {
    std::optional<CameraScreen> screen;
    std::optional<CameraMode> mode;
    std::optional<double> scroll;
    std::optional<ui::Point> hover;
  };
  Changes take_changes();
  // Where the window opens, given to the first tick alone.
  struct Start {
    std::optional<CameraScreen> screen;
    std::optional<CameraMode> mode;
  };
  std::optional<Start> take_start();

  // CAMERA_SCAN_FIRST, not yet done: a capture waits for the scanner list.
  bool scan_first_pending() const { return environment_.scan_first && !scan_first_done_; }
  // CAMERA_SCAN_FIRST and CAMERA_CROP, once each, while the Documents screen is shown.
  void apply_to_documents(DocumentController& documents, bool crop_editor_open, StatusLine& status);

 private:
  std::optional<Environment> next_ = read_environment();
  Environment environment_;
  std::optional<CameraScreen> start_screen_;
  std::optional<CameraMode> start_mode_;
  bool started_ = false;
  bool scan_first_done_ = false;
  bool crop_first_done_ = false;
};

}  // namespace camera
