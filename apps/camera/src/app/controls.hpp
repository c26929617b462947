#pragma once

// The controls of one paint: each drawn control registers its command here, with the
// semantic identifier and the accessible label that command has in the record's state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/app/command.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/ui/widgets/controls.hpp"

namespace camera {

// What labels and toggled states read from the record.
struct ControlState {
  CameraMode mode = CameraMode::Photo;
  bool countdown = false;
  bool recording = false;
  Facing facing = Facing::Back;
  CameraSettings settings = default_settings();
  std::optional<CameraMode> recent_capture_kind = std::nullopt;  // none without a capture
  std::optional<std::string> selected_device = std::nullopt;
  // The document settings' current values in words, by setting kind (scanner, resolution,
  // colour, paper source, language); the one whose popover is open; whether a task runs.
  std::array<std::string, 5> document_values = {};
  std::optional<std::uint8_t> open_document_setting = std::nullopt;
  bool document_busy = false;
  bool document_capturing = false;  // the task that runs is a scan
};

// "camera.shutter", "camera.timer:10", …: stable across frames.
std::string semantic_id(const CameraCommand& command);
std::string control_label(const CameraCommand& command, const ControlState& state);
// On or off for the commands that toggle a setting or pick the current value; else nothing.
std::optional<bool> control_toggled(const CameraCommand& command, const ControlState& state);

class ScreenControls {
 public:
  // Starts a paint: the previous paint's controls are dropped.
  void begin(ControlState state, ui::Rect content);
  // The drawn rectangle as it is.
  void exact(ui::Rect drawn, CameraCommand command);
  // The drawn rectangle grown to a 44 × 44 touch target within the content.
  void touch(ui::Rect drawn, CameraCommand command);

  // The command of the topmost control under the point.
  std::optional<CameraCommand> command_at(ui::Point point) const;
  const CameraCommand& command_of(const ui::Control& control) const { return commands_[control.action]; }
  const ui::ControlList& list() const { return list_; }
  const ControlState& state() const { return state_; }

 private:
  ui::Control describe(ui::Rect drawn, CameraCommand command);

  ControlState state_;
  ui::Rect content_;
  ui::ControlList list_;
  std::vector<CameraCommand> commands_;
};

}  // namespace camera
