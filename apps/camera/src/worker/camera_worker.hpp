#pragma once

// The bounded worker: the one long-lived thread that does the camera's slow work
// (saving photos, and later encoding recordings, rendering thumbnails and
// decoding codes) off the UI thread.
//
// The UI thread talks to it through one job queue and four result queues, each
// holding at most one message, plus the lock-guarded recording state. The UI
// thread never waits on the worker: a job that cannot be queued at once is
// refused with a sentence for the status line, and results are polled.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "apps/camera/src/worker/jobs.hpp"
#include "runtime/blobs/blobs.hpp"
#include "runtime/sync/channel.hpp"
#include "runtime/sync/mailbox.hpp"

namespace camera {

inline constexpr const char* kBoundedWorkerThreadName = "camera-bounded-worker";

// Owned by the application record and used from the UI thread only.
class CameraWorker {
 public:
  // Starts the worker thread. Photos are registered in `blobs`; without a store
  // every photo save fails verification (and its file is removed again). When
  // the thread cannot be created the worker is returned as not_started().
  static CameraWorker start(std::optional<blobs::Store> blobs);

  // A worker without a thread: every submission is refused with its
  // "couldn't start" sentence and polls find nothing.
  static CameraWorker not_started();

  CameraWorker(CameraWorker&& other) noexcept;
  CameraWorker& operator=(CameraWorker&& other) noexcept;
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;

  // Closes the queues and joins the thread. The worker finishes the job it is
  // on before it notices (a large PNG takes a few hundred milliseconds), so this
  // is the one place the UI thread waits for it. A photo already queued may
  // still be saved; its result is dropped.
  ~CameraWorker();

  // Queues a photo save. Refused while another job waits in the queue.
  std::expected<void, std::string> submit_photo(SavePhoto job);
  // Never waits: a worker that is busy refuses with "Thumbnail queue is busy".
  std::expected<void, std::string> submit_thumbnail(Thumbnail job);

  // Asks the worker to run its recording step soon; a queue that already holds
  // a job counts as success, since the worker runs the step after that job.
  std::expected<void, std::string> wake_recording();

  // Marks a recording start for the worker to take.
  std::expected<void, std::string> begin_recording();
  // Offers the newest frame to the recording; an untaken older frame is replaced.
  std::expected<void, std::string> push_recording_frame(Frame frame);
  // Asks the worker to finish the current recording.
  std::expected<void, std::string> request_finalize(FinalizeRequest request);

  // One waiting result each, or nothing; never blocks.
  std::optional<PhotoResult> poll_photo();
  std::optional<RecordingResult> poll_recording();
  std::optional<ThumbnailResult> poll_thumbnail();
  std::optional<ScanResult> poll_scan();

  // The recording state the worker shares.
  const std::shared_ptr<sync::Mailbox<RecordingShared>>& recording_state() const { return recording_; }

 private:
  CameraWorker();
  void shut_down() noexcept;
  std::expected<void, std::string> wake_or_undo(void (*undo)(RecordingShared&));

  std::optional<sync::Sender<CameraJob>> jobs_;  // absent when the thread did not start
  sync::Receiver<PhotoResult> photo_results_;
  sync::Receiver<RecordingResult> recording_results_;
  sync::Receiver<ThumbnailResult> thumbnail_results_;
  sync::Receiver<ScanResult> scan_results_;
  std::shared_ptr<sync::Mailbox<RecordingShared>> recording_;
  std::thread thread_;
};

}  // namespace camera
