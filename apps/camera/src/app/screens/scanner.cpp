#include "apps/camera/src/app/screens/screens.hpp"

namespace camera {

void paint_scanner_screen(Canvas& canvas) {
  paint_screen_header(canvas, CameraScreen::Scanner);
  paint_mode_switch(canvas, canvas.content.center().x, canvas.content.bottom() - 22, 2);
}

}  // namespace camera
