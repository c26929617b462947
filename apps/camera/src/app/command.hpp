/*
 * Defines each user intent as a small value type and gathers them into the CameraCommand variant,
 * so clicks, keys, semantic actions and outside invocations can all be carried as one value and
 * dispatched on its alternative. Most intents carry no data; the rest hold only what they need: a
 * screen, a capture mode, an action index, a setting kind, a setting key and value, or a device
 * name. Every type defaults its equality, so two commands are equal when they hold the same
 * alternative with equal members.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "apps/camera/src/state/screen.hpp"
#include "apps/camera/src/state/setting_table.hpp"
#include "apps/camera/src/state/values.hpp"

namespace camera {

// The user's intents. Clicks, keys, semantic actions and invocations from other programs all
// become one of these and meet in CameraApp::handle_command.
namespace command {
// Each defaulted operator== compares members in order. For the empty intents below, any two values
// of the same type are equal, so CameraCommand values can be compared directly.
struct ShowScreen {
  CameraScreen screen = CameraScreen::Camera;
  friend bool operator==(const ShowScreen&, const ShowScreen&) = default;
};
struct LeaveSettings {
  friend bool operator==(const LeaveSettings&, const LeaveSettings&) = default;
};
struct Shutter {
  friend bool operator==(const Shutter&, const Shutter&) = default;
};
struct OpenPhotos {
  friend bool operator==(const OpenPhotos&, const OpenPhotos&) = default;
};
struct OpenRecentCapture {
  friend bool operator==(const OpenRecentCapture&, const OpenRecentCapture&) = default;
};
struct SetCaptureMode {
  CameraMode mode = CameraMode::Photo;
  friend bool operator==(const SetCaptureMode&, const SetCaptureMode&) = default;
};
struct SwitchFacing {
  friend bool operator==(const SwitchFacing&, const SwitchFacing&) = default;
};
struct DismissScanResult {
  friend bool operator==(const DismissScanResult&, const DismissScanResult&) = default;
};
struct RunScanAction {
  // Position of the scan result's action to run. controls.cpp writes it into the identifier, so
  // index 2 becomes "camera.scan:2".
  std::size_t index = 0;
  friend bool operator==(const RunScanAction&, const RunScanAction&) = default;
};
struct ImportCodeImage {
  friend bool operator==(const ImportCodeImage&, const ImportCodeImage&) = default;
};
struct CaptureDocumentPage {
  friend bool operator==(const CaptureDocumentPage&, const CaptureDocumentPage&) = default;
};
// 0 scanner, 1 scan resolution, 2 scan colour, 3 paper source, 4 text language.
struct OpenDocumentSetting {
  // controls.cpp gives any value from 4 upward the "text language" name, not only 4.
  std::uint8_t kind = 0;
  friend bool operator==(const OpenDocumentSetting&, const OpenDocumentSetting&) = default;
};
struct RotatePage {
  friend bool operator==(const RotatePage&, const RotatePage&) = default;
};
struct RecognizeText {
  friend bool operator==(const RecognizeText&, const RecognizeText&) = default;
};
struct CopyDocumentText {
  friend bool operator==(const CopyDocumentText&, const CopyDocumentText&) = default;
};
struct ExportDocument {
  friend bool operator==(const ExportDocument&, const ExportDocument&) = default;
};
struct BeginCrop {
  friend bool operator==(const BeginCrop&, const BeginCrop&) = default;
};
struct ApplyCrop {
  friend bool operator==(const ApplyCrop&, const ApplyCrop&) = default;
};
struct CancelCrop {
  friend bool operator==(const CancelCrop&, const CancelCrop&) = default;
};
struct MovePageEarlier {
  friend bool operator==(const MovePageEarlier&, const MovePageEarlier&) = default;
};
struct MovePageLater {
  friend bool operator==(const MovePageLater&, const MovePageLater&) = default;
};
struct RemovePage {
  friend bool operator==(const RemovePage&, const RemovePage&) = default;
};
// Gives a setting a value: a switch's press sends its other state, a cycling row's the next
// value, a segment its own.
struct SetSetting {
  // The key selects the setting row, and that row decides in controls.cpp whether the value also
  // appears in the identifier and the label.
  SettingKey key{};
  SettingValue value{};
  friend bool operator==(const SetSetting&, const SetSetting&) = default;
};
struct RefreshCameras {
  friend bool operator==(const RefreshCameras&, const RefreshCameras&) = default;
};
struct OpenPrivacySettings {
  friend bool operator==(const OpenPrivacySettings&, const OpenPrivacySettings&) = default;
};
struct ChooseCamera {
  friend bool operator==(const ChooseCamera&, const ChooseCamera&) = default;
};
struct SelectCamera {
  // The device name as the user sees it. It becomes part of the identifier and is compared with
  // the selected device to build the label.
  std::string device;
  friend bool operator==(const SelectCamera&, const SelectCamera&) = default;
};
}  // namespace command

using CameraCommand =
    std::variant<command::ShowScreen, command::LeaveSettings, command::Shutter, command::OpenPhotos,
                 command::OpenRecentCapture, command::SetCaptureMode, command::SwitchFacing, command::DismissScanResult,
                 command::RunScanAction, command::ImportCodeImage, command::CaptureDocumentPage,
                 command::OpenDocumentSetting, command::RotatePage, command::RecognizeText, command::CopyDocumentText,
                 command::ExportDocument, command::BeginCrop, command::ApplyCrop, command::CancelCrop,
                 command::MovePageEarlier, command::MovePageLater, command::RemovePage, command::SetSetting,
                 command::RefreshCameras, command::OpenPrivacySettings, command::ChooseCamera, command::SelectCamera>;

// The setting's next value, as its control offers it now.
inline command::SetSetting next_setting(SettingKey key, const CameraSettings& settings) {
  // Looks up the key's setting row and passes it, with the current settings, to
  // next_setting_value. It wraps the key and that value into a command ready to dispatch.
  return command::SetSetting{key, next_setting_value(setting_row(key), settings)};
}

}  // namespace camera
