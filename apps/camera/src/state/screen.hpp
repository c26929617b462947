#pragma once

#include <cstdint>
#include <string_view>

namespace camera {

enum class CameraScreen : std::uint8_t { Camera = 0, Scanner = 1, Documents = 2, Settings = 3 };

// The screen's word in identifiers and addresses ("camera.nav:scanner", "open-document"); the
// command line takes it too.
constexpr std::string_view screen_word(CameraScreen screen) {
  switch (screen) {
    case CameraScreen::Camera: return "camera";
    case CameraScreen::Scanner: return "scanner";
    case CameraScreen::Documents: return "document";
    case CameraScreen::Settings: return "settings";
  }
  return "camera";
}

// The screen's name as the user reads it, in the controls and the catalogue ("Open Scan").
constexpr std::string_view screen_label(CameraScreen screen) {
  switch (screen) {
    case CameraScreen::Camera: return "Camera";
    case CameraScreen::Scanner: return "Scan";
    case CameraScreen::Documents: return "Documents";
    case CameraScreen::Settings: return "Settings";
  }
  return "Camera";
}

// What the viewfinder can show; Ready means no problem is known.
enum class CameraState : std::uint8_t { NoCamera = 0, AccessRefused = 1, Failed = 2, Ready = 255 };

// Where the viewfinder's pictures come from, fixed as the application is made: the cameras
// found on the system, or the sample scenes of the in-memory application of headless shots.
enum class PictureFeed : std::uint8_t { Cameras, SampleScenes };

}  // namespace camera
