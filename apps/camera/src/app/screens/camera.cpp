// The Camera screen: the full-bleed viewfinder, its overlays and the capture controls, or the
// camera-state card when no camera works.

#include <algorithm>
#include <cmath>
#include <string>

#include "apps/camera/src/app/screens/screens.hpp"
#include "runtime/ui/paint/format.hpp"
#include "runtime/ui/paint/icon.hpp"
#include "runtime/ui/paint/text.hpp"
#include "runtime/ui/widgets/widgets.hpp"

namespace camera {
namespace {

constexpr ui::Color kWhite{1, 1, 1, 1};
// This radius also places the mode switch and the facing label relative to the shutter centre.
constexpr double kShutterRadius = 34;

// The card in place of the viewfinder: what is wrong, what helps, and the buttons that help.
// The card is centred in the part of the area above `room_bottom`, where the mode switch begins.
void paint_camera_state_card(Canvas& canvas, const CameraScreenView& view, double room_bottom) {
  const CameraState state = view.camera_state;
  ui::Painter& painter = canvas.painter;
  const ui::Theme& theme = painter.theme();
  const ui::Rect area = canvas.content;
  struct Texts {
    std::string_view title;
    std::string_view body;
  };
  // Every state other than AccessRefused and Failed gets the no-camera text. The card is painted
  // only when the state is not Ready.
  const Texts texts =
      state == CameraState::AccessRefused
          ? Texts{"Camera access needed", "Allow camera access in system settings, then try again"}
      : state == CameraState::Failed
          ? Texts{"Camera unavailable", "The connected camera could not be started. Try another camera or reconnect it"}
          : Texts{"No camera connected", "Connect a camera to start the viewfinder"};
  painter.fill_rect(area, theme.colors.surface);
  // If room_bottom lies above the area's top, room is 0 and the card takes its minimum height.
  const double room = std::max(room_bottom - area.y, 0.0);
  // For a content width of 800: 752 clamps to 360. For a width of 200: 152 clamps up to 240, wider
  // than the area.
  const double w = std::clamp(area.w - 48, 240.0, 360.0);
  const double h = std::clamp(room - 32, 140.0, 288.0);
  // When room is smaller than the card, the card starts at the area's top and runs below
  // room_bottom.
  const ui::Rect card{area.x + (area.w - w) / 2, area.y + std::max((room - h) / 2, 0.0), w, h};
  painter.fill_round(card, 22, theme.colors.panel.scale_alpha(0.55));
  painter.stroke_round(card, 22, 1, theme.colors.hairline);

  const ui::Color dim{1, 1, 1, 0.5};
  const ui::Rect icon{card.center().x - 24, card.y + 56 - 24, 48, 48};
  ui::Icon::draw_in(painter, "camera", icon, dim, 2.0);
  // The diagonal line across the camera icon marks it as crossed out.
  painter.line({icon.x + 3, icon.y + 3}, {icon.right() - 3, icon.bottom() - 3}, 2.2, dim, ui::LineCap::Round);

  ui::TextRenderer& text = painter.text();
  const ui::TextStyle title{.size = 16, .color = {1, 1, 1, 0.92}, .align = ui::TextAlign::Center};
  const ui::TextStyle body{.size = 12.5, .color = {1, 1, 1, 0.55}, .align = ui::TextAlign::Center};
  // Each line is elided to 24 less than the card's width and centred in a band 24 high around
  // centre_y.
  const auto centred_at = [&](std::string_view line, const ui::TextStyle& style, double centre_y) {
    const std::string fitted = text.elide_to_width(line, style, card.w - 24);
    text.draw_text_in(painter, fitted, {card.x, centre_y - 12, card.w, 24}, style);
  };
  centred_at(texts.title, title, card.y + 116);
  centred_at(texts.body, body, card.y + 140);

  struct CardButton {
    std::string_view label;
    CameraCommand command;
    bool accent;
  };
  // Privacy settings comes first and only when access was refused, Refresh is always present, and
  // Choose camera appears only with two or more cameras.
  std::vector<CardButton> buttons;
  if (state == CameraState::AccessRefused) {
    buttons.push_back({"Open privacy settings", command::OpenPrivacySettings{}, true});
  }
  buttons.push_back({"Refresh", command::RefreshCameras{}, true});
  if (view.cameras.size() >= 2) buttons.push_back({"Choose camera", command::ChooseCamera{}, false});
  const auto n = static_cast<double>(buttons.size());
  // The 28 is 14 of margin on each side, and 8 separates buttons. On a card 360 wide with three
  // buttons: (360 − 28 − 16) / 3 ≈ 105.3. The width never drops below 44.
  const double button_w = std::max((card.w - 28 - 8 * (n - 1)) / n, 44.0);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const ui::Rect r{card.x + 14 + static_cast<double>(i) * (button_w + 8), card.bottom() - 52, button_w, 38};
    const ui::Color fill = buttons[i].accent ? theme.colors.accent : theme.colors.raised.scale_alpha(0.92);
    painter.fill_round(r, 12, fill);
    painter.stroke_round(r, 12, 1, ui::surface::edge_on(theme, fill));
    std::string_view label = buttons[i].label;
    // With two buttons on a 360 card each is 162 wide and keeps the full label. With three, 105.3
    // is under 142 and the short label is used.
    if (std::holds_alternative<command::OpenPrivacySettings>(buttons[i].command) && r.w < 142) {
      label = "Privacy settings";
    }
    const ui::TextStyle style{.size = 11.5, .color = kWhite, .align = ui::TextAlign::Center};
    text.draw_text_in(painter, text.elide_to_width(label, style, r.w - 8), r, style);
    canvas.controls.touch(r, buttons[i].command);
  }

  if (view.chooser_open && view.cameras.size() >= 2) {
    // The chooser hangs 10 below the card, with 8 of padding above and below and 38 for each
    // camera row.
    const ui::Rect panel{card.x + 14, card.bottom() + 10, card.w - 28,
                         16 + 38 * static_cast<double>(view.cameras.size())};
    painter.fill_round(panel, 14, ui::chrome::shell::panel_ground(theme));
    painter.stroke_round(panel, 14, 1, ui::chrome::shell::panel_border(theme));
    for (std::size_t i = 0; i < view.cameras.size(); ++i) {
      const ui::Rect row{panel.x + 8, panel.y + 8 + 38 * static_cast<double>(i), panel.w - 16, 38};
      // Only the row whose name equals the selected camera is highlighted; tapping any row selects
      // that camera.
      if (view.selected_camera == view.cameras[i]) painter.fill_round(row, 10, theme.colors.accent);
      const ui::TextStyle style{.size = 12, .color = kWhite, .align = ui::TextAlign::Center};
      text.draw_text_in(painter, text.elide_to_width(view.cameras[i], style, row.w - 16), row, style);
      canvas.controls.touch(row, command::SelectCamera{view.cameras[i]});
    }
  }
}

// The live picture (or the sample scene of the in-memory application).
void paint_picture(ui::Painter& painter, ui::Rect area, const CameraScreenView& view, ViewfinderCache& cache) {
  if (view.feed == PictureFeed::Cameras) {
    paint_live_frame(painter, area, view.latest_frame, view.frame_number, cache);
    return;
  }
  // The cache key truncates the area to whole pixels and includes the facing's scene offset.
  const ViewfinderCache::Sample wanted{static_cast<std::uint32_t>(area.w), static_cast<std::uint32_t>(area.h),
                                       sample_scene_offset(view.facing)};
  // The sample scene is regenerated only when its size or facing changes, not on every repaint.
  if (cache.sample != wanted) {
    const Frame frame = sample_frame(wanted.scene, wanted.width, wanted.height);
    cache.sample_image = ui::Image::from_rgba(frame.pixels, wanted.width, wanted.height);
    cache.sample = wanted;
  }
  painter.draw_image(cache.sample_image, area);
}

void paint_guides(ui::Painter& painter, ui::Rect area, const CameraSettings& settings) {
  if (settings.grid) {
    const ui::Color line{1, 1, 1, 0.22};
    // Two lines in each direction, at one and two thirds, divide the area into nine parts.
    for (int i = 1; i <= 2; ++i) {
      const double x = area.x + i * area.w / 3;
      const double y = area.y + i * area.h / 3;
      painter.line({x, area.y}, {x, area.bottom()}, 1.0, line);
      painter.line({area.x, y}, {area.right(), y}, 1.0, line);
    }
  }
  if (settings.level) {
    const ui::Point c = area.center();
    const ui::Color highlight = painter.theme().colors.highlight;
    // The level line is 120 long and centred; the white ticks on both sides leave a gap of 10 to
    // it.
    painter.line({c.x - 60, c.y}, {c.x + 60, c.y}, 2.0, highlight.scale_alpha(0.9));
    const ui::Color tick{1, 1, 1, 0.55};
    painter.line({c.x - 92, c.y}, {c.x - 70, c.y}, 2.0, tick);
    painter.line({c.x + 70, c.y}, {c.x + 92, c.y}, 2.0, tick);
  }
  // Shading keeps overlay text readable on bright scenes.
  const ui::GradientStop top_band[] = {{0.0, ui::Color{0, 0, 0, 0.42}}, {1.0, ui::Color{0, 0, 0, 0}}};
  // The top band is 104 high and fades from 42% black to clear. The bottom band is 200 high and
  // darkens towards 60% black, behind the capture controls.
  painter.fill_linear_gradient({area.x, area.y, area.w, 104}, {area.x, area.y}, {area.x, area.y + 104}, top_band);
  const ui::GradientStop bottom_band[] = {{0.0, ui::Color{0, 0, 0, 0}}, {1.0, ui::Color{0, 0, 0, 0.6}}};
  const double band_top = area.bottom() - 200;
  painter.fill_linear_gradient({area.x, band_top, area.w, 200}, {area.x, band_top}, {area.x, area.bottom()},
                               bottom_band);
}

// One status chip; returns its right edge.
double paint_chip(Canvas& canvas, double x, double y, std::string_view text, std::string_view icon, bool active,
                  CameraCommand command) {
  ui::Painter& painter = canvas.painter;
  constexpr double kHeight = 30;
  const ui::TextStyle style{
      .size = 12.5, .weight = ui::FontWeight::SemiBold, .color = active ? ui::Color{0.08, 0.08, 0.1, 1} : kWhite};
  const double text_w = text.empty() ? 0 : painter.text().measure(text, style).width;
  const double icon_w = icon.empty() ? 0 : 16;
  const double gap = !text.empty() && !icon.empty() ? 6 : 0;
  // The width adds 12 of padding on each side. An icon-only chip is 24 + 16 = 40 wide, and a chip
  // with both icon and text also adds the 6 gap.
  const double width = 24 + icon_w + gap + text_w;
  const ui::Rect chip{x, y, width, kHeight};
  if (active) {
    painter.fill_round(chip, kHeight / 2, ui::Color{1, 1, 1, 0.92});
  } else {
    painter.fill_round(chip, kHeight / 2, ui::Color{0, 0, 0, 0.42});
    painter.stroke_round(chip, kHeight / 2, 1, ui::Color{1, 1, 1, 0.22});
  }
  double cursor = chip.x + 12;
  if (!icon.empty()) {
    ui::Icon::draw_in(painter, icon, {cursor, chip.center().y - 8, 16, 16}, style.color, 1.8);
    cursor += icon_w + gap;
  }
  // One extra unit of width keeps the measured text from being cut at its last glyph.
  if (!text.empty()) painter.text().draw_text_in(painter, text, {cursor, chip.y, text_w + 1, kHeight}, style);
  // A tap anywhere on the chip issues its command.
  canvas.controls.touch(chip, std::move(command));
  return chip.right();
}

void paint_chips(Canvas& canvas, ui::Rect area, const CameraSettings& settings) {
  // HDR and grid chips appear only when the area is at least 420 wide and the theme scale is below
  // 1.5.
  const bool roomy = area.w >= 420 && canvas.painter.theme().scale < 1.5;
  const double y = area.y + 16;
  double x = area.x + 16;
  // Each chip's command is the next value of its setting, so repeated taps cycle through the
  // values. Each returned right edge plus 8 is where the next chip starts.
  x = paint_chip(canvas, x, y, label(settings.resolution), "", false, next_setting(SettingKey::Resolution, settings)) +
      8;
  if (roomy) x = paint_chip(canvas, x, y, "HDR", "", settings.hdr, next_setting(SettingKey::Hdr, settings)) + 8;
  x = paint_chip(canvas, x, y, settings.timer == SelfTimer::Off ? "Timer" : label(settings.timer), "timer",
                 settings.timer != SelfTimer::Off, next_setting(SettingKey::Timer, settings)) +
      8;
  if (roomy) paint_chip(canvas, x, y, "", "grid", settings.grid, next_setting(SettingKey::Grid, settings));
}

// A pill centred at the top with a dot and a line of text.
ui::Rect paint_top_pill(ui::Painter& painter, ui::Rect area, double top, double height, std::string_view text,
                        double extra_width, double radius, ui::Color fill, ui::Color outline, ui::Color dot) {
  const ui::TextStyle style{.size = 12.5, .color = kWhite};
  // extra_width makes room for the dot, the padding and anything drawn after the text.
  const double width = painter.text().measure(text, style).width + extra_width;
  const ui::Rect pill{area.x + (area.w - width) / 2, top, width, height};
  painter.fill_round(pill, radius, fill);
  painter.stroke_round(pill, radius, 1, outline);
  // The dot sits 17 from the pill's left edge and the text starts at 29, clear of it.
  painter.fill_circle({pill.x + 17, pill.center().y}, 5, dot);
  painter.text().draw_text_in(painter, text, {pill.x + 29, pill.y, pill.w - 29, pill.h}, style);
  return pill;
}

void paint_shutter(Canvas& canvas, ui::Point centre, const CameraScreenView& view, bool available) {
  ui::Painter& painter = canvas.painter;
  const ui::Color recording = painter.theme().colors.recording;
  // A value in recording_seconds is what marks a recording in progress.
  const bool recording_now = view.recording_seconds.has_value();
  const double dim = available ? 1.0 : 0.4;
  if (recording_now) {
    painter.stroke_circle(centre, kShutterRadius, 4.5, recording);
    // The stop square is drawn only in video mode; a recording in photo mode shows just the red
    // ring.
    if (view.mode == CameraMode::Video) painter.fill_round({centre.x - 14, centre.y - 14, 28, 28}, 5, recording);
  } else {
    painter.stroke_circle(centre, kShutterRadius, 4.5, ui::Color{1, 1, 1, available ? 0.95 : 0.4});
    if (view.mode == CameraMode::Photo) {
      painter.fill_circle(centre, 26, ui::Color{1, 1, 1, dim});
    } else {
      painter.fill_circle(centre, 24, recording.scale_alpha(dim));
    }
  }
  // The 68-wide hit square equals the ring's diameter, twice kShutterRadius.
  canvas.controls.exact({centre.x - 34, centre.y - 34, 68, 68}, command::Shutter{});
}

void paint_capture_controls(Canvas& canvas, ui::Rect area, const CameraScreenView& view) {
  ui::Painter& painter = canvas.painter;
  // The shutter centre sits 64 above the bottom. The thumbnail and the lens button share its
  // height.
  const ui::Point shutter{area.center().x, area.bottom() - 64};
  paint_shutter(canvas, shutter, view, view.camera_usable);

  if (view.recent_capture_kind) {
    const ui::Rect square{area.x + 16, shutter.y - 30, 60, 60};
    {
      // The clip guard ends with this block, so the outline stroked below is not clipped.
      auto clip = painter.clip_round(square, 14);
      if (view.capture_thumbnail) {
        painter.draw_image(*view.capture_thumbnail, square, ui::ImageFit::Cover);
      } else {
        painter.fill_rect(square, painter.theme().colors.raised);
      }
    }
    painter.stroke_round(square, 14, 1.5, ui::Color{1, 1, 1, 0.65});
    canvas.controls.exact(square, command::OpenRecentCapture{});
    if (canvas.content.w >= 520 && painter.theme().scale < 1.5) {
      const std::string text =
          std::string("Open in ") + (*view.recent_capture_kind == CameraMode::Video ? "Video Player" : "Photos");
      const ui::TextStyle style{.size = 11.5, .color = kWhite, .align = ui::TextAlign::Center};
      // The label pill is never wider than 154; elision fits longer text.
      const double width = std::min(painter.text().measure(text, style).width + 28, 154.0);
      const ui::Rect pill{square.right() + 8, shutter.y - 16, width, 32};
      // The pill is drawn only if it ends at least 42 left of the shutter centre, 8 beyond the
      // ring's radius of 34.
      if (pill.right() <= shutter.x - 42) {
        painter.fill_round(pill, 16, ui::Color{1, 1, 1, 0.2});
        painter.text().draw_text_in(painter, painter.text().elide_to_width(text, style, pill.w - 12), pill, style);
        canvas.controls.touch(pill, command::OpenRecentCapture{});
      }
    }
  }

  const ui::Point lens{area.right() - 42, shutter.y};
  painter.fill_circle(lens, 26, painter.theme().colors.surface.scale_alpha(0.5));
  painter.stroke_circle(lens, 25.5, 1, painter.theme().colors.hairline);
  ui::Icon::draw_in(painter, "switch", {lens.x - 13, lens.y - 13, 26, 26}, kWhite, 2.0);
  const ui::TextStyle facing{.size = 10, .color = {1, 1, 1, 0.78}, .align = ui::TextAlign::Center};
  // The facing label is centred under the lens button, level with the bottom of the shutter ring.
  painter.text().draw_text_in(painter, label(view.facing), {lens.x - 40, shutter.y + kShutterRadius - 2, 80, 16},
                              facing);
  canvas.controls.exact({lens.x - 26, lens.y - 26, 52, 52}, command::SwitchFacing{});
}

}  // namespace

void paint_live_frame(ui::Painter& painter, ui::Rect area, const std::shared_ptr<const Frame>& frame,
                      std::uint64_t frame_number, ViewfinderCache& cache) {
  if (!frame) {
    // A camera that is still opening: dark until its first frame.
    painter.fill_rect(area, ui::Color{0, 0, 0, 1});
    return;
  }
  // A frame becomes a paintable image once, however often the screen repaints.
  if (cache.frame_number != frame_number) {
    cache.frame_image = ui::Image::from_rgba(frame->pixels, frame->width, frame->height);
    cache.frame_number = frame_number;
  }
  // Filled without distortion: a frame of another shape than the area loses its overflow.
  painter.draw_image(cache.frame_image, area, ui::ImageFit::Cover);
}

// Every mode other than Video maps to the first segment.
int mode_switch_segment(CameraMode mode) { return mode == CameraMode::Video ? 1 : 0; }

void paint_camera_screen(Canvas& canvas, const CameraScreenView& view, ViewfinderCache& cache) {
  ui::Painter& painter = canvas.painter;
  const ui::Rect area = canvas.content;
  // An empty content area paints nothing and registers no controls.
  if (area.empty()) return;
  const bool no_camera = view.camera_state != CameraState::Ready;
  // The mode switch stands just above the shutter; without a camera there is no shutter, and
  // it sits at the bottom as on the other screens, the card in the room above it.
  const double shutter_y = area.bottom() - 64;
  // With a camera the switch bottom is 64 + 34 + 12 = 110 above the area's bottom, clear of the
  // shutter ring.
  const double switch_bottom = no_camera ? area.bottom() - kModeSwitchInset : shutter_y - kShutterRadius - 12;
  if (no_camera) {
    // The card's room ends 12 above the top of the mode switch.
    paint_camera_state_card(canvas, view, switch_bottom - kModeSwitchHeight - 12);
  } else {
    paint_picture(painter, area, view, cache);
    paint_guides(painter, area, view.settings);
    paint_chips(canvas, area, view.settings);
    if (view.recording_seconds) {
      const ui::Color recording = painter.theme().colors.recording;
      // With sound, a microphone follows the time.
      const double mic = view.recording_sound ? 20 : 0;
      const ui::Rect pill =
          paint_top_pill(painter, area, area.y + 16, 28, "REC  " + ui::format::timecode(*view.recording_seconds),
                         46 + mic, 14, ui::Color{0, 0, 0, 0.55}, recording.scale_alpha(0.55), recording);
      if (view.recording_sound) ui::Icon::draw(painter, "mic", {pill.right() - 22, pill.center().y}, 15, kWhite);
    }
    if (view.countdown_seconds) {
      const ui::Color accent = painter.theme().colors.accent;
      // The countdown pill sits slightly lower and taller than the recording pill; both are
      // centred at the top.
      paint_top_pill(painter, area, area.y + 18, 32,
                     std::to_string(*view.countdown_seconds) + "  \u00B7  Tap shutter to cancel", 38, 16,
                     painter.theme().colors.surface.scale_alpha(0.72), accent.scale_alpha(0.7), accent);
    }
    paint_capture_controls(canvas, area, view);
  }
  // Photos and Settings stay within reach whether or not a camera works.
  paint_icon_button(canvas, {area.right() - 74, area.y + 35}, "image", command::OpenPhotos{});
  paint_icon_button(canvas, {area.right() - 32, area.y + 35}, "settings", command::ShowScreen{CameraScreen::Settings});
  // The mode switch is hidden while recording, so a recording cannot switch mode from here.
  if (!view.recording_seconds) paint_mode_switch(canvas, area.center().x, switch_bottom, mode_switch_segment(view.mode));
}

}  // namespace camera
