/*
 * Maps each camera screen to its display title; a value outside the four enumerators falls back to
 * "Camera".
 */
#include "apps/camera/src/app/screen.hpp"

namespace camera {

std::string_view screen_title(CameraScreen screen) {
  switch (screen) {
    case CameraScreen::Camera: return "Camera";
    case CameraScreen::Scanner: return "Scanner";
    case CameraScreen::Documents: return "Documents";
    case CameraScreen::Settings: return "Settings";
  }
  return "Camera";
}

}  // namespace camera
