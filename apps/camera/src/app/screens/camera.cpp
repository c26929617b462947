#include <algorithm>
#include <string>

#include "apps/camera/src/app/screens/screens.hpp"
#include "runtime/ui/format.hpp"
#include "runtime/ui/icon.hpp"
#include "runtime/ui/text.hpp"
#include "runtime/ui/widgets.hpp"

namespace camera {
namespace {

// In place of the viewfinder when no camera works: what is wrong and what helps.
void paint_camera_state_card(ui::Painter& painter, ui::Rect area, CameraState state) {
  const ui::Theme& theme = painter.theme();
  struct Texts {
    std::string_view title;
    std::string_view body;
  };
  const Texts texts =
      state == CameraState::AccessRefused
          ? Texts{"Camera access needed", "Allow camera access in system settings, then try again"}
      : state == CameraState::Failed
          ? Texts{"Camera unavailable", "The connected camera could not be started. Try another camera or reconnect it"}
          : Texts{"No camera connected", "Connect a camera to start the viewfinder"};
  painter.fill_rect(area, theme.colors.surface);
  const double w = std::clamp(area.w - 48, 240.0, 360.0);
  const double h = std::clamp(area.h - 32, 140.0, 288.0);
  const ui::Rect card{area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
  painter.fill_round(card, 22, theme.colors.panel.scale_alpha(0.55));
  painter.stroke_round(card, 22, 1, theme.colors.hairline);

  const ui::Color dim{1, 1, 1, 0.5};
  const ui::Rect icon{card.center().x - 24, card.y + 56 - 24, 48, 48};
  ui::Icon::draw_in(painter, "camera", icon, dim, 2.0);
  painter.line({icon.x + 3, icon.y + 3}, {icon.right() - 3, icon.bottom() - 3}, 2.2, dim, ui::LineCap::Round);

  ui::TextRenderer& text = painter.text();
  const ui::TextStyle title{.size = 16, .color = {1, 1, 1, 0.92}, .align = ui::TextAlign::Center};
  const ui::TextStyle body{.size = 12.5, .color = {1, 1, 1, 0.55}, .align = ui::TextAlign::Center};
  const auto centred_at = [&](std::string_view line, const ui::TextStyle& style, double centre_y) {
    const std::string fitted = text.elide_to_width(line, style, card.w - 24);
    text.draw_text_in(painter, fitted, {card.x, centre_y - 12, card.w, 24}, style);
  };
  centred_at(texts.title, title, card.y + 116);
  centred_at(texts.body, body, card.y + 140);
}

// The live picture (or the sample scene of the in-memory application) under its shading.
void paint_viewfinder(ui::Painter& painter, ui::Rect area, const CameraScreenView& view, ViewfinderCache& cache) {
  if (area.empty()) return;
  if (view.camera_state != CameraState::Ready) {
    paint_camera_state_card(painter, area, view.camera_state);
    return;
  }
  if (view.disk_backed) {
    if (!view.latest_frame) {
      // Nothing to show yet: no camera at all, or one that is still starting.
      if (!view.camera_wanted) {
        paint_camera_state_card(painter, area, CameraState::NoCamera);
        return;
      }
      painter.fill_rect(area, ui::Color{0, 0, 0, 1});
    } else {
      // A frame becomes a paintable image once, however often the screen repaints.
      if (cache.frame_number != view.frame_number) {
        const Frame& frame = *view.latest_frame;
        cache.frame_image = ui::Image::from_rgba(frame.pixels, frame.width, frame.height);
        cache.frame_number = view.frame_number;
      }
      painter.draw_image(cache.frame_image, area);
    }
  } else {
    const ViewfinderCache::Sample wanted{static_cast<std::uint32_t>(area.w), static_cast<std::uint32_t>(area.h),
                                         sample_scene_offset(view.facing)};
    if (cache.sample != wanted) {
      const Frame frame = sample_frame(wanted.scene, wanted.width, wanted.height);
      cache.sample_image = ui::Image::from_rgba(frame.pixels, wanted.width, wanted.height);
      cache.sample = wanted;
    }
    painter.draw_image(cache.sample_image, area);
  }

  // Shading keeps overlay text readable on bright scenes.
  const ui::GradientStop top_band[] = {{0.0, ui::Color{0, 0, 0, 0.42}}, {1.0, ui::Color{0, 0, 0, 0}}};
  painter.fill_linear_gradient({area.x, area.y, area.w, 104}, {area.x, area.y}, {area.x, area.y + 104}, top_band);
  const ui::GradientStop bottom_band[] = {{0.0, ui::Color{0, 0, 0, 0}}, {1.0, ui::Color{0, 0, 0, 0.6}}};
  const double band_top = area.bottom() - 200;
  painter.fill_linear_gradient({area.x, band_top, area.w, 200}, {area.x, band_top}, {area.x, area.bottom()},
                               bottom_band);
}

void paint_recording_indicator(ui::Painter& painter, ui::Rect area, std::int64_t elapsed_seconds) {
  const ui::Color recording = painter.theme().colors.recording;
  const std::string text = "REC  " + ui::format::timecode(std::max<std::int64_t>(0, elapsed_seconds));
  const ui::TextStyle style{.size = 12.5, .color = {1, 1, 1, 1}};
  const double width = painter.text().measure(text, style).width + 46;
  const ui::Rect pill{area.x + (area.w - width) / 2, area.y + 16, width, 28};
  painter.fill_round(pill, 14, ui::Color{0, 0, 0, 0.55});
  painter.stroke_round(pill, 14, 1, recording.scale_alpha(0.55));
  painter.fill_circle({pill.x + 17, pill.center().y}, 5, recording);
  painter.text().draw_text_in(painter, text, {pill.x + 29, pill.y, pill.w - 29, pill.h}, style);
}

// The latest capture's thumbnail beside the shutter line, or a plain square until it arrives.
void paint_latest_capture(ui::Painter& painter, ui::Rect area, const ui::Image* picture) {
  const ui::Rect square{area.x + 16, area.bottom() - 64 - 30, 60, 60};
  {
    auto clip = painter.clip_round(square, 14);
    if (picture) {
      painter.draw_image(*picture, square, ui::ImageFit::Cover);
    } else {
      painter.fill_rect(square, painter.theme().colors.raised);
    }
  }
  painter.stroke_round(square, 14, 1.5, ui::Color{1, 1, 1, 0.65});
}

}  // namespace

void paint_camera_screen(ui::Painter& painter, ui::Rect area, const CameraScreenView& view, ViewfinderCache& cache) {
  paint_viewfinder(painter, area, view, cache);
  if (view.recording_seconds) paint_recording_indicator(painter, area, *view.recording_seconds);
  if (view.camera_state == CameraState::Ready && view.has_recent_capture) {
    paint_latest_capture(painter, area, view.capture_thumbnail);
  }
}

}  // namespace camera
