#include "apps/camera/src/app/camera_app.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/ui/widgets/widgets.hpp"

namespace camera {
namespace {

// While a countdown or a recording runs in the focused window, the time shown moves on.
constexpr auto kCountdownWakeUp = std::chrono::milliseconds(250);

}  // namespace

CameraApp::CameraApp(std::optional<std::filesystem::path> library_dir, std::unique_ptr<DocumentSession> session,
                     std::optional<CameraWorker> worker)
    // A worker handed in by a test shares no blob store.
    : storage_(library_dir ? CaptureStorage::in_library(std::move(*library_dir), !worker) : CaptureStorage::in_memory()),
      document_(std::move(session)),
      cameras_(wake_, storage_.feed()),
      documents_(storage_.feed() == PictureFeed::SampleScenes, DocumentServices::desktop(wake_)),
      worker_(worker ? std::move(*worker)
                     : CameraWorker::start(
                           storage_.blob_store(), [wake = wake_] { wake.wake(); },
                           document_.session().read_only_reason().has_value())) {
  if (const auto& reason = document_.session().read_only_reason()) {
    status_.show("Settings and history can't be saved: " + *reason);
  }
}

CameraApp::~CameraApp() = default;

CaptureContext CameraApp::capture_context() {
  return CaptureContext{worker_,
                        document_,
                        status_,
                        storage_.library_dir(),
                        document_.facing(),
                        cameras_.latest_frame(),
                        cameras_.identity(),
                        cameras_.usable(),
                        now_seconds()};
}

void CameraApp::accept_frame(Frame frame) {
  if (auto accepted = cameras_.accept_frame(std::move(frame), status_)) {
    capture_.keep_for_burst(accepted, document_.settings().hdr);
    capture_.record_frame(worker_, accepted, status_);
  }
}

bool CameraApp::handle_event(const ui::Event& event) {
  // The Documents screen's popover and crop editor take every event first.
  if (document_widgets_.handle_event(event, nav_.screen() == CameraScreen::Documents, documents_, status_)) {
    return true;
  }
  switch (event.kind) {
    case ui::Event::Kind::PointerMove:
      // The tooltip follows the pointer.
      if (nav_.set_hover(event.position)) status_.changed();
      return false;
    case ui::Event::Kind::PointerLeave:
      nav_.pointer_left();
      status_.changed();
      return false;
    case ui::Event::Kind::PointerPress: {
      if (event.button != ui::PointerButton::Primary) return false;
      nav_.set_hover(event.position);
      auto command = window_.controls.command_at(event.position);
      if (!command) return false;
      handle_command(*command);
      return true;
    }
    case ui::Event::Kind::Wheel:
      if (nav_.screen() != CameraScreen::Settings) return false;
      // One notch moves three lines' worth; the sheet clamps the offset when it paints.
      nav_.set_scroll(std::max(nav_.scroll_offset() - event.wheel_delta.y * 48, 0.0));
      status_.changed();
      return true;
    case ui::Event::Kind::KeyPress: return handle_key(event);
    default: return false;
  }
}

// Space or Enter is the shutter; Escape leaves Settings, closes the chooser or cancels a
// countdown; Ctrl+comma opens Settings; 1 to 4 pick Photo, Video, Codes and Docs.
bool CameraApp::handle_key(const ui::Event& event) {
  const CameraScreen screen = nav_.screen();
  const bool plain = !event.modifiers.ctrl && !event.modifiers.alt;
  if ((event.key == ui::Key::Space || event.key == ui::Key::Enter) && plain && screen == CameraScreen::Camera) {
    handle_command(command::Shutter{});
    return true;
  }
  if (event.key == ui::Key::Escape) {
    if (screen == CameraScreen::Settings) {
      handle_command(command::LeaveSettings{});
    } else if (cameras_.chooser_open()) {
      cameras_.close_chooser();
      status_.changed();
    } else if (capture_.countdown_running()) {
      handle_command(command::Shutter{});
    } else {
      return false;
    }
    return true;
  }
  if (event.key != ui::Key::Character) return false;
  if (event.modifiers.ctrl && event.character == U',') {
    handle_command(command::ShowScreen{CameraScreen::Settings});
    return true;
  }
  if (!plain) return false;
  switch (event.character) {
    case U'1': handle_command(command::SetCaptureMode{CameraMode::Photo}); return true;
    case U'2': handle_command(command::SetCaptureMode{CameraMode::Video}); return true;
    case U'3': handle_command(command::ShowScreen{CameraScreen::Scanner}); return true;
    case U'4': handle_command(command::ShowScreen{CameraScreen::Documents}); return true;
    default: return false;
  }
}

void CameraApp::set_active(std::uint8_t active) {
  window_.active = active;
  status_.changed();
}

void CameraApp::damage(std::vector<ui::Rect>& rects) const {
  if (status_.repaint) rects.push_back(content_rect());
}

bool CameraApp::needs_timer_ticks() const {
  return (capture_.countdown_running() || capture_.recording()) && !window_.focused();
}

// Nothing else needs a timer: the worker, the opener and the camera wake the loop themselves
// when they have something to take; only the end of the wait for PipeWire's first camera list
// is a moment of its own.
std::optional<ui::MonotonicClock::time_point> CameraApp::next_wake_up() const {
  if (window_.focused() && (capture_.countdown_running() || capture_.recording())) {
    return capture_.clock_now() + kCountdownWakeUp;
  }
  return cameras_.next_wake_up();
}

ControlState CameraApp::control_state() const {
  const auto& recent = document_.recent_capture();
  return ControlState{.mode = capture_.mode(),
                      .countdown = capture_.countdown_running(),
                      .recording = capture_.recording(),
                      .facing = document_.facing(),
                      .settings = document_.settings(),
                      .recent_capture_kind = recent ? std::optional(recent->kind) : std::nullopt,
                      .selected_device = cameras_.current_device(),
                      .document_values = document_setting_values(),
                      .open_document_setting = document_widgets_.open_setting().transform(
                          [](ScanSetting setting) { return static_cast<std::uint8_t>(setting); }),
                      .document_busy = documents_.busy(),
                      .document_capturing = documents_.task_kind() == DocumentController::TaskKind::Capture};
}

CameraScreenView CameraApp::camera_view() {
  const auto& recording_start = capture_.recording_start();
  const auto& recent = document_.recent_capture();
  CameraScreenView view{
      .camera_state = cameras_.shown_state(),
      .feed = cameras_.feed(),
      .camera_usable = cameras_.usable(),
      .latest_frame = cameras_.latest_frame(),
      .frame_number = cameras_.frame_counter(),
      .mode = capture_.mode(),
      .facing = document_.facing(),
      .settings = document_.settings(),
      .recording_seconds =
          recording_start ? std::optional(std::max<std::int64_t>(now_seconds() - *recording_start, 0)) : std::nullopt,
      .recording_sound = capture_.recording_sound(),
      .countdown_seconds = capture_.countdown_seconds(capture_.clock_now()),
      .recent_capture_kind = recent ? std::optional(recent->kind) : std::nullopt,
      .capture_thumbnail = storage_.thumbnails().capture_thumbnail(recent),
      .cameras = {},
      .selected_camera = cameras_.current_device(),
      .chooser_open = cameras_.chooser_open(),
  };
  // The device list is read only where the card can offer a choice.
  if (view.camera_state != CameraState::Ready || !view.latest_frame) {
    view.cameras = cameras_.cameras();
  }
  return view;
}

ScannerScreenView CameraApp::scanner_view() {
  return ScannerScreenView{
      .feed = cameras_.feed(),
      .camera_available = cameras_.usable(),
      .latest_frame = cameras_.latest_frame(),
      .frame_number = cameras_.frame_counter(),
      .result = &codes_.result(),
      .dismissed = codes_.dismissed(),
      .outline = codes_.live_outline(),
      .history = &document_.scan_history(),
      .now = now_seconds(),
      .pick_pending = codes_.pick_pending(),
  };
}

void CameraApp::prepare_scanner_picture(ui::Rect content) {
  if (cameras_.feed() == PictureFeed::Cameras) {
    // A frame mirrored for the Camera screen just before this one opened is passed over: its
    // code would not read.
    if (const auto& frame = cameras_.latest_frame(); frame && !frame->mirrored) {
      codes_.submit_live_scan(worker_, frame, cameras_.frame_counter(), status_);
    }
    return;
  }
  if (cameras_.state() != CameraState::Ready) return;
  const ui::Rect viewfinder = scanner_viewfinder(content);
  if (auto found = refresh_code_sample(window_.viewfinder, viewfinder)) {
    codes_.show_sample(std::move(*found), static_cast<std::uint32_t>(viewfinder.w),
                         static_cast<std::uint32_t>(viewfinder.h), status_);
  }
}

// Fills the control list afresh: the controls of this frame are the only ones that can be
// pressed until the next.
void CameraApp::paint(ui::Painter& painter) {
  const ui::Rect content = content_rect();
  window_.controls.begin(control_state(), content);
  Canvas canvas{painter, window_.controls, content};
  painter.fill_rect(content, painter.theme().colors.background);
  const double scale = painter.theme().scale;
  switch (nav_.screen()) {
    case CameraScreen::Camera:
      window_.note_view(content, scale);
      paint_camera_screen(canvas, camera_view(), window_.viewfinder);
      break;
    case CameraScreen::Scanner:
      window_.note_view(scanner_viewfinder(content), scale);
      prepare_scanner_picture(content);
      paint_scanner_screen(canvas, scanner_view(), window_.viewfinder);
      break;
    case CameraScreen::Documents:
      documents_.look_for_scanners();
      paint_documents_screen(canvas,
                             DocumentsScreenView{documents_, nav_.hover(), document_widgets_.crop_editor()},
                             document_widgets_.layout());
      break;
    case CameraScreen::Settings: {
      double scroll = nav_.scroll_offset();
      paint_settings_sheet(canvas, document_.settings(), scroll);
      nav_.set_scroll(scroll);
      break;
    }
  }
  paint_hover_tooltip(canvas, nav_.hover());
  if (status_.text) paint_status_toast(canvas, nav_.screen(), *status_.text, status_.tone);
  document_widgets_.draw_popover(painter, content);
}

}  // namespace camera
