#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "apps/camera/src/app/controls.hpp"
#include "apps/camera/src/app/screens/screens.hpp"
#include "apps/camera/src/capture/devices.hpp"
#include "runtime/ui/paint/geometry.hpp"

namespace camera {

// The window as the application last drew it: whether it is focused, the controls its last
// paint drew (the only ones a press or an assistive action can reach), the pictures kept for
// the next paint, and the size of the live picture in device pixels.
struct WindowSurface {
  std::uint8_t active = 0;  // as the toolkit reports it; 1 while the window has the focus
  ScreenControls controls;
  ViewfinderCache viewfinder;
  // The live picture's area at the last paint; kept while a screen without it is shown, so
  // that returning to the camera finds frames of the right size.
  StreamSize view_pixels;

  bool focused() const { return active == 1; }
  void note_view(ui::Rect area, double scale) {
    view_pixels = {static_cast<std::uint32_t>(std::max(0.0, std::ceil(area.w * scale))),
                   static_cast<std::uint32_t>(std::max(0.0, std::ceil(area.h * scale)))};
  }
};

}  // namespace camera
