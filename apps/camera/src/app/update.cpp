// The update cycle's command handling: every intent of the user ends in handle_command.

#include <algorithm>
#include <limits>
#include <utility>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/environment.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/state/clock.hpp"
#include "apps/camera/src/state/commit.hpp"
#include "apps/camera/src/state/history.hpp"
#include "runtime/blobs/blobs.hpp"
#include "runtime/ui/link.hpp"

namespace camera {
namespace {

constexpr auto kCountdownWakeUp = std::chrono::milliseconds(250);
constexpr auto kWorkerPoll = std::chrono::milliseconds(30);
constexpr auto kFramePoll = std::chrono::milliseconds(15);

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

Facing next_facing(Facing facing) {
  switch (facing) {
    case Facing::Back: return Facing::Front;
    case Facing::Front: return Facing::Wide;
    case Facing::Wide: return Facing::Back;
  }
  return Facing::Back;
}

int timer_seconds(SelfTimer timer) {
  switch (timer) {
    case SelfTimer::S3: return 3;
    case SelfTimer::S10: return 10;
    case SelfTimer::Off: return 0;
  }
  return 0;
}

// The size a photo of each resolution setting has, for captures the in-memory application
// makes up instead of saving.
std::pair<std::uint32_t, std::uint32_t> nominal_size(Resolution resolution) {
  switch (resolution) {
    case Resolution::R12MP: return {4032, 3024};
    case Resolution::R4K: return {3840, 2160};
    case Resolution::R1080p: return {1920, 1080};
    case Resolution::R720p: return {1280, 720};
  }
  return {4032, 3024};
}

// A stable portable identity for a made-up capture: the hash of its identifier.
std::string sample_media_id(std::string_view id) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(id.data());
  return std::string(kPortableMediaPrefix) + blobs::hash_hex({bytes, id.size()});
}

}  // namespace

bool CameraApp::record(const CameraAction& action) {
  if (auto committed = commit(session_->document(), session_->history(), action); !committed) {
    status_ = "Couldn't save change: " + committed.error();
    return false;
  }
  return true;
}

void CameraApp::record_setting(const std::function<CameraAction(CameraSettings&)>& change) {
  CameraSettings next = settings_;
  if (record(change(next))) settings_ = read_settings(session_->document());
}

std::optional<CaptureRecord> CameraApp::recent_capture() const { return recent_capture_; }

void CameraApp::handle_command(const CameraCommand& command) {
  repaint_ = true;
  status_.reset();
  std::visit(Overloaded{
                 [this](const command::ShowScreen& show) {
                   if (show.screen == CameraScreen::Settings && screen_ != CameraScreen::Settings)
                     previous_screen_ = screen_;
                   screen_ = show.screen;
                 },
                 [this](const command::LeaveSettings&) { screen_ = previous_screen_; },
                 [this](const command::Shutter&) {
                   if (countdown_) {
                     countdown_.reset();
                     status_ = "Timer cancelled";
                   } else {
                     shutter();
                   }
                 },
                 [this](const command::SetCaptureMode& set) {
                   if (countdown_ || recording_start_) return;
                   capture_mode_ = set.mode;
                   record(change::SetMode{set.mode});
                   if (screen_ != CameraScreen::Camera) screen_ = CameraScreen::Camera;
                 },
                 [this](const command::SwitchFacing&) {
                   facing_ = next_facing(facing_);
                   record(change::SetFacing{facing_});
                 },
                 [this](const command::CycleResolution&) { record_setting(cycle_resolution); },
                 [this](const command::TogglePhotoFormat&) { record_setting(toggle_photo_format); },
                 [this](const command::SetTimer& set) {
                   record_setting([&set](CameraSettings& next) { return camera::set_timer(next, set.value); });
                 },
                 [this](const command::ToggleGrid&) { record_setting(toggle_grid); },
                 [this](const command::ToggleLevel&) { record_setting(toggle_level); },
                 [this](const command::ToggleMirrorFront&) { record_setting(toggle_mirror_front); },
                 [this](const command::ToggleGeotag&) { record_setting(toggle_geotag); },
                 [this](const command::ToggleHdr&) { record_setting(toggle_hdr); },
                 [this](const command::CycleDefaultFacing&) { record_setting(cycle_default_facing); },
                 [this](const command::ChooseCamera&) {
                   if (list_cameras(camera_source_, library_dir_.has_value()).size() <= 1) {
                     status_ = "Only one camera is available";
                   } else {
                     camera_chooser_open_ = true;
                   }
                 },
                 [this](const command::SelectCamera& select) {
                   camera_chooser_open_ = false;
                   const auto cameras = list_cameras(camera_source_, library_dir_.has_value());
                   if (std::ranges::find(cameras, select.device) == cameras.end()) {
                     status_ = "That camera is no longer available";
                     return;
                   }
                   selected_device_ = select.device;
                   forget_camera();
                   status_ = "Selected " + select.device;
                 },
                 [this](const command::RefreshCameras&) {
                   const auto cameras = list_cameras(camera_source_, library_dir_.has_value());
                   if (selected_device_ && std::ranges::find(cameras, *selected_device_) == cameras.end()) {
                     selected_device_.reset();
                   }
                   forget_camera();
                   camera_chooser_open_ = false;
                   status_ = cameras.empty() ? "No cameras found. Connect one, then refresh" : "Refreshing camera";
                 },
                 [this](const command::OpenPrivacySettings&) {
                   status_ = ui::link::try_os_open("settings://privacy/camera")
                                 ? "Opening camera privacy settings"
                                 : "Couldn't open camera privacy settings";
                 },
                 // The remaining intents belong to the capture pipeline, the code scanner and the
                 // document scanner, which handle them where they live.
                 [](const auto&) {},
             },
             command);
}

// With the self-timer set, the first press starts a countdown whose expiry (in tick) presses
// again; otherwise the shutter acts at once.
void CameraApp::shutter() {
  const int seconds = timer_seconds(settings_.timer);
  if (seconds > 0) {
    countdown_ = Countdown{monotonic_now_() + std::chrono::seconds(seconds), capture_mode_};
    status_ = "Timer set for " + std::to_string(seconds) + " seconds";
    return;
  }
  fire_shutter();
}

void CameraApp::fire_shutter() {
  if (capture_mode_ == CameraMode::Photo) {
    take_photo();
  } else if (recording_start_) {
    if (auto stopped = stop_recording(); !stopped) status_ = stopped.error();
  } else {
    start_recording();
  }
}

void CameraApp::start_recording() {
  const bool camera_usable = library_dir_ ? latest_frame_ != nullptr : camera_state_ == CameraState::Ready;
  if (!camera_usable) {
    status_ = "Connect a camera to record";
    return;
  }
  if (finalizing_) {
    status_ = "Finalizing the previous video…";
    return;
  }
  if (auto begun = worker_.begin_recording(RecordingTarget{library_dir_, facing_}); !begun) {
    status_ = begun.error();
    return;
  }
  if (latest_frame_) {
    if (auto pushed = worker_.push_recording_frame(latest_frame_); !pushed) {
      status_ = pushed.error();
      return;
    }
  }
  recording_start_ = record_clock();
  repaint_ = true;
}

std::expected<void, std::string> CameraApp::stop_recording() {
  if (!recording_start_) return std::unexpected("No recording is in progress");
  if (job_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected("Camera job counter exhausted; restart Camera");
  }
  const std::uint64_t job = job_counter_ + 1;
  if (auto requested = worker_.request_finalize(FinalizeRequest{library_dir_, job, std::nullopt, facing_});
      !requested) {
    return std::unexpected(requested.error());
  }
  recording_start_.reset();
  job_counter_ = job;
  finalizing_ = true;
  pending_recording_ = PendingPhoto{job, std::nullopt};
  status_ = "Finalizing video…";
  return {};
}

void CameraApp::collect_recording_results() {
  while (auto result = worker_.poll_recording()) {
    repaint_ = true;
    finalizing_ = false;
    // A clip ended at its limit arrives while still recording, or answers a stop made after.
    recording_start_.reset();
    if (pending_recording_ &&
        ((pending_recording_->job == result->job && pending_recording_->action == result->pending_action) ||
         result->end != RecordingEnd::Stopped)) {
      pending_recording_.reset();
    }
    if (!result->outcome) {
      status_ = "Save failed: " + result->outcome.error();
      continue;
    }
    const SavedClip& clip = *result->outcome;
    if (register_capture(CaptureRecord{clip.capture_id, clip.media_id, CameraMode::Video, record_clock(), clip.width,
                                       clip.height, clip.duration_ms, "New clip", clip.facing})) {
      switch (result->end) {
        case RecordingEnd::Stopped: status_ = "Video saved"; break;
        case RecordingEnd::FrameLimit: status_ = "Video saved; the 30-second limit was reached"; break;
        case RecordingEnd::SizeLimit: status_ = "Video saved; the size limit was reached"; break;
      }
    }
  }
}

void CameraApp::take_photo() {
  if (!library_dir_) {
    const std::string extension = settings_.photo_format == PhotoFormat::Png ? "png" : "jpg";
    const std::string id = "IMG_" + std::to_string(record_clock()) + "." + extension;
    const auto [width, height] = nominal_size(settings_.resolution);
    if (register_capture(CaptureRecord{id, sample_media_id(id), CameraMode::Photo, record_clock(), width, height, 0,
                                       "New capture", facing_})) {
      status_ = "Photo saved";
    }
    return;
  }
  if (!latest_frame_) {
    status_ = "Connect a camera to capture";
    return;
  }
  if (job_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    status_ = "Camera job counter exhausted; restart Camera";
    return;
  }
  const std::uint64_t job = job_counter_ + 1;
  auto submitted = worker_.submit_photo(
      SavePhoto{*library_dir_, latest_frame_, job, std::nullopt, std::to_underlying(settings_.photo_format), facing_});
  if (!submitted) {
    status_ = submitted.error();
    return;
  }
  job_counter_ = job;
  pending_photo_ = PendingPhoto{job, std::nullopt};
  status_ = "Saving photo…";
}

void CameraApp::collect_photo_results() {
  while (auto result = worker_.poll_photo()) {
    repaint_ = true;
    if (pending_photo_ && pending_photo_->job == result->job && pending_photo_->action == result->pending_action) {
      pending_photo_.reset();
    }
    if (!result->outcome) {
      status_ = "Save failed: " + result->outcome.error();
      continue;
    }
    const SavedPhoto& saved = *result->outcome;
    if (register_capture(CaptureRecord{saved.capture_id, saved.media_id, CameraMode::Photo, record_clock(), saved.width,
                                       saved.height, 0, "New capture", saved.facing})) {
      status_ = "Photo saved";
    }
  }
}

namespace {
std::string thumbnail_key(const CaptureRecord& capture) { return capture.id + "|" + capture.media_id; }
}  // namespace

const ui::Image* CameraApp::capture_thumbnail() const {
  if (!recent_capture_) return nullptr;
  const auto found = thumbnails_.find(thumbnail_key(*recent_capture_));
  return found != thumbnails_.end() && !found->second.empty() ? &found->second : nullptr;
}

// Asks the worker for the thumbnail of the recent capture once; a busy worker is asked again
// on a later tick. The in-memory application has no bytes to render: it shows the sample
// scene of the lens that took the capture.
void CameraApp::refresh_capture_thumbnail() {
  if (!recent_capture_ || thumbnail_in_flight_) return;
  std::string key = thumbnail_key(*recent_capture_);
  if (thumbnails_.contains(key)) return;
  if (!library_dir_) {
    const Frame sample = sample_frame(sample_scene_offset(recent_capture_->facing), 120, 120);
    thumbnails_.emplace(std::move(key), ui::Image::from_rgba(sample.pixels, sample.width, sample.height));
    return;
  }
  if (thumbnail_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    status_ = "Thumbnail counter exhausted; restart Camera";
    return;
  }
  const std::uint64_t number = thumbnail_counter_ + 1;
  auto submitted = worker_.submit_thumbnail(Thumbnail{recent_capture_->media_id, key, number});
  if (!submitted) {
    if (submitted.error().find("busy") == std::string::npos) status_ = submitted.error();
    return;
  }
  thumbnail_counter_ = number;
  thumbnail_in_flight_ = std::move(key);
}

void CameraApp::collect_thumbnail_results() {
  while (auto result = worker_.poll_thumbnail()) {
    if (thumbnail_in_flight_ == result->key) thumbnail_in_flight_.reset();
    ui::Image image;
    if (result->thumbnail) {
      image = ui::Image::from_rgba(result->thumbnail->pixels, result->thumbnail->width, result->thumbnail->height);
    }
    thumbnails_.insert_or_assign(std::move(result->key), std::move(image));
    repaint_ = true;
  }
}

void CameraApp::accept_frame(Frame frame) {
  if (!is_deliverable(frame)) {
    camera_state_ = CameraState::Failed;
    status_ = "Camera sent an unsupported frame";
    repaint_ = true;
    return;
  }
  if (frame_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    camera_state_ = CameraState::Failed;
    status_ = "Camera frame counter exhausted; restart Camera";
    repaint_ = true;
    return;
  }
  latest_frame_ = std::make_shared<const Frame>(std::move(frame));
  if (recording_start_) {
    // The frame is shown either way; only the recording misses it.
    if (auto pushed = worker_.push_recording_frame(latest_frame_); !pushed) status_ = pushed.error();
  }
  ++frame_counter_;
  repaint_ = true;
}

bool CameraApp::register_capture(CaptureRecord capture) {
  auto committed = commit(session_->document(), session_->history(), change::RegisterCapture{std::move(capture)});
  if (!committed) {
    status_ = "Save failed: " + committed.error();
    return false;
  }
  recent_capture_ = read_recent_capture(session_->document());
  return true;
}

void CameraApp::expire_countdown() {
  if (!countdown_ || monotonic_now_() < countdown_->deadline) return;
  const CameraMode started_in = countdown_->mode;
  countdown_.reset();
  repaint_ = true;
  if (started_in == capture_mode_) {
    fire_shutter();
  } else {
    status_ = "Timer cancelled because capture mode changed";
  }
}

// Headless shots show a capture and, on request, a running self-timer without anyone
// pressing anything.
void CameraApp::apply_sample_state() {
  if (!recent_capture_) {
    const std::string id = "c1";
    register_capture(CaptureRecord{id, sample_media_id(id), CameraMode::Photo, record_clock(), 4032, 3024, 0,
                                   "Golden hour", Facing::Back});
  }
  if (environment("CAMERA_SHOT_TIMER_RUNNING") && !countdown_) {
    record_setting([](CameraSettings& next) { return camera::set_timer(next, SelfTimer::S3); });
    countdown_ = Countdown{monotonic_now_() + std::chrono::seconds(3), capture_mode_};
    repaint_ = true;
  }
}

std::optional<std::string> CameraApp::current_device() const {
  if (!last_attempt_) return std::nullopt;
  return last_attempt_->device;
}

// Drops the running camera so that the next poll opens whatever is wanted then.
void CameraApp::forget_camera() {
  pipeline_.reset();
  latest_frame_.reset();
  last_attempt_.reset();
  camera_state_ = CameraState::Ready;
}

// Opens the camera the user wants (chosen device, else the facing's position) at the size of
// the resolution setting, and takes the newest frame from it.
void CameraApp::manage_camera() {
  if (const auto forced = environment("CAMERA_SHOT_CAMERA_STATE")) {
    if (*forced == "no-device") camera_state_ = CameraState::NoCamera;
    if (*forced == "permission") camera_state_ = CameraState::AccessRefused;
    if (*forced == "error") camera_state_ = CameraState::Failed;
    return;
  }
  if (!library_dir_) return;

  std::optional<CameraAttempt> wanted;
  if (auto device = choose_device(list_video_devices(camera_source_), selected_device_, facing_)) {
    wanted = CameraAttempt{std::move(*device), requested_stream_size(settings_.resolution)};
  }
  // A running recording keeps its camera: a switch waits until it stops.
  if (wanted != last_attempt_ && !recording_start_) {
    // The old camera's last picture must not be shown, or saved, as the new one's.
    pipeline_.reset();
    latest_frame_.reset();
    last_attempt_ = wanted;
    camera_state_ = CameraState::Ready;
    if (wanted) {
      auto opened = open_camera(camera_source_, wanted->device, wanted->size);
      if (opened) {
        pipeline_.emplace(std::move(opened->pipeline));
      } else {
        camera_state_ =
            opened.error().failure == CameraFailure::AccessRefused ? CameraState::AccessRefused : CameraState::Failed;
      }
    }
    repaint_ = true;
  }
  if (pipeline_) {
    if (auto frame = take_latest_frame(*pipeline_)) accept_frame(std::move(*frame));
  }
}

bool CameraApp::needs_timer_ticks() const { return (countdown_ || recording_start_) && active_ != 1; }

std::optional<ui::MonotonicClock::time_point> CameraApp::next_wake_up() const {
  if (active_ == 1 && (countdown_ || recording_start_)) return monotonic_now_() + kCountdownWakeUp;
  // The worker cannot wake the loop; poll while its answer is awaited so that "Photo saved"
  // appears without waiting for the next input event.
  if (pending_photo_ || finalizing_ || thumbnail_in_flight_) return monotonic_now_() + kWorkerPoll;
  // Nor can the camera: look for a new frame about twice per frame at 30 fps.
  if (pipeline_) return monotonic_now_() + kFramePoll;
  return std::nullopt;
}

}  // namespace camera
