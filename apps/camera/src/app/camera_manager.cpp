#include "apps/camera/src/app/camera_manager.hpp"

#include <algorithm>
#include <limits>

#include "apps/camera/src/app/environment.hpp"

namespace camera {

void CameraManager::set_source(CameraSource source) {
  forget_camera();
  opener_.reset();
  source_ = std::move(source);
  devices_.reset();
  pipewire_.reset();
}

const DeviceWatch& CameraManager::devices() const {
  if (!devices_) devices_ = std::make_unique<DeviceWatch>(source_.device_dir);
  if (!pipewire_ && source_.pipewire) {
    // A new watch lists the nodes there are now.
    pipewire_ = std::make_unique<PipeWireCameraWatch>([wake = wake_] { wake.wake(); });
    pipewire_asked_ = false;
  }
  return *devices_;
}

std::vector<ListedCamera> CameraManager::listed() const {
  const auto& nodes = devices().devices();
  if (!pipewire_) return merge_cameras(nodes, {});
  // A webcam plugged in or out: PipeWire's nodes for it change too.
  if (nodes != nodes_seen_) {
    if (pipewire_asked_) pipewire_->update();
    nodes_seen_ = nodes;
    pipewire_asked_ = true;
  }
  return merge_cameras(nodes, pipewire_->cameras());
}

std::vector<std::string> CameraManager::cameras() const {
  if (feed_ == PictureFeed::SampleScenes) return {};
  std::vector<std::string> names;
  for (ListedCamera& camera : listed()) {
    if (names.size() == kMaxChooserCameras) break;
    names.push_back(std::move(camera.device));
  }
  return names;
}

bool CameraManager::listing_settled() const {
  return !pipewire_ || pipewire_->known() || std::chrono::steady_clock::now() >= pipewire_->first_list_deadline();
}

std::optional<std::chrono::steady_clock::time_point> CameraManager::next_wake_up() const {
  if (listing_settled()) return std::nullopt;
  return pipewire_->first_list_deadline();
}

CameraOpener& CameraManager::opener() {
  if (!opener_) opener_ = std::make_unique<CameraOpener>(source_, [wake = wake_] { wake.wake(); });
  return *opener_;
}

std::optional<std::string> CameraManager::current_device() const {
  if (!last_attempt_) return std::nullopt;
  return last_attempt_->device;
}

void CameraManager::drop_pipeline() {
  if (!pipeline_) return;
  // Stopping joins GStreamer's streaming thread; the opener does that off the UI thread.
  opener().release(std::move(*pipeline_));
  pipeline_.reset();
  identity_ = {};
}

void CameraManager::forget_camera() {
  drop_pipeline();
  latest_frame_.reset();
  last_attempt_.reset();
  opening_ = false;
  state_ = CameraState::Ready;
}

std::optional<Frame> CameraManager::manage(const Wanted& wanted, StatusLine& status) {
  if (wanted.forced_state) {
    if (const auto forced = parse_camera_state(*wanted.forced_state)) status.update(state_, *forced);
    return std::nullopt;
  }
  if (feed_ == PictureFeed::SampleScenes) {
    if (!wanted.recording) return std::nullopt;
    const auto scene = static_cast<std::uint8_t>(frame_counter_ % 4 + sample_scene_offset(wanted.facing));
    return sample_frame(scene, 480, 270);
  }

  // A camera that PipeWire serves is opened through it, so the first choice waits (briefly)
  // for PipeWire's list.
  (void)devices();  // starts PipeWire's watch, if the source lists it
  const bool settled = listing_settled();
  const std::vector<ListedCamera> listed_cameras = settled ? listed() : std::vector<ListedCamera>{};
  std::optional<Attempt> next;
  std::optional<PipeWireCamera> route;
  {
    std::vector<std::string> names;
    for (const ListedCamera& camera : listed_cameras) names.push_back(camera.device);
    if (auto device = choose_device(names, selected_device_, wanted.facing)) {
      route = std::ranges::find(listed_cameras, *device, &ListedCamera::device)->pipewire;
      next = Attempt{std::move(*device), requested_stream_size(wanted.resolution)};
    }
  }
  // A running recording keeps its camera: a switch waits until it stops.
  if (settled && next != last_attempt_ && !wanted.recording) {
    // The old camera's last picture must not be shown, or saved, as the new one's.
    drop_pipeline();
    latest_frame_.reset();
    last_attempt_ = next;
    state_ = CameraState::Ready;
    opening_ = next.has_value();
    // The size asked for is remembered even when the fallback opens, or every tick would
    // see a changed size and open again.
    if (next) opener().open(++attempt_number_, next->device, next->size, std::move(route));
    status.changed();
  }
  if (!wanted.recording) mirror_ = wanted.mirror;
  take_answers(status);
  if (!pipeline_) return std::nullopt;
  pipeline_->set_mirrored(mirror_);
  pipeline_->set_view_size(wanted.view);
  if (pipeline_->failure()) {
    // Unplugged or broken mid-stream: the card says so, and the same camera is not opened
    // again until something changes (a refresh, another device or size).
    drop_pipeline();
    latest_frame_.reset();
    state_ = CameraState::Failed;
    lost_ = true;
    status.changed();
    return std::nullopt;
  }
  return take_latest_frame(*pipeline_);
}

void CameraManager::take_answers(StatusLine& status) {
  if (!opener_) return;
  while (auto answer = opener_->poll()) {
    const bool current = opening_ && answer->attempt == attempt_number_;
    if (!current) {
      // Superseded: released unseen.
      if (answer->result) opener_->release(std::move(answer->result->pipeline));
      continue;
    }
    opening_ = false;
    status.changed();
    if (answer->result) {
      pipeline_.emplace(std::move(answer->result->pipeline));
      identity_ = std::move(answer->result->identity);
      state_ = CameraState::Ready;
    } else {
      state_ = answer->result.error().failure == CameraFailure::AccessRefused ? CameraState::AccessRefused
                                                                              : CameraState::Failed;
    }
  }
}

std::shared_ptr<const Frame> CameraManager::accept_frame(Frame frame, StatusLine& status) {
  if (!is_deliverable(frame)) {
    state_ = CameraState::Failed;
    status.show("Camera sent an unsupported frame");
    return nullptr;
  }
  if (frame_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    state_ = CameraState::Failed;
    status.show("Camera frame counter exhausted; restart Camera");
    return nullptr;
  }
  latest_frame_ = std::make_shared<const Frame>(std::move(frame));
  ++frame_counter_;
  status.changed();
  return latest_frame_;
}

CameraState CameraManager::shown_state() const {
  if (feed_ == PictureFeed::Cameras && state_ == CameraState::Ready && !latest_frame_ && !last_attempt_) {
    return CameraState::NoCamera;
  }
  return state_;
}

bool CameraManager::usable() const {
  return feed_ == PictureFeed::Cameras ? latest_frame_ != nullptr : state_ == CameraState::Ready;
}

namespace {

constexpr std::string_view kPrivacyOpenFailed = "Couldn't open camera privacy settings";

}  // namespace

Outcome CameraManager::open_privacy_settings(StatusLine& status) {
  if (privacy_open_) return failed("camera.busy", "The privacy settings are being opened");
  auto started = ui::link::open_in_background("settings://privacy/camera", wake_);
  if (!started) {
    status.fail(std::string(kPrivacyOpenFailed));
    return failed("camera.launch_failed", std::string(kPrivacyOpenFailed));
  }
  privacy_open_ = std::move(*started);
  status.show("Opening camera privacy settings");
  return pending();
}

std::optional<Outcome> CameraManager::take_privacy_outcome(StatusLine& status) {
  if (!privacy_open_) return std::nullopt;
  const auto answer = privacy_open_->poll();
  if (!answer) return std::nullopt;
  privacy_open_.reset();
  if (*answer) return completed();
  status.fail(std::string(kPrivacyOpenFailed));
  return failed("camera.launch_failed", std::string(kPrivacyOpenFailed));
}

void CameraManager::choose_camera(StatusLine& status) {
  if (cameras().size() <= 1) {
    status.show("Only one camera is available");
  } else {
    chooser_open_ = true;
  }
}

void CameraManager::select_camera(const command::SelectCamera& select, StatusLine& status) {
  chooser_open_ = false;
  const auto listed = cameras();
  if (std::ranges::find(listed, select.device) == listed.end()) {
    status.show("That camera is no longer available");
    return;
  }
  selected_device_ = select.device;
  forget_camera();
  status.show("Selected " + select.device);
}

void CameraManager::refresh_cameras(StatusLine& status) {
  const auto listed = cameras();
  if (selected_device_ && std::ranges::find(listed, *selected_device_) == listed.end()) selected_device_.reset();
  // PipeWire is asked afresh: a daemon started (or restarted) since is found this way.
  pipewire_.reset();
  forget_camera();
  chooser_open_ = false;
  status.show(listed.empty() ? "No cameras found. Connect one, then refresh" : "Refreshing camera");
}

}  // namespace camera
