#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/state/screen.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/ui/paint/geometry.hpp"

namespace camera {

// Parsers for the CAMERA_ variables that steer a run (and every headless shot). Each
// returns nothing for text that does not parse, which leaves the application unchanged.
std::optional<CameraScreen> parse_screen(std::string_view text);
std::optional<CameraMode> parse_mode(std::string_view text);
// CAMERA_SHOT_CAMERA_STATE: "no-device", "permission" or "error".
std::optional<CameraState> parse_camera_state(std::string_view text);
std::optional<double> parse_scroll(std::string_view text);
std::optional<ui::Point> parse_hover(std::string_view text);
// A command line split at runs of spaces; no quoting, since no shell ever sees it.
std::vector<std::string> parse_command(std::string_view text);

// The CAMERA_ variables that steer a run, parsed; what is unset or does not parse is absent.
// The shot options become these variables, so a caller's environment steers a windowed run
// the same way a shot's options do.
struct Environment {
  std::optional<CameraScreen> screen = std::nullopt;        // CAMERA_SCREEN
  std::optional<CameraMode> mode = std::nullopt;            // CAMERA_MODE
  std::optional<CameraMode> shot_mode = std::nullopt;       // CAMERA_SHOT_MODE: "video", anything else photo
  std::optional<double> scroll = std::nullopt;              // CAMERA_SCROLL
  std::optional<ui::Point> hover = std::nullopt;            // CAMERA_SHOT_HOVER
  bool scan_first = false;                                  // CAMERA_SCAN_FIRST
  bool crop = false;                                        // CAMERA_CROP
  bool timer_running = false;                               // CAMERA_SHOT_TIMER_RUNNING
  std::optional<std::string> forced_camera = std::nullopt;  // CAMERA_SHOT_CAMERA_STATE, any value
  std::optional<std::int64_t> now = std::nullopt;           // CAMERA_SHOT_NOW
  std::vector<std::string> pick_command = {};               // CAMERA_PICK_COMMAND: the chooser of last resort
  bool report_turns = false;                                // CAMERA_REPORT_TURNS: the window's longest turns
  friend bool operator==(const Environment&, const Environment&) = default;
};

// Reads the process environment; the application does so once, when it is made.
Environment read_environment();

}  // namespace camera
