#include "apps/camera/src/app/camera_app.hpp"

#include <iostream>

#include "runtime/ui/widgets.hpp"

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
      worker_(worker
                  ? std::move(*worker)
                  : CameraWorker::start(open_blob_store(library_dir_.has_value()), [wake = wake_] { wake.wake(); })) {}

CameraApp::~CameraApp() = default;

CaptureContext CameraApp::capture_context() {
  return CaptureContext{worker_,          document_,          status_,
                        library_dir_,     document_.facing(), cameras_.latest_frame(),
                        cameras_.state(), now_seconds(),      monotonic_now_()};
}

void CameraApp::accept_frame(Frame frame) {
  if (auto accepted = cameras_.accept_frame(std::move(frame), status_)) {
    capture_.record_frame(worker_, accepted, status_);
  }
}

bool CameraApp::handle_event(const ui::Event& event) {
  const CameraScreen screen = nav_.screen();
  switch (event.kind) {
    case ui::Event::Kind::PointerMove: nav_.set_hover(event.position); return false;
    case ui::Event::Kind::PointerLeave: nav_.pointer_left(); return false;
    case ui::Event::Kind::KeyPress:
      // The space bar is the shutter, as on other desktop cameras; Escape leaves Settings.
      if (event.key == ui::Key::Space && screen == CameraScreen::Camera) {
        handle_command(command::Shutter{});
        return true;
      }
      if (event.key == ui::Key::Escape && screen == CameraScreen::Settings) {
        handle_command(command::LeaveSettings{});
        return true;
      }
      return false;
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
// when they have something to take.
std::optional<ui::MonotonicClock::time_point> CameraApp::next_wake_up() const {
  if (active_ == 1 && (capture_.countdown_running() || capture_.recording())) {
    return monotonic_now_() + kCountdownWakeUp;
  }
  return std::nullopt;
}

void CameraApp::paint(ui::Painter& painter) {
  const ui::Rect content = content_rect();
  switch (nav_.screen()) {
    case CameraScreen::Camera: {
      const auto& recording_start = capture_.recording_start();
      const CameraScreenView view{
          .camera_state = cameras_.state(),
          .disk_backed = library_dir_.has_value(),
          .latest_frame = cameras_.latest_frame(),
          .frame_number = cameras_.frame_counter(),
          .camera_wanted = cameras_.has_attempt(),
          .facing = document_.facing(),
          .recording_seconds = recording_start ? std::optional(now_seconds() - *recording_start) : std::nullopt,
          .has_recent_capture = document_.recent_capture().has_value(),
          .capture_thumbnail = thumbnails_.capture_thumbnail(document_.recent_capture()),
      };
      paint_camera_screen(painter, content, view, viewfinder_);
      break;
    }
    case CameraScreen::Scanner: paint_scanner_screen(painter, content); break;
    case CameraScreen::Documents: paint_documents_screen(painter, content); break;
    case CameraScreen::Settings: paint_settings_screen(painter, content); break;
  }
  if (status_.text) ui::toast::paint_transient(painter, content, *status_.text);
}

}  // namespace camera
