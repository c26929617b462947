#pragma once

// The bounded worker: the one long-lived thread that does the camera's slow work
// (saving photos, and later encoding recordings, rendering thumbnails and
// decoding codes) off the UI thread.
//
// The UI thread talks to it through one job queue and four result queues, each
// holding at most one message, plus the lock-guarded recording state. The UI
// thread never waits on the worker: a job that cannot be queued at once is
// refused with a sentence for the status line, and results are polled.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/camera/src/worker/jobs.hpp"
#include "runtime/blobs/blobs.hpp"
#include "runtime/sync/channel.hpp"
#include "runtime/sync/mailbox.hpp"
#include "runtime/sync/thread.hpp"

namespace camera {

inline constexpr const char* kBoundedWorkerThreadName = "camera-bounded-worker";

// How long closing waits for the worker to finish the job it is on. Longer than any honest
// job (a large PNG takes a few hundred milliseconds); a job stuck in a system call must not
// keep the window from closing, so past this the worker is left to end on its own.
inline constexpr std::chrono::milliseconds kWorkerStopTimeout{2000};

// Why a job was not queued. The message is what the status line shows; the kind is what
// callers decide by (a busy worker is simply asked again later).
struct WorkerRefusal {
  enum class Kind : std::uint8_t { Busy, Disconnected, NotStarted };
  Kind kind = Kind::Busy;
  std::string message;
};

inline constexpr std::string_view kScanCounterExhausted = "Code scan counter exhausted; restart Camera";

// The number the next code scan takes after `counter`, or the exhausted sentence once the
// counter is at its end. Callers store the number only after the scan was queued.
std::expected<std::uint64_t, std::string> next_scan_number(std::uint64_t counter);

// Owned by the application record and used from the UI thread only.
class CameraWorker {
 public:
  // Starts the worker thread. Photos are registered in `blobs`; without a store
  // every photo save fails verification (and its file is removed again). When
  // the thread cannot be created the worker is returned as not_started().
  //
  // `notify`, when given, is called on the worker thread after each result is queued, so that
  // the UI's event loop can be woken instead of polling. It must be safe to call from any
  // thread and own what it uses: a worker left behind at closing may still call it.
  // `keep_unshared`: a photo the blob store cannot take is kept in the library all the same
  // (when nothing but the library can be written), instead of being removed.
  static CameraWorker start(std::optional<blobs::Store> blobs, std::function<void()> notify = {},
                            bool keep_unshared = false);

  // A worker without a thread: every submission is refused with its
  // "couldn't start" sentence and polls find nothing.
  static CameraWorker not_started();

  CameraWorker(CameraWorker&& other) noexcept;
  CameraWorker& operator=(CameraWorker&& other) noexcept;
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;

  // Closes the queues and joins the thread. The worker finishes the job it is
  // on before it notices, so this is the one place the UI thread waits for it,
  // for at most kWorkerStopTimeout; a worker still busy then is detached (it
  // owns all it touches) and reported on standard error. A photo already
  // queued may still be saved; its result is dropped.
  ~CameraWorker();

  // Queues a photo save. Refused while another job waits in the queue.
  std::expected<void, WorkerRefusal> submit_photo(SavePhoto job);
  // Never waits: a worker that is busy refuses with "Thumbnail queue is busy".
  std::expected<void, WorkerRefusal> submit_thumbnail(Thumbnail job);
  // Never waits: a busy worker refuses with "A code scan is already running" (Kind::Busy),
  // which a live scan takes as "skip this frame".
  std::expected<void, WorkerRefusal> submit_scan(CodeScan job);

  // Asks the worker to run its recording step soon; a queue that already holds
  // a job counts as success, since the worker runs the step after that job.
  std::expected<void, std::string> wake_recording();

  // Marks a recording start for the worker to take. The target is where the
  // clip goes when the worker ends it at its limits, before any stop.
  std::expected<void, std::string> begin_recording(RecordingTarget target);
  // Offers the newest frame to the recording; an untaken older frame is replaced.
  // The frame is shared, not copied: it is the one the UI keeps as its latest.
  std::expected<void, std::string> push_recording_frame(std::shared_ptr<const Frame> frame);
  // Asks the worker to finish the current recording.
  std::expected<void, std::string> request_finalize(FinalizeRequest request);

  // The running recording's sound: whether a microphone records it, and a notice for the
  // status line, handed out once.
  struct SoundState {
    bool live = false;
    std::optional<std::string> notice;
  };
  SoundState take_sound_state();

  // One waiting result each, or nothing; never blocks.
  std::optional<PhotoResult> poll_photo();
  std::optional<RecordingResult> poll_recording();
  std::optional<ThumbnailResult> poll_thumbnail();
  std::optional<ScanResult> poll_scan();

  // The recording state the worker shares.
  const std::shared_ptr<runtime::sync::Mailbox<RecordingShared>>& recording_state() const { return recording_; }

 private:
  CameraWorker();
  void shut_down() noexcept;
  std::expected<void, std::string> wake_or_undo(void (*undo)(RecordingShared&));

  std::optional<runtime::sync::Sender<CameraJob>> jobs_;  // absent when the thread did not start
  runtime::sync::Receiver<PhotoResult> photo_results_;
  runtime::sync::Receiver<RecordingResult> recording_results_;
  runtime::sync::Receiver<ThumbnailResult> thumbnail_results_;
  runtime::sync::Receiver<ScanResult> scan_results_;
  std::shared_ptr<runtime::sync::Mailbox<RecordingShared>> recording_;
  runtime::sync::BoundedThread thread_;
};

}  // namespace camera
