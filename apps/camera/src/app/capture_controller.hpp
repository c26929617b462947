#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/camera/src/app/document_mirror.hpp"
#include "apps/camera/src/app/location_source.hpp"
#include "apps/camera/src/app/outcome.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/capture/devices.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/hdr/burst.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/ui/host/app.hpp"

namespace camera {

// A stable portable identity for a capture the in-memory application makes up: the hash of
// its identifier.
std::string sample_media_id(std::string_view id);

// What the capture controller uses of the rest of the record, gathered for one call.
struct CaptureContext {
  CameraWorker& worker;
  DocumentMirror& document;
  StatusLine& status;
  const std::optional<std::filesystem::path>& library_dir;
  Facing facing;
  const std::shared_ptr<const Frame>& latest_frame;
  const DeviceIdentity& identity;  // the running camera's names, for photos
  bool camera_usable;              // there is a picture to take (CameraManager::usable)
  std::int64_t now;  // the record clock's seconds
};

// The shutter and what follows it: the self-timer's countdown, photos, the recording, and the
// job numbers of the worker results awaited; with the clock countdowns run on, where clips'
// sound comes from and where photos are taken.
class CaptureController {
 public:
  // Without a microphone, clips are recorded without sound.
  explicit CaptureController(std::optional<MicrophoneSource> microphone = std::nullopt)
      : microphone_(std::move(microphone)) {}

  // Test seams: the clock of countdowns, the microphone, and the location service.
  void set_clock(std::function<ui::MonotonicClock::time_point()> now) { clock_ = std::move(now); }
  ui::MonotonicClock::time_point clock_now() const { return clock_(); }
  void set_microphone(std::optional<MicrophoneSource> source) { microphone_ = std::move(source); }
  void set_location_options(LocationSource::Options options) {
    location_ = std::make_unique<LocationSource>(std::move(options));
  }
  bool asking_location() const { return location_->asking(); }
  // The location service is asked only while location tags are on and the camera screen is
  // open; a service that cannot give a position is said once while the tags stay on, and
  // photos go without one.
  void follow_location(bool tags_on, bool camera_shown, StatusLine& status);

  CameraMode mode() const { return mode_; }
  // Follows the document and the environment; held still while a recording runs.
  void follow_mode(CameraMode mode, StatusLine& status) { status.update(mode_, mode); }
  // The user's choice: refused while a countdown or a recording runs.
  bool set_mode(CameraMode mode, CaptureContext& context);

  // The shutter control: cancels a running countdown, starts one when the timer is set,
  // else acts at once. Pending on the countdown (no job), pending on the worker's job for a
  // photo or a recording's end, completed with {"capture_id","media_id"} for a photo
  // registered at once and with nothing for a recording begun; failed ("camera.save_failed",
  // "camera.video_failed", "camera.register_refused") with the sentence the status line shows.
  Outcome press_shutter(CaptureContext& context);
  // Fires the shutter once the countdown's deadline has passed; how the firing went is kept
  // for take_countdown_end.
  void expire_countdown(CaptureContext& context);
  // Starts a countdown of `seconds` for the current mode, as if the shutter had been pressed.
  void start_countdown(int seconds, ui::MonotonicClock::time_point now);
  // How the last countdown ended, once: the outcome of the press it made, or cancelled.
  std::optional<Outcome> take_countdown_end() { return std::exchange(countdown_end_, std::nullopt); }
  // Drains the photo results, then the recording results; each job's outcome is kept for
  // take_job_outcome.
  void collect_results(CaptureContext& context);
  // How the worker's job ended (completed with {"capture_id","media_id"} or failed), once
  // its result has arrived. Only the latest few jobs are kept.
  std::optional<Outcome> take_job_outcome(std::uint64_t job);
  // The camera failed mid-take: a running recording ends as a stop would end it, with what
  // it holds. A refusal becomes the status line.
  void camera_lost(CaptureContext& context);
  // Keeps an accepted frame for the next HDR photo while HDR is on; with HDR off keeps none.
  void keep_for_burst(const std::shared_ptr<const Frame>& frame, bool hdr);
  // Hands an accepted frame to the running recording; a refusal becomes the status line.
  void record_frame(CameraWorker& worker, const std::shared_ptr<const Frame>& frame, StatusLine& status);

  bool countdown_running() const { return countdown_.has_value(); }
  // Whole seconds left on the countdown, a started second counting in full, at least 1.
  std::optional<int> countdown_seconds(ui::MonotonicClock::time_point now) const;
  bool recording() const { return recording_start_.has_value(); }
  // A microphone is recording the running take's sound.
  bool recording_sound() const { return recording_start_.has_value() && sound_live_; }
  const std::optional<std::int64_t>& recording_start() const { return recording_start_; }
  bool finalizing() const { return finalizing_; }
  bool photo_pending() const { return pending_photo_.has_value(); }
  std::uint64_t job_counter() const { return job_counter_; }

 private:
  Outcome fire(CaptureContext& context);
  Outcome take_photo(CaptureContext& context);
  Outcome start_recording(CaptureContext& context);
  // Pending on the finalizing job.
  std::expected<std::uint64_t, std::string> stop_recording(CaptureContext& context);
  // A capture saved by the worker (or made up by the in-memory application) registered in
  // the document: completed with its identities, or "camera.register_refused".
  static Outcome register_capture(CaptureRecord capture, CaptureContext& context);
  void finish_job(std::uint64_t job, Outcome outcome);

  struct Countdown {
    ui::MonotonicClock::time_point deadline;
    CameraMode mode = CameraMode::Photo;
  };
  CameraMode mode_ = CameraMode::Photo;
  std::optional<Countdown> countdown_;
  // The record clock's seconds when the running recording began.
  std::optional<std::int64_t> recording_start_;
  bool finalizing_ = false;
  std::uint64_t job_counter_ = 0;
  // The worker jobs whose results are awaited.
  std::optional<std::uint64_t> pending_photo_;
  std::optional<std::uint64_t> pending_recording_;
  std::optional<Outcome> countdown_end_;
  std::map<std::uint64_t, Outcome> finished_jobs_;
  bool sound_live_ = false;
  hdr::BurstRing burst_;
  std::function<ui::MonotonicClock::time_point()> clock_ = [] { return ui::MonotonicClock::now(); };
  std::optional<MicrophoneSource> microphone_;
  std::unique_ptr<LocationSource> location_ = std::make_unique<LocationSource>();
};

}  // namespace camera
