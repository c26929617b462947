// Pieces every screen shares: the mode switch, round icon buttons, the hover
// tooltip and the status toast.

#include <algorithm>
#include <array>

#include "apps/camera/src/app/screens/screens.hpp"
#include "runtime/ui/paint/icon.hpp"
#include "runtime/ui/paint/text.hpp"

namespace camera {

// Draws a rounded track split into four equal cells and registers every cell, the selected one
// included, as a touch control; `selected` indexes the same order as `labels` and `commands`, so
// the Scanner screen passes 2 (Codes) and the Documents screen 3 (Docs), and a value outside 0–3
// highlights no cell.
void paint_mode_switch(Canvas& canvas, double centre_x, double bottom, int selected) {
  ui::Painter& painter = canvas.painter;
  const ui::Theme& theme = painter.theme();
  constexpr double kHeight = kModeSwitchHeight;
  // The track follows the window width but stays between 150 and 240: content 400 wide gives 352,
  // clamped to 240; content 180 wide gives 132, raised to 150.
  const double width = std::clamp(canvas.content.w - 48, 150.0, 240.0);
  const ui::Rect track{centre_x - width / 2, bottom - kHeight, width, kHeight};
  const ui::Color ground = theme.colors.raised.scale_alpha(0.92);
  painter.fill_round(track, kHeight / 2, ground);
  painter.stroke_round(track, kHeight / 2, 1, ui::surface::edge_on(theme, ground));
  const std::array<std::string_view, 4> labels = {"Photo", "Video", "Codes", "Docs"};
  // Must stay in the same order as `labels`: the first two only change the capture mode, while the
  // last two switch screens.
  const std::array<CameraCommand, 4> commands = {
      command::SetCaptureMode{CameraMode::Photo}, command::SetCaptureMode{CameraMode::Video},
      command::ShowScreen{CameraScreen::Scanner}, command::ShowScreen{CameraScreen::Documents}};
  // With the widest track of 240 each cell is 60 wide; the pill below is inset 3 on every side of
  // the selected cell.
  const double segment = width / 4;
  for (int i = 0; i < 4; ++i) {
    const ui::Rect cell{track.x + segment * i, track.y, segment, kHeight};
    if (i == selected) {
      const ui::Rect pill{cell.x + 3, cell.y + 3, cell.w - 6, cell.h - 6};
      painter.fill_round(pill, pill.h / 2, theme.colors.text_primary.scale_alpha(0.78));
    }
    const ui::Color ink = i == selected ? theme.colors.background : theme.colors.text_primary;
    painter.text().draw_text_in(painter, labels[static_cast<std::size_t>(i)], cell,
                                ui::TextStyle{.size = 13, .color = ink, .align = ui::TextAlign::Center});
    canvas.controls.touch(cell, commands[static_cast<std::size_t>(i)]);
  }
}

// The touch area is the 32 by 32 square around the 16-radius circle, so its corners respond just
// outside the drawn disc.
void paint_icon_button(Canvas& canvas, ui::Point centre, std::string_view icon, CameraCommand command) {
  ui::Painter& painter = canvas.painter;
  constexpr double kRadius = 16;
  painter.fill_circle(centre, kRadius, painter.theme().colors.surface.scale_alpha(0.5));
  painter.stroke_circle(centre, kRadius - 0.5, 1, painter.theme().colors.hairline);
  // The glyph's square is 0.52 of the radius on each side of the centre, 16.64 across for a radius
  // of 16.
  const double half = 0.52 * kRadius;
  ui::Icon::draw_in(painter, icon, {centre.x - half, centre.y - half, 2 * half, 2 * half}, ui::Color{1, 1, 1, 1}, 1.9);
  canvas.controls.touch({centre.x - kRadius, centre.y - kRadius, 2 * kRadius, 2 * kRadius}, std::move(command));
}

// Only a few controls get a tooltip: the settings button, leaving settings, the shutter, the
// facing switch and the grid setting; its text is the label of the topmost control under the
// pointer.
void paint_hover_tooltip(Canvas& canvas, ui::Point pointer) {
  const ui::Control* control = canvas.controls.list().topmost_at(pointer);
  if (!control) return;
  const CameraCommand& command = canvas.controls.command_of(*control);
  const auto* show = std::get_if<command::ShowScreen>(&command);
  const auto* setting = std::get_if<command::SetSetting>(&command);
  const bool has_tooltip =
      (show && show->screen == CameraScreen::Settings) || std::holds_alternative<command::LeaveSettings>(command) ||
      std::holds_alternative<command::Shutter>(command) || std::holds_alternative<command::SwitchFacing>(command) ||
      (setting && setting->key == SettingKey::Grid);
  if (!has_tooltip) return;
  ui::Painter& painter = canvas.painter;
  const ui::TextStyle style{.size = 11.5, .color = {1, 1, 1, 1}, .align = ui::TextAlign::Center};
  // The tip is the label's width plus 22, capped at 260; a longer label is elided to 12 less than
  // the tip's width.
  const double width = std::min(painter.text().measure(control->label, style).width + 22, 260.0);
  constexpr double kHeight = 30;
  const ui::Rect area = canvas.content;
  // The tip starts 14 right of and 18 below the pointer, keeping an 8 margin inside the content.
  double x = pointer.x + 14;
  double y = pointer.y + 18;
  if (x + width > area.right() - 8) x = area.right() - 8 - width;
  // When it would pass the bottom, it moves above the pointer instead: 38 up, so its 30-high box
  // ends 8 above the pointer.
  if (y + kHeight > area.bottom() - 8) y = pointer.y - 38;
  // These clamps run last, so on a window too small for the tip the left and top margins win over
  // the right and bottom ones.
  x = std::max(x, area.x + 8);
  y = std::max(y, area.y + 8);
  const ui::Rect tip{x, y, width, kHeight};
  painter.fill_round(tip, 9, painter.theme().colors.surface.scale_alpha(0.94));
  painter.stroke_round(tip, 9, 1, painter.theme().colors.hairline);
  painter.text().draw_text_in(painter, painter.text().elide_to_width(control->label, style, width - 12), tip, style);
}

void paint_status_toast(Canvas& canvas, CameraScreen screen, std::string_view text, ui::toast::Tone tone) {
  ui::Rect area = canvas.content;
  // Kept clear of the controls along the bottom of each screen.
  const double inset = screen == CameraScreen::Camera || screen == CameraScreen::Scanner ? 64
                       : screen == CameraScreen::Documents                               ? 130
                                                                                         : 0;
  // Without the clamp, content shorter than the inset (for example 100 high on Documents) would
  // give the toast a negative height.
  area.h = std::max(area.h - inset, 0.0);
  ui::toast::paint_transient(canvas.painter, area, text, tone);
}

}  // namespace camera
