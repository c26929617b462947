#include "apps/camera/src/app/camera_app.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "runtime/image/file_io.hpp"
#include "runtime/ui/widgets/widgets.hpp"

namespace camera {
namespace {

// While a countdown or a recording runs in the focused window, the time shown moves on.
constexpr auto kCountdownWakeUp = std::chrono::milliseconds(250);

// The disk-backed application registers its photos in the blob store; without one, saves
// fail with the verification error instead of leaving unregistered files.
std::optional<blobs::Store> open_blob_store(bool disk_backed) {
  if (!disk_backed) return std::nullopt;
  auto store = blobs::Store::open_default(kAppId);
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
      document_(std::move(session)),
      documents_(!library_dir_.has_value(), DocumentServices::desktop(wake_)),
      blob_store_(open_blob_store(library_dir_.has_value() && !worker)),
      worker_(worker ? std::move(*worker)
                     : CameraWorker::start(
                           blob_store_, [wake = wake_] { wake.wake(); },
                           document_.session().read_only_reason().has_value())) {
  if (const auto& reason = document_.session().read_only_reason()) {
    status_.show("Settings and history can't be saved: " + *reason);
  }
  // A photo or clip whose writer was killed mid-write leaves a hidden temporary in the library;
  // an hour is long past any save, so what is older than that is nobody's.
  if (library_dir_) image::remove_stale_temporaries(*library_dir_, std::chrono::hours(1));
}

CameraApp::~CameraApp() = default;

CaptureContext CameraApp::capture_context() {
  return CaptureContext{worker_,           document_,          status_,
                        library_dir_,      document_.facing(), cameras_.latest_frame(),
                        cameras_.identity(), cameras_.state(),  now_seconds(),
                        monotonic_now_(),  microphone_,        location_.get()};
}

void CameraApp::accept_frame(Frame frame) {
  if (auto accepted = cameras_.accept_frame(std::move(frame), status_)) {
    capture_.keep_for_burst(accepted, document_.settings().hdr);
    capture_.record_frame(worker_, accepted, status_);
  }
}

bool CameraApp::answer_popover(const ui::PopoverResponse& response) {
  if (response.kind == ui::PopoverResponse::Kind::Ignored) return false;
  if (const auto chosen = response.chosen(); chosen && popover_setting_) {
    documents_.choose_setting(*popover_setting_, *chosen, status_);
  }
  if (!popover_.is_open()) popover_setting_.reset();
  status_.changed();
  return true;
}

bool CameraApp::handle_event(const ui::Event& event) {
  // An open popover takes every event first, then an open crop editor.
  if (popover_.is_open() && answer_popover(popover_.handle_event(event))) return true;
  if (crop_editor_ && nav_.screen() == CameraScreen::Documents &&
      crop_editor_->handle_event_at(event, documents_cache_.page_rect)) {
    status_.changed();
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
      auto command = controls_.command_at(event.position);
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
  active_ = active;
  status_.changed();
}

void CameraApp::damage(std::vector<ui::Rect>& rects) const {
  if (status_.repaint) rects.push_back(content_rect());
}

bool CameraApp::needs_timer_ticks() const {
  return (capture_.countdown_running() || capture_.recording()) && active_ != 1;
}

// Nothing else needs a timer: the worker, the opener and the camera wake the loop themselves
// when they have something to take; only the end of the wait for PipeWire's first camera list
// is a moment of its own.
std::optional<ui::MonotonicClock::time_point> CameraApp::next_wake_up() const {
  if (active_ == 1 && (capture_.countdown_running() || capture_.recording())) {
    return monotonic_now_() + kCountdownWakeUp;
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
                      .open_document_setting =
                          popover_.is_open() && popover_setting_
                              ? std::optional(static_cast<std::uint8_t>(*popover_setting_))
                              : std::nullopt,
                      .document_busy = documents_.busy(),
                      .document_capturing = documents_.task_kind() == DocumentController::TaskKind::Capture};
}

CameraScreenView CameraApp::camera_view() {
  const auto& recording_start = capture_.recording_start();
  const auto& recent = document_.recent_capture();
  CameraScreenView view{
      .camera_state = cameras_.state(),
      .disk_backed = library_dir_.has_value(),
      .latest_frame = cameras_.latest_frame(),
      .frame_number = cameras_.frame_counter(),
      .camera_wanted = cameras_.has_attempt(),
      .mode = capture_.mode(),
      .facing = document_.facing(),
      .settings = document_.settings(),
      .recording_seconds =
          recording_start ? std::optional(std::max<std::int64_t>(now_seconds() - *recording_start, 0)) : std::nullopt,
      .recording_sound = capture_.recording_sound(),
      .countdown_seconds = capture_.countdown_seconds(monotonic_now_()),
      .recent_capture_kind = recent ? std::optional(recent->kind) : std::nullopt,
      .capture_thumbnail = thumbnails_.capture_thumbnail(recent),
      .cameras = {},
      .selected_camera = cameras_.current_device(),
      .chooser_open = cameras_.chooser_open(),
  };
  // The device list is read only where the card can offer a choice.
  if (view.camera_state != CameraState::Ready || !view.latest_frame) {
    view.cameras = cameras_.cameras(library_dir_.has_value());
  }
  return view;
}

ScannerScreenView CameraApp::scanner_view() {
  const bool disk_backed = library_dir_.has_value();
  return ScannerScreenView{
      .disk_backed = disk_backed,
      .camera_available = disk_backed ? cameras_.latest_frame() != nullptr : cameras_.state() == CameraState::Ready,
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
  if (library_dir_) {
    // Only the in-memory application's shots never scan live. A frame mirrored for the Camera
    // screen just before this one opened is passed over: its code would not read.
    if (const auto& frame = cameras_.latest_frame(); frame && !frame->mirrored) {
      codes_.submit_live_scan(worker_, frame, cameras_.frame_counter(), status_);
    }
    return;
  }
  if (cameras_.state() != CameraState::Ready) return;
  const ui::Rect viewfinder = scanner_viewfinder(content);
  if (auto found = refresh_code_sample(viewfinder_, viewfinder)) {
    codes_.show_sample(std::move(*found), static_cast<std::uint32_t>(viewfinder.w),
                         static_cast<std::uint32_t>(viewfinder.h), status_);
  }
}

// Fills the control list afresh: the controls of this frame are the only ones that can be
// pressed until the next.
void CameraApp::paint(ui::Painter& painter) {
  const ui::Rect content = content_rect();
  controls_.begin(control_state(), content);
  Canvas canvas{painter, controls_, content};
  painter.fill_rect(content, painter.theme().colors.background);
  const auto note_view = [&](ui::Rect area) {
    const double scale = painter.theme().scale;
    view_pixels_ = {static_cast<std::uint32_t>(std::max(0.0, std::ceil(area.w * scale))),
                    static_cast<std::uint32_t>(std::max(0.0, std::ceil(area.h * scale)))};
  };
  switch (nav_.screen()) {
    case CameraScreen::Camera:
      note_view(content);
      paint_camera_screen(canvas, camera_view(), viewfinder_);
      break;
    case CameraScreen::Scanner:
      note_view(scanner_viewfinder(content));
      prepare_scanner_picture(content);
      paint_scanner_screen(canvas, scanner_view(), viewfinder_);
      break;
    case CameraScreen::Documents:
      documents_.look_for_scanners();
      paint_documents_screen(canvas, DocumentsScreenView{documents_, nav_.hover(), crop_editor_ ? &*crop_editor_ : nullptr},
                             documents_cache_);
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
  if (popover_.is_open()) popover_.draw(painter, content);
}

void CameraApp::open_setting_popover(ScanSetting setting) {
  if (documents_.busy()) return;
  SettingChoices choices = documents_.setting_choices(setting);
  if (choices.labels.empty()) return;
  popover_.open_at(documents_cache_.anchors[static_cast<std::size_t>(setting)], std::move(choices.title),
                   std::move(choices.labels), choices.current);
  popover_setting_ = setting;
}

void CameraApp::follow_crop_editor() {
  const DocumentModel& model = documents_.model();
  if (!model.crop_open()) {
    crop_editor_.reset();
    return;
  }
  if (crop_editor_) return;
  const DocumentPage& page = model.document().pages.at(model.crop_page());
  // The editor shows the page as captured, before its crop and turn (the selection is
  // relative to that image), from its display copy when it has one.
  const image::RgbaImage& shown = page.display ? *page.display : *page.image;
  const CropSelection& start = model.crop_selection();
  crop_selection_ = ui::LocalState<ui::CropSelection>(ui::CropSelection{start.left, start.top, start.right, start.bottom},
                                                     wake_);
  crop_editor_.emplace(ui::Image::from_rgba(shown.pixels, shown.width, shown.height), page.image->width,
                       page.image->height, crop_selection_,
                       ui::ImageCropEditor::Options{.id = "camera.document.crop", .label = "Crop selection"});
}

}  // namespace camera
