/*
 * Turns shutter presses into photos and video clips and tracks them until the worker answers.
 * press_shutter cancels a running countdown, refuses without a camera, starts a self-timer
 * countdown that expire_countdown later fires, or calls fire at once; fire picks take_photo,
 * start_recording or stop_recording from mode_ and recording_start_. Saves and finalized clips go
 * to the CameraWorker under job numbers drawn from job_counter_, and collect_results polls the
 * worker, registers each saved capture with the document and files its outcome in finished_jobs_
 * for take_job_outcome to hand out. Without a library directory, photos are registered at once at
 * a nominal size and nothing is saved.
 */
#include "apps/camera/src/app/capture_controller.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/video/video.hpp"
#include "runtime/blobs/blobs.hpp"

namespace camera {
namespace {

#ifdef CAMERA_VERSION
// Written as the software of each saved photo; the version is appended only when CAMERA_VERSION is
// defined at build time.
constexpr const char* kPhotoSoftware = "Camera " CAMERA_VERSION;
#else
constexpr const char* kPhotoSoftware = "Camera";
#endif

// Zero means no countdown: press_shutter then fires at once. The trailing return covers values
// outside the enumerators.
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
  // A value outside the enumerators gets the largest size.
  return {4032, 3024};
}

// Only a stopped clip reports its frame rate; clips ended by a limit keep their limit message even
// when mostly repeats.
std::string saved_clip_status(RecordingEnd end, const SavedClip& clip) {
  // A clip that is mostly repeats says why it looks jerky; a few repeats go unmentioned.
  if (end == RecordingEnd::Stopped && clip.frames > 0 && clip.repeats * 2 > clip.frames) {
    // The share of new frames times the frame rate, rounded to nearest by adding half the divisor:
    // 90 frames with 60 repeats at a rate of 30 give (30 * 30 + 45) / 90 = 10.
    const std::size_t fps = ((clip.frames - clip.repeats) * kVideoFrameRate + clip.frames / 2) / clip.frames;
    return "Recording at " + std::to_string(fps) + " fps: the camera or this computer is too slow for 30";
  }
  switch (end) {
    case RecordingEnd::Stopped: return "Video saved";
    case RecordingEnd::FrameLimit: return "Video saved; the 30-second limit was reached";
    case RecordingEnd::SizeLimit: return "Video saved; the size limit was reached";
  }
  return "Video saved";
}

}  // namespace

// The same id always hashes to the same media id, so made-up captures get stable ids.
std::string sample_media_id(std::string_view id) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(id.data());
  return std::string(kPortableMediaPrefix) + blobs::hash_hex({bytes, id.size()});
}

// Turning tags off rearms the location source; a fix is wanted only while tags are on and the
// camera screen is shown.
void CaptureController::follow_location(bool tags_on, bool camera_shown, StatusLine& status) {
  if (!tags_on) location_->rearm();
  location_->want(tags_on && camera_shown);
  if (location_->take_unavailable()) status.show("Location unavailable: photos are saved without a place");
}

// Refused while a countdown or recording runs, so neither changes mode under it; the caller learns
// of the refusal from the false return.
bool CaptureController::set_mode(CameraMode mode, CaptureContext& context) {
  if (countdown_ || recording_start_) return false;
  mode_ = mode;
  context.document.record(change::SetMode{mode}, context.status);
  return true;
}

// Rounds up and never shows less than 1: 2001 ms left gives (2001 + 999) / 1000 = 3, and a passed
// deadline not yet expired still shows 1.
std::optional<int> CaptureController::countdown_seconds(ui::MonotonicClock::time_point now) const {
  if (!countdown_) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(countdown_->deadline - now).count();
  return static_cast<int>(std::max<std::int64_t>((left + 999) / 1000, 1));
}

Outcome CaptureController::press_shutter(CaptureContext& context) {
  const std::string_view failure_code = mode_ == CameraMode::Photo ? "camera.save_failed" : "camera.video_failed";
  // A press during the countdown cancels it rather than firing early.
  if (countdown_) {
    countdown_.reset();
    context.status.show("Timer cancelled");
    // Whoever waits for the countdown learns it ended here.
    countdown_end_ = cancelled("Timer cancelled");
    return *countdown_end_;
  }
  // Without a camera there is nothing to count down to; the recording in progress can still
  // be stopped.
  if (!context.camera_usable && !recording_start_) {
    std::string text = mode_ == CameraMode::Photo ? "Connect a camera to capture" : "Connect a camera to record";
    context.status.caution(text);
    return failed(std::string(failure_code), std::move(text));
  }
  // With the self-timer set, the press starts a countdown whose expiry presses again.
  if (const int seconds = timer_seconds(context.document.settings().timer); seconds > 0) {
    start_countdown(seconds, clock_());
    context.status.show("Timer set for " + std::to_string(seconds) + " seconds");
    return pending();
  }
  return fire(context);
}

// Clearing countdown_end_ keeps a waiter from reading the end of an earlier countdown.
void CaptureController::start_countdown(int seconds, ui::MonotonicClock::time_point now) {
  countdown_ = Countdown{now + std::chrono::seconds(seconds), mode_};
  countdown_end_.reset();
}

// Meant to be called repeatedly; does nothing until the deadline passes, then fires only if the
// mode is still the one the countdown started in.
void CaptureController::expire_countdown(CaptureContext& context) {
  if (!countdown_ || clock_() < countdown_->deadline) return;
  const CameraMode started_in = countdown_->mode;
  countdown_.reset();
  context.status.changed();
  if (started_in == mode_) {
    countdown_end_ = fire(context);
  } else {
    context.status.show("Timer cancelled because capture mode changed");
    countdown_end_ = cancelled("Timer cancelled because capture mode changed");
  }
}

// In video mode the same press starts a recording or, when one runs, stops it; a successful stop
// is pending until collect_results sees the clip.
Outcome CaptureController::fire(CaptureContext& context) {
  if (mode_ == CameraMode::Photo) return take_photo(context);
  if (!recording_start_) return start_recording(context);
  auto stopped = stop_recording(context);
  if (!stopped) {
    context.status.show(stopped.error());
    return failed("camera.video_failed", std::move(stopped.error()));
  }
  return pending(*stopped);
}

// The JSON is built before the record is moved into the document, whose refusal turns into a
// failed outcome.
Outcome CaptureController::register_capture(CaptureRecord capture, CaptureContext& context) {
  nlohmann::json value = {{"capture_id", capture.id}, {"media_id", capture.media_id}};
  if (auto registered = context.document.register_capture(std::move(capture), context.status); !registered) {
    return failed("camera.register_refused", std::move(registered.error()));
  }
  return completed(std::move(value));
}

// At most 8 outcomes are kept; insert_or_assign replaces any outcome already stored for the same
// job.
void CaptureController::finish_job(std::uint64_t job, Outcome outcome) {
  // Outcomes nobody takes are dropped, oldest first: an invocation waits for one recent job.
  constexpr std::size_t kKeptJobs = 8;
  finished_jobs_.insert_or_assign(job, std::move(outcome));
  while (finished_jobs_.size() > kKeptJobs) finished_jobs_.erase(finished_jobs_.begin());
}

// Removing the entry hands each outcome out once; a second ask returns nullopt.
std::optional<Outcome> CaptureController::take_job_outcome(std::uint64_t job) {
  const auto found = finished_jobs_.find(job);
  if (found == finished_jobs_.end()) return std::nullopt;
  Outcome outcome = std::move(found->second);
  finished_jobs_.erase(found);
  return outcome;
}

Outcome CaptureController::take_photo(CaptureContext& context) {
  const CameraSettings& settings = context.document.settings();
  if (!context.camera_usable) {
    context.status.caution("Connect a camera to capture");
    return failed("camera.save_failed", "Connect a camera to capture");
  }
  // The made-up id comes from context.now and the format: now 42 with JPEG gives IMG_42.jpg.
  if (!context.library_dir) {
    const std::string extension = settings.photo_format == PhotoFormat::Png ? "png" : "jpg";
    const std::string id = "IMG_" + std::to_string(context.now) + "." + extension;
    const auto [width, height] = nominal_size(settings.resolution);
    Outcome outcome = register_capture(CaptureRecord{id, sample_media_id(id), CameraMode::Photo, context.now, width,
                                                     height, 0, "New capture", context.facing},
                                       context);
    if (is_completed(outcome)) context.status.show("Photo saved");
    return outcome;
  }
  // At the maximum the counter is refused rather than wrapped back to job numbers already used.
  if (job_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    context.status.show("Camera job counter exhausted; restart Camera");
    return failed("camera.save_failed", "Camera job counter exhausted; restart Camera");
  }
  // The number is committed to job_counter_ only after the worker accepts the save, so a refused
  // submit uses up no number.
  const std::uint64_t job = job_counter_ + 1;
  // The moment of the press is the photo's time, whenever the worker gets to it.
  const auto taken = std::chrono::system_clock::now();
  PhotoDetails details{.taken = taken,
                       .utc_offset = std::nullopt,
                       .make = context.identity.make,
                       .model = context.identity.model,
                       .software = kPhotoSoftware,
                       .position = settings.geotag ? location_->fresh_fix(taken)
                                                                       : std::nullopt};
  SavePhoto photo{*context.library_dir, context.latest_frame, job, settings.photo_format, context.facing,
                  std::move(details)};
  // With HDR on, the frames kept by keep_for_burst go with the save.
  if (settings.hdr) photo.burst = burst_.burst_for(context.latest_frame);
  auto submitted = context.worker.submit_photo(std::move(photo));
  if (!submitted) {
    context.status.show(submitted.error().message);
    return failed("camera.save_failed", std::move(submitted.error().message));
  }
  job_counter_ = job;
  pending_photo_ = job;
  context.status.show("Saving photo…");
  return pending(job);
}

Outcome CaptureController::start_recording(CaptureContext& context) {
  if (!context.camera_usable) {
    context.status.caution("Connect a camera to record");
    return failed("camera.video_failed", "Connect a camera to record");
  }
  // A new recording waits until the previous clip has been finalized and polled.
  if (finalizing_) {
    context.status.show("Finalizing the previous video…");
    return failed("camera.video_failed", "Finalizing the previous video…");
  }
  RecordingTarget target{context.library_dir, context.facing, std::chrono::steady_clock::now()};
  if (context.document.settings().sound) target.microphone = microphone_;
  target.created = std::chrono::system_clock::now();
  target.software = std::string("Camera ") + CAMERA_VERSION;
  // Cleared so the worker's first sound state after the start counts as a change in
  // collect_results.
  sound_live_ = false;
  if (auto begun = context.worker.begin_recording(std::move(target)); !begun) {
    context.status.show(begun.error());
    return failed("camera.video_failed", std::move(begun.error()));
  }
  // The frame already on screen starts the clip, so it does not wait for the next camera frame.
  if (context.latest_frame) {
    if (auto pushed = context.worker.push_recording_frame(context.latest_frame); !pushed) {
      context.status.show(pushed.error());
      return failed("camera.video_failed", std::move(pushed.error()));
    }
  }
  // Set only after the worker accepted the start and the first frame, so a failure leaves no
  // recording marked as running.
  recording_start_ = context.now;
  context.status.changed();
  return completed();
}

// Nothing changes unless the worker accepts the finalize request: a refusal leaves the recording
// running and the counter untouched.
std::expected<std::uint64_t, std::string> CaptureController::stop_recording(CaptureContext& context) {
  if (!recording_start_) return std::unexpected("No recording is in progress");
  if (job_counter_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected("Camera job counter exhausted; restart Camera");
  }
  const std::uint64_t job = job_counter_ + 1;
  if (auto requested = context.worker.request_finalize(
          FinalizeRequest{context.library_dir, job, context.facing, std::chrono::steady_clock::now()});
      !requested) {
    return std::unexpected(requested.error());
  }
  recording_start_.reset();
  job_counter_ = job;
  finalizing_ = true;
  pending_recording_ = job;
  context.status.show("Finalizing video…");
  return job;
}

// A lost camera ends a running recording through the normal stop, so the clip is still finalized.
void CaptureController::camera_lost(CaptureContext& context) {
  if (!recording_start_) return;
  if (auto stopped = stop_recording(context); !stopped) context.status.show(stopped.error());
}

// Turning HDR off drops the kept frames, so a later HDR photo does not merge stale frames.
void CaptureController::keep_for_burst(const std::shared_ptr<const Frame>& frame, bool hdr) {
  if (hdr) {
    burst_.push(frame);
  } else {
    burst_.clear();
  }
}

// Called for each frame; does nothing when no recording runs.
void CaptureController::record_frame(CameraWorker& worker, const std::shared_ptr<const Frame>& frame,
                                     StatusLine& status) {
  if (!recording_start_) return;
  // The frame is shown either way; only the recording misses it.
  if (auto pushed = worker.push_recording_frame(frame); !pushed) status.show(pushed.error());
}

void CaptureController::collect_results(CaptureContext& context) {
  // What the microphone did is said once, while the take goes on.
  auto sound = context.worker.take_sound_state();
  // std::exchange returns the old value, so the status changes only when the microphone went live
  // or quiet.
  if (std::exchange(sound_live_, sound.live) != sound.live) context.status.changed();  // the REC pill's microphone
  if (sound.notice) context.status.show(*sound.notice);
  while (auto result = context.worker.poll_photo()) {
    context.status.changed();
    // Only the job being waited on clears the pending photo; an older result leaves a newer
    // pending one in place.
    if (pending_photo_ == result->job) {
      pending_photo_.reset();
    }
    if (!result->outcome) {
      std::string text = "Save failed: " + result->outcome.error();
      context.status.fail(text);
      finish_job(result->job, failed("camera.save_failed", std::move(text)));
      continue;
    }
    const SavedPhoto& saved = *result->outcome;
    Outcome outcome = register_capture(CaptureRecord{saved.capture_id, saved.media_id, CameraMode::Photo, context.now,
                                                     saved.width, saved.height, 0, "New capture", saved.facing},
                                       context);
    if (is_completed(outcome)) context.status.show("Photo saved");
    finish_job(result->job, std::move(outcome));
  }
  while (auto result = context.worker.poll_recording()) {
    context.status.changed();
    finalizing_ = false;
    // A clip ended at its limit arrives while still recording, or answers a stop made after:
    // its outcome is then the stop's.
    recording_start_.reset();
    std::uint64_t job = result->job;
    // A limit-ended clip polled after the user pressed stop answers that stop's job N, so a waiter
    // on N gets it; without a stop it keeps its own job.
    if (pending_recording_ && (*pending_recording_ == result->job || result->end != RecordingEnd::Stopped)) {
      job = *std::exchange(pending_recording_, std::nullopt);
    }
    if (!result->outcome) {
      std::string text = "Save failed: " + result->outcome.error();
      context.status.fail(text);
      finish_job(job, failed("camera.video_failed", std::move(text)));
      continue;
    }
    const SavedClip& clip = *result->outcome;
    Outcome outcome = register_capture(CaptureRecord{clip.capture_id, clip.media_id, CameraMode::Video, context.now,
                                                     clip.width, clip.height, clip.duration_ms, "New clip", clip.facing},
                                       context);
    if (is_completed(outcome)) context.status.show(saved_clip_status(result->end, clip));
    finish_job(job, std::move(outcome));
  }
}

}  // namespace camera
