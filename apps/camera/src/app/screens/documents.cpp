#include "apps/camera/src/app/screens/screens.hpp"

namespace camera {

void paint_documents_screen(ui::Painter& painter, ui::Rect area) {
  paint_screen_header(painter, area, CameraScreen::Documents);
}

}  // namespace camera
