#include "apps/camera/src/app/screens/screens.hpp"

namespace camera {

void paint_documents_screen(Canvas& canvas) {
  paint_screen_header(canvas, CameraScreen::Documents);
  paint_mode_switch(canvas, canvas.content.center().x, canvas.content.bottom() - 22, 3);
}

}  // namespace camera
