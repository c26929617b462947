/*
 * Turns each camera command into three things: a stable semantic identifier, a spoken label that
 * reads the current state, and an on or off state for commands that pick a value. ScreenControls
 * collects these once per paint. begin drops the previous paint's controls and stores the state.
 * Each drawn control then goes through exact or touch, which store the command at the next index
 * of commands_ and add a ui::Control whose action is that index. command_at later maps a press
 * through the topmost control back to its stored command, so the control list and the command
 * vector must stay in step between begin calls.
 */
#include "apps/camera/src/app/controls.hpp"

#include <utility>

#include "apps/camera/src/state/overloaded.hpp"

namespace camera {
namespace {

// Kinds 0 to 3 have their own names. Kind 4 and every value above it fall to "text language", so
// an out-of-range kind still gets a label.
std::string_view document_setting_name(std::uint8_t kind) {
  switch (kind) {
    case 0: return "scanner";
    case 1: return "scan resolution";
    case 2: return "scan color";
    case 3: return "paper source";
    default: return "text language";
  }
}

// Only CameraMode::Video names the video player; every other mode names Photos.
std::string_view app_for(CameraMode kind) { return kind == CameraMode::Video ? "Video Player" : "Photos"; }

// Switch and cycling rows share one identifier per row, because one control serves every value. A
// segment row appends the segment's own value, so each segment gets a distinct identifier of the
// form "<control id>:<value>".
std::string setting_id(const command::SetSetting& set) {
  const SettingRow& row = setting_row(set.key);
  std::string id(row.control_id);
  if (row.control == SettingControl::Segments) id.append(":").append(value_identifier(set.value));
  return id;
}

// A switch uses its fixed accessible label. A cycling row describes its current value, read from
// settings rather than from the value the command would set. A segment names its own value
// followed by the row's name.
std::string setting_label(const command::SetSetting& set, const CameraSettings& settings) {
  const SettingRow& row = setting_row(set.key);
  switch (row.control) {
    case SettingControl::Switch: return std::string(row.accessible_label);
    case SettingControl::Cycle:
      return "Change " + std::string(row.name) + ", currently " + value_label(row.access->read(settings));
    case SettingControl::Segments: break;
  }
  return value_label(set.value) + " " + std::string(row.name);
}

// A switch shows its state, a segment whether it is the current value.
std::optional<bool> setting_toggled(const command::SetSetting& set, const CameraSettings& settings) {
  const SettingRow& row = setting_row(set.key);
  // Switch rows must hold a bool in settings, or std::get throws std::bad_variant_access.
  const SettingValue current = row.access->read(settings);
  switch (row.control) {
    case SettingControl::Switch: return std::get<bool>(current);
    case SettingControl::Segments: return set.value == current;
    case SettingControl::Cycle: break;
  }
  // Cycling rows end here: a press moves the setting on rather than choosing a value, so no
  // toggled state is reported.
  return std::nullopt;
}

}  // namespace

// Built only from the command's own data, never from ControlState, so an identifier stays the same
// from paint to paint while labels change. For example, SelectCamera with device "cam" gives
// "camera.select-camera:cam".
std::string semantic_id(const CameraCommand& command) {
  using namespace command;
  return std::visit(Overloaded{
                        [](const ShowScreen& c) { return "camera.nav:" + std::string(screen_word(c.screen)); },
                        [](const LeaveSettings&) { return std::string("camera.back"); },
                        [](const Shutter&) { return std::string("camera.shutter"); },
                        [](const OpenPhotos&) { return std::string("camera.open-photos"); },
                        [](const OpenRecentCapture&) { return std::string("camera.open-recent-capture"); },
                        [](const SetCaptureMode& c) { return "camera.mode:" + std::string(document_form(c.mode)); },
                        [](const SwitchFacing&) { return std::string("camera.facing"); },
                        [](const DismissScanResult&) { return std::string("camera.dismiss-scan"); },
                        [](const RunScanAction& c) { return "camera.scan:" + std::to_string(c.index); },
                        [](const ImportCodeImage&) { return std::string("camera.scan-image"); },
                        [](const CaptureDocumentPage&) { return std::string("camera.document.capture"); },
                        [](const OpenDocumentSetting& c) { return "camera.document.choice:" + std::to_string(c.kind); },
                        [](const RotatePage&) { return std::string("camera.document.rotate"); },
                        [](const RecognizeText&) { return std::string("camera.document.recognize"); },
                        [](const CopyDocumentText&) { return std::string("camera.document.copy-text"); },
                        [](const ExportDocument&) { return std::string("camera.document.export"); },
                        [](const BeginCrop&) { return std::string("camera.document.crop"); },
                        [](const ApplyCrop&) { return std::string("camera.document.crop.apply"); },
                        [](const CancelCrop&) { return std::string("camera.document.crop.cancel"); },
                        [](const MovePageEarlier&) { return std::string("camera.document.move-earlier"); },
                        [](const MovePageLater&) { return std::string("camera.document.move-later"); },
                        [](const RemovePage&) { return std::string("camera.document.remove"); },
                        [](const SetSetting& c) { return setting_id(c); },
                        [](const RefreshCameras&) { return std::string("camera.retry-camera"); },
                        [](const OpenPrivacySettings&) { return std::string("camera.open-camera-privacy"); },
                        [](const ChooseCamera&) { return std::string("camera.open-camera-chooser"); },
                        [](const SelectCamera& c) { return "camera.select-camera:" + c.device; },
                    },
                    command);
}

// Labels read the state passed in, so the same command can read differently as the record changes.
std::string control_label(const CameraCommand& command, const ControlState& state) {
  using namespace command;
  const auto text = [](std::string_view s) { return std::string(s); };
  return std::visit(Overloaded{
                        [&](const ShowScreen& c) { return "Open " + text(screen_label(c.screen)); },
                        [&](const LeaveSettings&) { return text("Back"); },
                        [&](const Shutter&) {
                          // A countdown outranks recording, and recording outranks the mode. With
                          // a countdown set, the shutter reads as cancelling the timer even while
                          // recording.
                          if (state.countdown) return text("Cancel capture timer");
                          if (state.recording) return text("Stop recording");
                          return text(state.mode == CameraMode::Photo ? "Take photo" : "Start recording");
                        },
                        [&](const OpenPhotos&) { return text("Open Photos to browse your library"); },
                        [&](const OpenRecentCapture&) {
                          // With no recent capture there is no app to name, so a neutral label is
                          // used.
                          if (!state.recent_capture_kind) return text("Latest capture");
                          return "Open latest capture in " + text(app_for(*state.recent_capture_kind));
                        },
                        [&](const SetCaptureMode& c) { return text(document_form(c.mode)) + " mode"; },
                        [&](const SwitchFacing&) { return "Switch camera, currently " + text(label(state.facing)); },
                        [&](const DismissScanResult&) { return text("Dismiss scan result"); },
                        [&](const RunScanAction&) { return text("Use scanned result"); },
                        [&](const ImportCodeImage&) { return text("Choose an image to scan"); },
                        [&](const CaptureDocumentPage&) {
                          return text(state.document_capturing ? "Scanning document page\u2026" : "Scan document page");
                        },
                        [&](const OpenDocumentSetting& c) {
                          std::string out = "Choose " + text(document_setting_name(c.kind));
                          // The current value is appended only when the kind indexes one of the
                          // five entries and that entry is non-empty. For instance, kind 7 gives
                          // just "Choose text language".
                          if (c.kind < state.document_values.size() && !state.document_values[c.kind].empty()) {
                            out += ", currently " + state.document_values[c.kind];
                          }
                          return out;
                        },
                        [&](const RotatePage&) { return text("Rotate selected page clockwise"); },
                        [&](const RecognizeText&) { return text("Recognize text on selected page"); },
                        [&](const CopyDocumentText&) { return text("Copy recognized text from selected page"); },
                        [&](const ExportDocument&) { return text("Save searchable PDF"); },
                        [&](const BeginCrop&) { return text("Crop selected page"); },
                        [&](const ApplyCrop&) { return text("Apply crop"); },
                        [&](const CancelCrop&) { return text("Cancel crop"); },
                        [&](const MovePageEarlier&) { return text("Move selected page earlier"); },
                        [&](const MovePageLater&) { return text("Move selected page later"); },
                        [&](const RemovePage&) { return text("Remove selected page"); },
                        [&](const SetSetting& c) { return setting_label(c, state.settings); },
                        [&](const RefreshCameras&) { return text("Refresh available cameras"); },
                        [&](const OpenPrivacySettings&) { return text("Open camera privacy settings"); },
                        [&](const ChooseCamera&) { return text("Choose a camera"); },
                        [&](const SelectCamera& c) {
                          // An unset selected_device never equals a device name, so no camera is
                          // marked selected in that case.
                          return "Use " + c.device + (state.selected_device == c.device ? " (selected)" : "");
                        },
                    },
                    command);
}

std::optional<bool> control_toggled(const CameraCommand& command, const ControlState& state) {
  using namespace command;
  // Only capture modes and settings have an on or off state. The generic lambda handles every
  // other alternative, because the two non-template overloads are preferred when they match
  // exactly.
  return std::visit(Overloaded{
                        [&](const SetCaptureMode& c) -> std::optional<bool> { return c.mode == state.mode; },
                        [&](const SetSetting& c) { return setting_toggled(c, state.settings); },
                        [](const auto&) -> std::optional<bool> { return std::nullopt; },
                    },
                    command);
}

// Clearing commands_ restarts action indices at 0, so a control from an earlier paint must not be
// resolved after this call.
void ScreenControls::begin(ControlState state, ui::Rect content) {
  state_ = std::move(state);
  content_ = content;
  list_.clear();
  commands_.clear();
}

ui::Control ScreenControls::describe(ui::Rect drawn, CameraCommand command) {
  const auto* setting = std::get_if<command::OpenDocumentSetting>(&command);
  // The settings and the scan button wait while a document task runs.
  const bool waits = setting != nullptr || std::holds_alternative<command::CaptureDocumentPage>(command);
  // action is the index the command is about to take in commands_; command_at and command_of use
  // it to find the command again.
  ui::Control control{
      .bounds = drawn,
      .action = commands_.size(),
      .id = semantic_id(command),
      .label = control_label(command, state_),
      .role = setting ? ui::Role::PopUp : ui::Role::Button,
      .toggled = control_toggled(command, state_),
      // A setting's control is expanded while its popover is open.
      .expanded = setting ? std::optional(state_.open_document_setting == setting->kind) : std::nullopt,
      .disabled = waits && state_.document_busy};
  // The push comes after the control is built, so the index taken from commands_.size() points at
  // this command.
  commands_.push_back(std::move(command));
  return control;
}

void ScreenControls::exact(ui::Rect drawn, CameraCommand command) {
  list_.add_exact(describe(drawn, std::move(command)));
}

void ScreenControls::touch(ui::Rect drawn, CameraCommand command) {
  // The content rectangle stored by begin bounds how far the touch target may grow.
  list_.add_touch_target(describe(drawn, std::move(command)), content_);
}

std::optional<CameraCommand> ScreenControls::command_at(ui::Point point) const {
  const ui::Control* control = list_.topmost_at(point);
  // A disabled control is listed for assistive technology only; a press on it does nothing.
  if (!control || control->disabled) return std::nullopt;
  // describe set action from commands_.size(), so it indexes the vector filled during this paint.
  return commands_[control->action];
}

}  // namespace camera
