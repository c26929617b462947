#include "apps/camera/src/app/screens/screens.hpp"
#include "runtime/ui/text.hpp"
#include "runtime/ui/widgets.hpp"

namespace camera {

void paint_screen_header(ui::Painter& painter, ui::Rect area, CameraScreen screen) {
  const ui::Theme& theme = painter.theme();
  painter.fill_rect(area, ui::chrome::shell::panel_ground(theme));
  const ui::Rect bar{area.x, area.y, area.w, 56};
  painter.fill_rect({bar.x, bar.bottom() - 1, bar.w, 1}, ui::chrome::shell::panel_border(theme));
  painter.text().draw_text(
      painter, screen_title(screen), {bar.x + 20, bar.y + 17},
      ui::TextStyle{.size = 17, .weight = ui::FontWeight::SemiBold, .color = theme.colors.text_primary});
}

}  // namespace camera
