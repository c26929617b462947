#include "apps/camera/src/app/camera_app.hpp"

#include <algorithm>
#include <iostream>

#include "apps/camera/src/app/environment.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/state/clock.hpp"
#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/history.hpp"
#include "runtime/ui/format.hpp"
#include "runtime/ui/icon.hpp"
#include "runtime/ui/text.hpp"
#include "runtime/ui/widgets.hpp"

namespace camera {

namespace {

// The disk-backed application registers its photos in the blob store; without one, saves
// fail with the verification error instead of leaving unregistered files.
std::optional<blobs::Store> open_blob_store(bool disk_backed) {
  if (!disk_backed) return std::nullopt;
  auto store = blobs::Store::open_default(kDataFolder);
  if (!store) {
    std::cerr << "camera: captures cannot be shared this session: " << store.error() << "\n";
    return std::nullopt;
  }
  return std::move(*store);
}

}  // namespace

CameraApp::CameraApp(std::optional<std::filesystem::path> library_dir, std::unique_ptr<DocumentSession> session,
                     std::optional<CameraWorker> worker)
    : library_dir_(std::move(library_dir)),
      session_(session ? std::move(session) : DocumentSession::in_memory()),
      worker_(worker ? std::move(*worker) : CameraWorker::start(open_blob_store(library_dir_.has_value()))) {}

CameraApp::~CameraApp() = default;

namespace {

// Replaces a mirrored value and asks for a repaint only when it changed.
template <typename T>
void update(T& field, T value, bool& repaint) {
  if (field != value) {
    field = std::move(value);
    repaint = true;
  }
}

}  // namespace

void CameraApp::tick() {
  if (!first_tick_done_) {
    first_tick_done_ = true;
    if (auto initialised = ensure_initialised(session_->document()); !initialised) {
      status_ = "Couldn't save change: " + initialised.error();
      repaint_ = true;
    }
  }
  expire_countdown();
  collect_photo_results();
  collect_recording_results();
  collect_thumbnail_results();
  // The CAMERA_ variables are read on every tick, so a shot's options and a caller's
  // environment steer a windowed run the same way; unset or unparsable values change nothing.
  if (const auto text = environment("CAMERA_SCREEN")) {
    if (const auto screen = parse_screen(*text)) update(screen_, *screen, repaint_);
  }

  // The document is the authority: mode, facing, settings and history are re-read every
  // tick, so changes other programs merge into it show up without a restart.
  const persist::Document& document = session_->document();
  // The mode stays put while a recording runs, except for the shots' own override below.
  CameraMode mode = capture_mode_;
  if (!recording_start_) {
    mode = read_mode(document);
    if (const auto text = environment("CAMERA_MODE")) mode = parse_mode(*text).value_or(mode);
  }
  update(facing_, read_facing(document), repaint_);
  update(settings_, read_settings(document), repaint_);
  update(scan_history_, read_scan_history(document), repaint_);
  update(recent_capture_, read_recent_capture(document), repaint_);
  if (!library_dir_) {
    if (const auto text = environment("CAMERA_SHOT_MODE"))
      mode = *text == "video" ? CameraMode::Video : CameraMode::Photo;
  }
  update(capture_mode_, mode, repaint_);
  if (!library_dir_) apply_sample_state();
  manage_camera();
  refresh_capture_thumbnail();
  if (!library_dir_ && recording_start_) {
    // The in-memory application records small sample scenes, one per tick.
    const auto scene = static_cast<std::uint8_t>(frame_counter_ % 4 + sample_scene_offset(facing_));
    accept_frame(sample_frame(scene, 480, 270));
  }

  if (const auto text = environment("CAMERA_SCROLL")) {
    if (const auto scroll = parse_scroll(*text)) update(scroll_offset_, *scroll, repaint_);
  }
  if (const auto text = environment("CAMERA_SHOT_HOVER")) {
    if (const auto point = parse_hover(*text)) update(hover_, *point, repaint_);
  }
}

bool CameraApp::handle_event(const ui::Event& event) {
  switch (event.kind) {
    case ui::Event::Kind::PointerMove: hover_ = event.position; return false;
    case ui::Event::Kind::PointerLeave: hover_ = {-1000, -1000}; return false;
    case ui::Event::Kind::KeyPress:
      // The space bar is the shutter, as on other desktop cameras; Escape leaves Settings.
      if (event.key == ui::Key::Space && screen_ == CameraScreen::Camera) {
        handle_command(command::Shutter{});
        return true;
      }
      if (event.key == ui::Key::Escape && screen_ == CameraScreen::Settings) {
        handle_command(command::LeaveSettings{});
        return true;
      }
      return false;
    default: return false;
  }
}

void CameraApp::set_active(std::uint8_t active) {
  active_ = active;
  repaint_ = true;
}

void CameraApp::damage(std::vector<ui::Rect>& rects) const {
  if (repaint_) rects.push_back(content_rect());
}

void CameraApp::paint(ui::Painter& painter) {
  const ui::Rect content = content_rect();
  if (screen_ == CameraScreen::Camera) {
    paint_viewfinder(painter, content);
  } else {
    painter.fill_rect(content, ui::chrome::shell::panel_ground(painter.theme()));
    paint_screen_header(painter, content);
  }
  if (screen_ == CameraScreen::Camera && recording_start_) paint_recording_indicator(painter, content);
  if (screen_ == CameraScreen::Camera && camera_state_ == CameraState::Ready) paint_latest_capture(painter, content);
  if (status_) ui::toast::paint_transient(painter, content, *status_);
}

// The latest capture's thumbnail beside the shutter line, or a plain square until it arrives.
void CameraApp::paint_latest_capture(ui::Painter& painter, ui::Rect area) {
  if (!recent_capture_) return;
  const ui::Rect square{area.x + 16, area.bottom() - 64 - 30, 60, 60};
  const ui::Image* picture = capture_thumbnail();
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

void CameraApp::paint_recording_indicator(ui::Painter& painter, ui::Rect area) {
  const ui::Color recording = painter.theme().colors.recording;
  const std::string text =
      "REC  " + ui::format::timecode(std::max<std::int64_t>(0, record_clock() - *recording_start_));
  const ui::TextStyle style{.size = 12.5, .color = {1, 1, 1, 1}};
  const double width = painter.text().measure(text, style).width + 46;
  const ui::Rect pill{area.x + (area.w - width) / 2, area.y + 16, width, 28};
  painter.fill_round(pill, 14, ui::Color{0, 0, 0, 0.55});
  painter.stroke_round(pill, 14, 1, recording.scale_alpha(0.55));
  painter.fill_circle({pill.x + 17, pill.center().y}, 5, recording);
  painter.text().draw_text_in(painter, text, {pill.x + 29, pill.y, pill.w - 29, pill.h}, style);
}

void CameraApp::paint_viewfinder(ui::Painter& painter, ui::Rect area) {
  if (area.empty()) return;
  if (camera_state_ != CameraState::Ready) {
    paint_camera_state_card(painter, area, camera_state_);
    return;
  }
  if (library_dir_) {
    if (!latest_frame_) {
      // Nothing to show yet: no camera at all, or one that is still starting.
      if (!last_attempt_) {
        paint_camera_state_card(painter, area, CameraState::NoCamera);
        return;
      }
      painter.fill_rect(area, ui::Color{0, 0, 0, 1});
    } else {
      // A frame becomes a paintable image once, however often the screen repaints.
      if (!viewfinder_image_ || viewfinder_image_->frame_number != frame_counter_) {
        viewfinder_image_ = ViewfinderImage{
            frame_counter_, ui::Image::from_rgba(latest_frame_->pixels, latest_frame_->width, latest_frame_->height)};
      }
      painter.draw_image(viewfinder_image_->image, area);
    }
  } else {
    const auto width = static_cast<std::uint32_t>(area.w);
    const auto height = static_cast<std::uint32_t>(area.h);
    const std::uint8_t scene = sample_scene_offset(facing_);
    if (!sample_image_ || sample_image_->width != width || sample_image_->height != height ||
        sample_image_->scene != scene) {
      const Frame frame = sample_frame(scene, width, height);
      sample_image_ = SampleImage{width, height, scene, ui::Image::from_rgba(frame.pixels, width, height)};
    }
    painter.draw_image(sample_image_->image, area);
  }

  // Shading keeps overlay text readable on bright scenes.
  const ui::GradientStop top_band[] = {{0.0, ui::Color{0, 0, 0, 0.42}}, {1.0, ui::Color{0, 0, 0, 0}}};
  painter.fill_linear_gradient({area.x, area.y, area.w, 104}, {area.x, area.y}, {area.x, area.y + 104}, top_band);
  const ui::GradientStop bottom_band[] = {{0.0, ui::Color{0, 0, 0, 0}}, {1.0, ui::Color{0, 0, 0, 0.6}}};
  const double band_top = area.bottom() - 200;
  painter.fill_linear_gradient({area.x, band_top, area.w, 200}, {area.x, band_top}, {area.x, area.bottom()},
                               bottom_band);
}

// In place of the viewfinder when no camera works: what is wrong and what helps.
void CameraApp::paint_camera_state_card(ui::Painter& painter, ui::Rect area, CameraState state) {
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

void CameraApp::paint_screen_header(ui::Painter& painter, ui::Rect area) {
  const ui::Theme& theme = painter.theme();
  const ui::Rect bar{area.x, area.y, area.w, 56};
  painter.fill_rect({bar.x, bar.bottom() - 1, bar.w, 1}, ui::chrome::shell::panel_border(theme));
  painter.text().draw_text(
      painter, screen_title(screen_), {bar.x + 20, bar.y + 17},
      ui::TextStyle{.size = 17, .weight = ui::FontWeight::SemiBold, .color = theme.colors.text_primary});
}

}  // namespace camera
