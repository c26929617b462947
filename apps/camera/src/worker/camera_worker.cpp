#include "apps/camera/src/worker/camera_worker.hpp"

#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "apps/camera/src/capture/microphone.hpp"
#include "apps/camera/src/hdr/merge.hpp"
#include "apps/camera/src/library/library.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/library/thumbnail.hpp"
#include "apps/camera/src/codes/scan_image.hpp"
#include "apps/camera/src/video/video.hpp"
#include "runtime/blobs/blobs.hpp"
#include "runtime/sync/thread.hpp"

namespace camera {
namespace {

constexpr std::string_view kPhotoNoWorker = "Camera background worker couldn't start";
constexpr std::string_view kPhotoBusy = "Camera is still saving the previous photo";
constexpr std::string_view kPhotoGone = "Camera background worker disconnected";
constexpr std::string_view kVideoNoWorker = "Camera video worker couldn't start";
constexpr std::string_view kVideoGone = "Camera video worker disconnected";
constexpr std::string_view kVideoStateUnavailable = "Camera video worker state is unavailable";
constexpr std::string_view kStillFinalizing = "Camera is still finalizing the previous video";
constexpr std::string_view kUnverifiedPhoto = "couldn't verify portable media bytes";

std::unexpected<std::string> refusal(std::string_view text) { return std::unexpected(std::string(text)); }

enum class Offer { Queued, Full, Gone, NoWorker };

Offer offer(const std::optional<runtime::sync::Sender<CameraJob>>& jobs, CameraJob job) {
  if (!jobs) return Offer::NoWorker;
  auto sent = jobs->try_send(std::move(job));
  if (sent) return Offer::Queued;
  return sent.error().reason == runtime::sync::TrySendFailure::Full ? Offer::Full : Offer::Gone;
}

template <class T>
std::optional<T> take(runtime::sync::Receiver<T>& results) {
  auto result = results.try_recv();
  if (!result) return std::nullopt;
  return std::move(*result);
}

// A burst becomes the job's frame: their merge, noted in the EXIF block. A burst that cannot
// be merged leaves the frame as it was, the photo HDR off would have taken. Frames that the
// viewfinder shows reduced are merged at the camera's full size.
void merge_burst_into(SavePhoto& job) {
  std::vector<std::shared_ptr<const Frame>> burst;
  if (job.burst.size() >= 2) {
    for (auto& frame : job.burst) {
      if (auto full = full_size_picture(std::move(frame))) burst.push_back(std::move(*full));
    }
  }
  job.burst.clear();
  if (burst.size() < 2) return;
  auto merged = hdr::merge_burst(burst);
  burst.clear();
  if (merged.frames < 2) return;
  job.frame = std::make_shared<const Frame>(std::move(merged.image));
  if (job.details) job.details->description = "HDR: merged " + std::to_string(merged.frames) + " frames";
}

// Takes the job by value so that the frame is freed as soon as it is written,
// not held while the result waits for room in its queue.
PhotoResult run_save_photo(SavePhoto job, const std::optional<blobs::Store>& blobs, bool keep_unshared) {
  PhotoResult result{job.job, std::unexpected(std::string())};
  merge_burst_into(job);
  // The viewfinder's frame may show the camera's picture smaller than it came: the photo
  // decodes that picture whole.
  auto full = full_size_picture(std::move(job.frame));
  if (!full) {
    result.outcome = std::unexpected("couldn't decode the camera's picture: " + full.error());
    return result;
  }
  const std::uint32_t width = (*full)->width;
  const std::uint32_t height = (*full)->height;
  auto path = save_photo(job.dir, **full, job.format, job.details);
  full->reset();  // this job's share is done; the UI may still hold the frame
  if (!path) {
    result.outcome = std::unexpected(std::move(path.error()));
    return result;
  }
  std::optional<std::string> media_id;
  if (blobs) media_id = register_portable_file(*blobs, *path);
  // Where nothing can be written but the library, the photo is kept under its content's id.
  if (!media_id && keep_unshared) media_id = portable_id_of_file(*path);
  if (!media_id) {
    // A capture other applications cannot open by content is not kept.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    result.outcome = refusal(kUnverifiedPhoto);
    return result;
  }
  result.outcome = SavedPhoto{path->filename().string(), *path, std::move(*media_id), width, height, job.facing};
  return result;
}

// Decodes on the worker thread. A file that cannot be read is "no code", not an error: the
// user picked something that holds no code we can see. Running out of memory on a huge frame
// or picture is the one error, and it must not end the worker. `luma` is the worker's grey
// buffer, kept from one live frame to the next: allocating and releasing a fresh one for every
// 4K frame made the allocator hand the memory back to the system each time, and faulting it
// in again cost more than the decoding.
ScanResult run_code_scan(CodeScan job, image::GreyImage& luma) {
  ScanResult result{std::move(job.source_label), job.number, job.from_file, 0, 0, std::optional<ScanHit>()};
  try {
    if (auto* frame = std::get_if<std::shared_ptr<const Frame>>(&job.image)) {
      if (*frame) {
        live_frame_luma(**frame, luma);
      } else {
        luma.pixels.clear();
        luma.width = 0;
        luma.height = 0;
      }
      frame->reset();  // the UI may still hold it; this share is done
      result.width = luma.width;
      result.height = luma.height;
      result.outcome = choose_hit(decode_frame(luma, job.number), luma.width, luma.height);
    } else {
      auto scan = scan_still_file(std::get<std::filesystem::path>(job.image));
      if (scan) {
        result.width = scan->width;
        result.height = scan->height;
        result.outcome = std::move(scan->hit);
      } else {
        result.outcome = std::optional<ScanHit>();
        result.unreadable = std::move(scan.error());
      }
    }
  } catch (const std::bad_alloc&) {
    result.outcome = refusal("not enough memory to scan the image");
  } catch (const std::length_error&) {
    result.outcome = refusal("not enough memory to scan the image");
  }
  return result;
}

// The state the worker thread owns: the receiving end of the jobs, the sending
// ends of the results and its share of the recording state.
class BoundedWorker {
 public:
  BoundedWorker(runtime::sync::Receiver<CameraJob> jobs, runtime::sync::Sender<PhotoResult> photos,
                runtime::sync::Sender<RecordingResult> recordings, runtime::sync::Sender<ThumbnailResult> thumbnails,
                runtime::sync::Sender<ScanResult> scans,
                std::shared_ptr<runtime::sync::Mailbox<RecordingShared>> recording, std::optional<blobs::Store> blobs,
                std::function<void()> notify, bool keep_unshared)
      : jobs_(std::move(jobs)),
        photos_(std::move(photos)),
        recordings_(std::move(recordings)),
        thumbnails_(std::move(thumbnails)),
        scans_(std::move(scans)),
        recording_(std::move(recording)),
        blobs_(std::move(blobs)),
        notify_(std::move(notify)),
        keep_unshared_(keep_unshared) {}

  // Ends when the application closes the job queue or stops collecting results.
  void operator()() {
    while (recording_step()) {
      auto job = jobs_.recv();
      if (!job) return;
      if (!std::visit([this](auto& j) { return handle(std::move(j)); }, *job)) return;
    }
  }

 private:
  // Runs before every job and after each one, so frames pushed with a wake reach the
  // recording: takes a start, the newest frame and a stop from the shared state, encodes the
  // frame, and on a stop assembles, registers and writes the clip. Returns whether to keep
  // running: a broken lock or a departed application ends the worker.
  //
  // A clip that can take no more (900 frames or 63 MiB) is finished here at once, as a stop
  // would finish it, into the place its start named: recording on would keep nothing more.
  bool recording_step() {
    struct Taken {
      bool start = false;
      RecordingTarget target;
      std::shared_ptr<const Frame> frame;
      std::optional<FinalizeRequest> finalize;
    };
    auto taken = recording_->with_lock([](RecordingShared& shared) {
      Taken t{std::exchange(shared.recording_active, false),
              {},
              std::move(shared.pending_frame),
              std::move(shared.finalize)};
      if (t.start) t.target = shared.target;
      shared.pending_frame.reset();
      shared.finalize.reset();
      return t;
    });
    if (!taken) return false;
    if (taken->start) {
      microphone_.reset();
      writer_.emplace(taken->target.started_at);
      writer_->set_info({clip_date(taken->target.created), taken->target.software});
      target_ = std::move(taken->target);
      ended_at_limit_ = false;
    }
    RecordingEnd end = RecordingEnd::Stopped;
    if (taken->frame && writer_) {
      const auto added = writer_->add_frame(*taken->frame);
      if (!added && added.error() == FrameRefusal::FrameLimit) end = RecordingEnd::FrameLimit;
      if (!added && added.error() == FrameRefusal::SizeLimit) end = RecordingEnd::SizeLimit;
    }
    taken->frame.reset();  // the UI may still hold it; this share is done
    // The microphone starts after the opening frame is in, so that the clip's start does not
    // wait for it; the sound it misses meanwhile is silence.
    if (taken->start && target_.microphone && !start_microphone()) return false;
    if (!collect_sound()) return false;

    if (taken->finalize && !writer_ && ended_at_limit_) {
      // The stop came for a recording already finished at its limit; that result answers it.
      ended_at_limit_ = false;
      return true;
    }
    if (taken->finalize) return deliver(finish_clip(*taken->finalize, end));
    if (end == RecordingEnd::Stopped) return true;
    ended_at_limit_ = true;
    return deliver(finish_clip(FinalizeRequest{target_.dir, 0, target_.facing, std::nullopt}, end));
  }

  // Starts the recording's microphone; a microphone that cannot start leaves the clip silent
  // and says why. False when the application has gone.
  bool start_microphone() {
    auto started = Microphone::start(*target_.microphone);
    if (started) {
      microphone_.emplace(std::move(*started));
      return publish_sound(true, std::nullopt);
    }
    return publish_sound(false, "Recording without sound: " + started.error());
  }

  // Moves the sound captured so far into the clip. A microphone that failed ends the sound,
  // not the take. False when the application has gone.
  bool collect_sound() {
    if (!microphone_) return true;
    for (const SoundChunk& chunk : microphone_->take()) {
      if (writer_) writer_->add_sound(chunk);
    }
    if (microphone_->failure()) {
      microphone_.reset();
      return publish_sound(false, std::string("Microphone lost: the video goes on without sound"));
    }
    return true;
  }

  bool publish_sound(bool live, std::optional<std::string> notice) {
    const auto published = recording_->with_lock([&](RecordingShared& shared) {
      shared.sound_live = live;
      if (notice) shared.sound_notice = std::move(notice);
    });
    if (!published) return false;
    if (notify_) notify_();
    return true;
  }

  RecordingResult finish_clip(const FinalizeRequest& request, RecordingEnd end) {
    RecordingResult result{request.job, std::unexpected(std::string()), end};
    // Stopping the microphone first lets its last buffers in; then nothing more comes.
    if (microphone_) {
      microphone_->stop();
      for (const SoundChunk& chunk : microphone_->take()) {
        if (writer_) writer_->add_sound(chunk);
      }
      microphone_.reset();
      (void)publish_sound(false, std::nullopt);
    }
    std::optional<VideoWriter> writer = std::exchange(writer_, std::nullopt);
    // A clip ended at its limit has no stop time; it ends now.
    if (writer) writer->finish(request.stopped_at.value_or(Clock::now()));
    const auto avi = writer ? writer->build_avi() : std::nullopt;
    if (!avi) {
      result.outcome = refusal("nothing recorded");
      return result;
    }
    // Without a library folder (the in-memory application) nothing is stored or written; the
    // clip still gets its content identity.
    std::optional<std::string> media_id;
    if (blobs_) {
      media_id = register_portable(*blobs_, *avi);
    } else if (!request.dir) {
      media_id = std::string(kPortableMediaPrefix) + blobs::hash_hex(*avi);
    }
    if (!media_id) {
      result.outcome = refusal("couldn't verify portable clip bytes");
      return result;
    }
    std::string name = video_file_name();
    std::optional<std::filesystem::path> path;
    if (request.dir) {
      auto written = write_video(*request.dir, name, *avi);
      if (!written) {
        result.outcome = std::unexpected(std::move(written.error()));
        return result;
      }
      path = std::move(*written);
      name = path->filename().string();  // numbered when the stamp's name was taken
    }
    result.outcome = SavedClip{name,
                               std::move(path),
                               std::move(*media_id),
                               writer->duration_ms(),
                               writer->width(),
                               writer->height(),
                               request.facing,
                               writer->slot_count(),
                               writer->repeats()};
    return result;
  }

  // A waiting send, then the wake-up; false when the application has gone.
  template <class T>
  bool send(runtime::sync::Sender<T>& results, T result) {
    if (!results.send(std::move(result))) return false;
    if (notify_) notify_();
    return true;
  }
  bool deliver(RecordingResult result) { return send(recordings_, std::move(result)); }

  bool handle(SavePhoto&& job) { return send(photos_, run_save_photo(std::move(job), blobs_, keep_unshared_)); }

  bool handle(Thumbnail&& job) {
    std::optional<Frame> picture;
    if (blobs_) picture = thumbnail_from_media(*blobs_, job.media_id, job.width, job.height);
    return send(thumbnails_, ThumbnailResult{std::move(job.key), job.number, std::move(picture)});
  }

  bool handle(CodeScan&& job) { return send(scans_, run_code_scan(std::move(job), scan_luma_)); }

  // The recording step at the top of the loop is all a wake asks for.
  bool handle(RecordingWake&&) { return true; }

  runtime::sync::Receiver<CameraJob> jobs_;
  runtime::sync::Sender<PhotoResult> photos_;
  runtime::sync::Sender<RecordingResult> recordings_;
  runtime::sync::Sender<ThumbnailResult> thumbnails_;
  runtime::sync::Sender<ScanResult> scans_;
  std::shared_ptr<runtime::sync::Mailbox<RecordingShared>> recording_;
  std::optional<blobs::Store> blobs_;
  std::function<void()> notify_;
  bool keep_unshared_ = false;
  image::GreyImage scan_luma_;            // grey copy of the last scanned frame, its buffer reused
  std::optional<VideoWriter> writer_;     // present from a start until its stop is taken
  std::optional<Microphone> microphone_;  // the running recording's sound, while it lasts
  RecordingTarget target_;                // where the current recording goes
  // The last recording was finished at its limit, and its stop may still be on the way.
  bool ended_at_limit_ = false;
};

}  // namespace

CameraWorker::CameraWorker() : recording_(std::make_shared<runtime::sync::Mailbox<RecordingShared>>()) {}

CameraWorker CameraWorker::not_started() { return CameraWorker(); }

CameraWorker CameraWorker::start(std::optional<blobs::Store> blobs, std::function<void()> notify, bool keep_unshared) {
  CameraWorker worker;
  auto [job_tx, job_rx] = runtime::sync::bounded<CameraJob>(1);
  auto [photo_tx, photo_rx] = runtime::sync::bounded<PhotoResult>(1);
  auto [recording_tx, recording_rx] = runtime::sync::bounded<RecordingResult>(1);
  auto [thumbnail_tx, thumbnail_rx] = runtime::sync::bounded<ThumbnailResult>(1);
  auto [scan_tx, scan_rx] = runtime::sync::bounded<ScanResult>(1);
  worker.photo_results_ = std::move(photo_rx);
  worker.recording_results_ = std::move(recording_rx);
  worker.thumbnail_results_ = std::move(thumbnail_rx);
  worker.scan_results_ = std::move(scan_rx);

  // The thread owns everything it touches (its channel ends, its share of the recording state,
  // its copy of the store), so one left behind at quit outlives this handle safely.
  auto body = std::make_unique<BoundedWorker>(std::move(job_rx), std::move(photo_tx), std::move(recording_tx),
                                              std::move(thumbnail_tx), std::move(scan_tx), worker.recording_,
                                              std::move(blobs), std::move(notify), keep_unshared);
  auto thread =
      runtime::sync::BoundedThread::spawn(kBoundedWorkerThreadName, [body = std::move(body)]() mutable { (*body)(); });
  if (!thread) {
    // Without the job sender every submission says the worker couldn't start.
    std::cerr << "camera: " << kBoundedWorkerThreadName << " couldn't start: " << thread.error() << "\n";
    return worker;
  }
  worker.jobs_.emplace(std::move(job_tx));
  worker.thread_ = std::move(*thread);
  return worker;
}

CameraWorker::CameraWorker(CameraWorker&& other) noexcept
    : jobs_(std::exchange(other.jobs_, std::nullopt)),
      photo_results_(std::move(other.photo_results_)),
      recording_results_(std::move(other.recording_results_)),
      thumbnail_results_(std::move(other.thumbnail_results_)),
      scan_results_(std::move(other.scan_results_)),
      recording_(std::move(other.recording_)),
      thread_(std::move(other.thread_)) {}

CameraWorker& CameraWorker::operator=(CameraWorker&& other) noexcept {
  if (this != &other) {
    shut_down();
    jobs_ = std::exchange(other.jobs_, std::nullopt);
    photo_results_ = std::move(other.photo_results_);
    recording_results_ = std::move(other.recording_results_);
    thumbnail_results_ = std::move(other.thumbnail_results_);
    scan_results_ = std::move(other.scan_results_);
    recording_ = std::move(other.recording_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

CameraWorker::~CameraWorker() { shut_down(); }

void CameraWorker::shut_down() noexcept {
  // Closing the job queue ends the worker's wait for a job. Closing the result
  // queues as well ends a send that would otherwise wait forever for the UI to
  // collect a result it no longer will.
  jobs_.reset();
  photo_results_ = {};
  recording_results_ = {};
  thumbnail_results_ = {};
  scan_results_ = {};
  if (!thread_.join_within(kWorkerStopTimeout)) {
    std::cerr << "camera: " << kBoundedWorkerThreadName << " did not stop in time; leaving it behind\n";
  }
}

namespace {

// The refusal for a job that was not queued, in the words of the job's kind.
std::expected<void, WorkerRefusal> queued_or_refused(Offer offered, std::string_view busy, std::string_view gone,
                                                     std::string_view not_started) {
  switch (offered) {
    case Offer::Queued: return {};
    case Offer::Full: return std::unexpected(WorkerRefusal{WorkerRefusal::Kind::Busy, std::string(busy)});
    case Offer::Gone: return std::unexpected(WorkerRefusal{WorkerRefusal::Kind::Disconnected, std::string(gone)});
    case Offer::NoWorker: break;
  }
  return std::unexpected(WorkerRefusal{WorkerRefusal::Kind::NotStarted, std::string(not_started)});
}

}  // namespace

std::expected<void, WorkerRefusal> CameraWorker::submit_thumbnail(Thumbnail job) {
  return queued_or_refused(offer(jobs_, std::move(job)), "Thumbnail queue is busy",
                           "Camera thumbnail worker disconnected", "Camera thumbnail worker couldn't start");
}

std::expected<std::uint64_t, std::string> next_scan_number(std::uint64_t counter) {
  if (counter == std::numeric_limits<std::uint64_t>::max()) return refusal(kScanCounterExhausted);
  return counter + 1;
}

std::expected<void, WorkerRefusal> CameraWorker::submit_scan(CodeScan job) {
  return queued_or_refused(offer(jobs_, std::move(job)), "A code scan is already running",
                           "Camera code scanner disconnected", "Camera code scanner couldn't start");
}

std::expected<void, WorkerRefusal> CameraWorker::submit_photo(SavePhoto job) {
  return queued_or_refused(offer(jobs_, std::move(job)), kPhotoBusy, kPhotoGone, kPhotoNoWorker);
}

std::expected<void, std::string> CameraWorker::wake_recording() {
  switch (offer(jobs_, RecordingWake{})) {
    case Offer::Queued:
    case Offer::Full: return {};
    case Offer::Gone: return refusal(kVideoGone);
    case Offer::NoWorker: break;
  }
  return refusal(kVideoNoWorker);
}

// A change that no worker will ever take is taken back, so that the shared
// state never claims a start or a stop is on its way when it is not (a later
// start would otherwise be refused as "still finalizing" for good).
std::expected<void, std::string> CameraWorker::wake_or_undo(void (*undo)(RecordingShared&)) {
  auto woken = wake_recording();
  if (!woken && recording_) static_cast<void>(recording_->with_lock(undo));
  return woken;
}

std::expected<void, std::string> CameraWorker::begin_recording(RecordingTarget target) {
  if (!recording_) return refusal(kVideoStateUnavailable);
  const auto begun = recording_->with_lock([&](RecordingShared& shared) {
    if (shared.recording_active || shared.finalize) return false;
    shared.recording_active = true;
    shared.target = std::move(target);
    return true;
  });
  if (!begun) return refusal(kVideoStateUnavailable);
  if (!*begun) return refusal(kStillFinalizing);
  return wake_or_undo([](RecordingShared& shared) { shared.recording_active = false; });
}

std::expected<void, std::string> CameraWorker::push_recording_frame(std::shared_ptr<const Frame> frame) {
  if (!recording_) return refusal(kVideoStateUnavailable);
  if (!frame) return {};  // nothing to record
  // The older frame is swapped out and released after the lock is.
  std::shared_ptr<const Frame> replaced(std::move(frame));
  const auto pushed = recording_->with_lock([&](RecordingShared& shared) { shared.pending_frame.swap(replaced); });
  if (!pushed) return refusal(kVideoStateUnavailable);
  return wake_or_undo([](RecordingShared& shared) { shared.pending_frame.reset(); });
}

std::expected<void, std::string> CameraWorker::request_finalize(FinalizeRequest request) {
  if (!recording_) return refusal(kVideoStateUnavailable);
  const auto stored = recording_->with_lock([&](RecordingShared& shared) {
    if (shared.finalize) return false;
    shared.finalize = std::move(request);
    return true;
  });
  if (!stored) return refusal(kVideoStateUnavailable);
  if (!*stored) return refusal(kStillFinalizing);
  return wake_or_undo([](RecordingShared& shared) { shared.finalize.reset(); });
}

CameraWorker::SoundState CameraWorker::take_sound_state() {
  SoundState state;
  if (!recording_) return state;
  (void)recording_->with_lock([&](RecordingShared& shared) {
    state.live = shared.sound_live;
    state.notice = std::exchange(shared.sound_notice, std::nullopt);
  });
  return state;
}

std::optional<PhotoResult> CameraWorker::poll_photo() { return take(photo_results_); }
std::optional<RecordingResult> CameraWorker::poll_recording() { return take(recording_results_); }
std::optional<ThumbnailResult> CameraWorker::poll_thumbnail() { return take(thumbnail_results_); }
std::optional<ScanResult> CameraWorker::poll_scan() { return take(scan_results_); }

}  // namespace camera
