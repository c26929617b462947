#include "apps/camera/src/worker/camera_worker.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <thread>

#include "apps/camera/src/frame/test_support/camera_jpeg.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: sanitizer builds on a busy machine are slow, and a pass never waits this long.
constexpr auto kPatience = 60s;

// Polls until `ready` holds or the patience runs out.
bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::optional<PhotoResult> wait_photo(CameraWorker& worker) {
  std::optional<PhotoResult> result;
  eventually([&] { return (result = worker.poll_photo()).has_value(); });
  return result;
}

std::optional<ScanResult> wait_scan(CameraWorker& worker) {
  std::optional<ScanResult> result;
  eventually([&] { return (result = worker.poll_scan()).has_value(); });
  return result;
}

std::optional<RecordingResult> wait_recording(CameraWorker& worker) {
  std::optional<RecordingResult> result;
  eventually([&] { return (result = worker.poll_recording()).has_value(); });
  return result;
}

// The total frame count in an AVI's main header.
std::uint32_t avi_frame_count(const std::vector<std::uint8_t>& avi) {
  constexpr std::size_t at = 48;  // RIFF, size, "AVI ", LIST, size, hdrl, avih, size, then four fields
  if (avi.size() < at + 4) return 0;
  return std::uint32_t{avi[at]} | std::uint32_t{avi[at + 1]} << 8 | std::uint32_t{avi[at + 2]} << 16 |
         std::uint32_t{avi[at + 3]} << 24;
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count_files(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  std::size_t n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

class CameraWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "camera-worker-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    library_ = root_ / "library";
    auto store = blobs::Store::open(root_ / "blobs");
    ASSERT_TRUE(store) << store.error();
    store_.emplace(std::move(*store));
  }
  void TearDown() override { fs::remove_all(root_); }

  SavePhoto photo(std::uint64_t job, PhotoFormat format = PhotoFormat::Png) const {
    return SavePhoto{library_, std::make_shared<const Frame>(sample_frame(2, 64, 48)), job, format, Facing::Front};
  }

  // Leaves the worker stuck in a waiting send: the first photo's result fills
  // its queue uncollected, the worker blocks delivering the second, and a third
  // job sits in the job queue. Returns how many photos were queued (3).
  std::uint64_t block_worker(CameraWorker& worker) {
    std::uint64_t queued = 0;
    for (std::uint64_t job = 1; job <= 3; ++job) {
      // A refusal only means the worker has not taken the previous job yet.
      EXPECT_TRUE(eventually([&] { return worker.submit_photo(photo(job)).has_value(); })) << "photo " << job;
      queued = job;
    }
    // The third was accepted only after the worker took the second, which it
    // does only after delivering the first: so the result queue is full now.
    return queued;
  }

  // Pushes small frames one at a time, each after the worker took the one before, so that
  // every frame reaches the recording.
  static void record_frames(CameraWorker& worker, int count) {
    const auto frame = std::make_shared<const Frame>(sample_frame(3, 8, 8));
    const auto taken = [&] {
      return worker.recording_state()->with_lock([](RecordingShared& s) { return !s.pending_frame; }).value_or(false);
    };
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(worker.push_recording_frame(frame));
      ASSERT_TRUE(eventually(taken)) << "frame " << i;
    }
  }

  fs::path root_;
  fs::path library_;
  std::optional<blobs::Store> store_;
};

TEST_F(CameraWorkerTest, PhotoBecomesAVerifiedPortableCapture) {
  struct Case {
    PhotoFormat format;
    const char* extension;
  };
  for (const Case c : {Case{PhotoFormat::Png, ".png"}, Case{PhotoFormat::Jpeg, ".jpg"}}) {
    SCOPED_TRACE(c.extension);
    library_ = root_ / ("library" + std::string(document_form(c.format)));
    CameraWorker worker = CameraWorker::start(store_);
    ASSERT_TRUE(worker.submit_photo(photo(41, c.format)));
    const auto result = wait_photo(worker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->job, 41u);
    ASSERT_TRUE(result->outcome) << result->outcome.error();
    const SavedPhoto& saved = *result->outcome;

    EXPECT_EQ(saved.path.parent_path(), library_);
    EXPECT_EQ(saved.path.extension(), c.extension);
    EXPECT_EQ(saved.capture_id, saved.path.filename().string());
    EXPECT_TRUE(saved.capture_id.starts_with("IMG_"));
    EXPECT_EQ(saved.width, 64u);
    EXPECT_EQ(saved.height, 48u);
    EXPECT_EQ(saved.facing, Facing::Front);

    // The id names exactly the bytes on disk, and the store hands them back verified.
    const auto bytes = read_all(saved.path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(saved.media_id, "media:blake3:" + blobs::hash_hex(bytes));
    EXPECT_EQ(load_portable(*store_, saved.media_id), bytes);

    const auto decoded = c.format == PhotoFormat::Jpeg ? image::decode_jpeg(bytes) : image::decode_png(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 64u);
    EXPECT_EQ(decoded->height, 48u);
    if (c.format == PhotoFormat::Png) {
      EXPECT_EQ(decoded->pixels, sample_frame(2, 64, 48).pixels);
    }
  }
}

// The viewfinder shows the camera's JPEG at a quarter of its size; the photo is the whole JPEG,
// turned left for right when the viewfinder's frame is.
TEST_F(CameraWorkerTest, PhotoOfAReducedFrameIsTheCamerasWholePicture) {
  const Frame picture = sample_frame(4, 640, 480);
  CameraWorker worker = CameraWorker::start(store_);
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "as the camera sees");
    Frame shown = test_frames::camera_jpeg_frame(picture, 4);
    ASSERT_EQ(shown.width, 160u);
    if (mirrored) mirror_frame(shown);
    SavePhoto job = photo(mirrored ? 2 : 1);
    job.frame = std::make_shared<const Frame>(shown);
    ASSERT_TRUE(eventually([&] { return worker.submit_photo(job).has_value(); }));
    const auto result = wait_photo(worker);
    ASSERT_TRUE(result && result->outcome) << (result ? result->outcome.error() : "no result");
    EXPECT_EQ(result->outcome->width, 640u);
    EXPECT_EQ(result->outcome->height, 480u);

    const auto saved = image::decode_png(read_all(result->outcome->path));
    ASSERT_TRUE(saved) << saved.error();
    Frame expected(image::decode_jpeg(*shown.jpeg).value().pixels, 640, 480);
    if (mirrored) mirror_frame(expected);
    EXPECT_TRUE(saved->pixels == expected.pixels);
  }
  // A frame whose JPEG is not the size it names is refused, not saved small.
  Frame lying = test_frames::camera_jpeg_frame(picture, 2);
  lying.full_width = 1280;
  SavePhoto job = photo(3);
  job.frame = std::make_shared<const Frame>(lying);
  ASSERT_TRUE(eventually([&] { return worker.submit_photo(job).has_value(); }));
  const auto refused = wait_photo(worker);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->outcome);
}

// An HDR burst is saved as its merge, and says so in its EXIF block; a burst that cannot be
// merged is saved as the newest frame alone, exactly as HDR off saves it.
TEST_F(CameraWorkerTest, BurstIsSavedAsItsMergeWithANote) {
  const auto newest = std::make_shared<const Frame>(sample_frame(2, 64, 48));
  const auto saved_bytes = [&](std::vector<std::shared_ptr<const Frame>> burst) {
    CameraWorker worker = CameraWorker::start(store_);
    SavePhoto job = photo(5);
    job.frame = newest;
    job.details = PhotoDetails{.taken = std::chrono::system_clock::time_point{},
                               .utc_offset = 0,
                               .make = "m",
                               .model = "c",
                               .software = "s",
                               .position = std::nullopt};
    job.burst = std::move(burst);
    EXPECT_TRUE(worker.submit_photo(std::move(job)));
    const auto result = wait_photo(worker);
    EXPECT_TRUE(result && result->outcome);
    return result && result->outcome ? read_all(result->outcome->path) : std::vector<std::uint8_t>{};
  };
  const auto has_note = [](const std::vector<std::uint8_t>& bytes, std::string_view note) {
    return std::ranges::search(bytes, note).size() == note.size();
  };
  const auto plain = saved_bytes({});
  ASSERT_FALSE(plain.empty());
  EXPECT_FALSE(has_note(plain, "HDR:"));

  const auto merged = saved_bytes({newest, newest, std::make_shared<const Frame>(sample_frame(2, 64, 48)), newest});
  EXPECT_TRUE(has_note(merged, "HDR: merged 4 frames"));
  const auto decoded = image::decode_png(merged);
  ASSERT_TRUE(decoded);
  EXPECT_NE(decoded->pixels, newest->pixels);  // tone-mapped

  const auto other_size = std::make_shared<const Frame>(sample_frame(2, 32, 24));
  EXPECT_EQ(saved_bytes({newest, other_size}), plain);
  EXPECT_EQ(saved_bytes({newest}), plain);
}

// A burst of frames that the viewfinder shows reduced is merged at the camera's full size.
TEST_F(CameraWorkerTest, ABurstOfReducedFramesIsMergedAtFullSize) {
  const auto shown = std::make_shared<const Frame>(test_frames::camera_jpeg_frame(sample_frame(4, 640, 480), 4));
  ASSERT_TRUE(shown->reduced());
  CameraWorker worker = CameraWorker::start(store_);
  SavePhoto job = photo(6);
  job.frame = shown;
  job.burst = {shown, shown, shown, shown};
  ASSERT_TRUE(eventually([&] { return worker.submit_photo(job).has_value(); }));
  const auto result = wait_photo(worker);
  ASSERT_TRUE(result && result->outcome) << (result ? result->outcome.error() : "no result");
  EXPECT_EQ(result->outcome->width, 640u);
  EXPECT_EQ(result->outcome->height, 480u);
}

TEST_F(CameraWorkerTest, FailedSaveLeavesNoFileAndNoBlob) {
  std::ofstream(root_ / "not-a-folder") << "x";
  Frame torn = sample_frame(2, 64, 48);
  torn.pixels.pop_back();

  struct Case {
    const char* name;
    fs::path dir;
    Frame frame;
    bool with_store;
    const char* error;  // exact, or null for the I/O error's own sentence
  };
  const Case cases[] = {
      {"library under a file", root_ / "not-a-folder" / "library", sample_frame(2, 64, 48), true, nullptr},
      {"frame that does not match its size", library_, torn, true, "invalid camera frame"},
      {"no blob store", library_, sample_frame(2, 64, 48), false, "couldn't verify portable media bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraWorker worker = CameraWorker::start(c.with_store ? store_ : std::nullopt);
    ASSERT_TRUE(worker.submit_photo(
        SavePhoto{c.dir, std::make_shared<const Frame>(c.frame), 9, PhotoFormat::Png, Facing::Back}));
    const auto result = wait_photo(worker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->job, 9u);
    ASSERT_FALSE(result->outcome);
    if (c.error) {
      EXPECT_EQ(result->outcome.error(), c.error);
    } else {
      EXPECT_FALSE(result->outcome.error().empty());
    }
    EXPECT_EQ(count_files(c.dir), 0u);
    EXPECT_EQ(count_files(store_->dir()), 0u);
  }
}

TEST_F(CameraWorkerTest, PhotoWhileAnotherIsQueuedIsRefused) {
  CameraWorker worker = CameraWorker::start(store_);
  const std::uint64_t queued = block_worker(worker);

  const auto refused = worker.submit_photo(photo(queued + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WorkerRefusal::Kind::Busy);
  EXPECT_EQ(refused.error().message, "Camera is still saving the previous photo");

  // Collecting the results frees the worker; every accepted photo arrives, in order.
  for (std::uint64_t job = 1; job <= queued; ++job) {
    const auto result = wait_photo(worker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->job, job);
    EXPECT_TRUE(result->outcome);
  }
  EXPECT_FALSE(worker.poll_photo());
}

TEST_F(CameraWorkerTest, RecordingStartAndStopAreRefusedWhileOneIsPending) {
  CameraWorker worker = CameraWorker::start(store_);
  // A stuck worker takes nothing from the shared state, so what is stored stays pending.
  block_worker(worker);

  const FinalizeRequest stop{library_, 5, Facing::Back, std::nullopt};
  const RecordingTarget target{library_, Facing::Back, std::nullopt};
  ASSERT_TRUE(worker.begin_recording(target));
  EXPECT_EQ(worker.begin_recording(target).error(), "Camera is still finalizing the previous video");
  // A full job queue still counts as a wake.
  const auto frame = std::make_shared<const Frame>(sample_frame(1, 8, 8));
  EXPECT_TRUE(worker.push_recording_frame(frame));
  ASSERT_TRUE(worker.request_finalize(stop));
  EXPECT_EQ(worker.request_finalize(stop).error(), "Camera is still finalizing the previous video");

  const auto shared = worker.recording_state()->with_lock([](RecordingShared& s) { return s; });
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->recording_active);
  EXPECT_EQ(shared->target.dir, library_);
  EXPECT_EQ(shared->pending_frame, frame);  // the very frame, not a copy
  ASSERT_TRUE(shared->finalize);
  EXPECT_EQ(shared->finalize->job, 5u);

  // The worker is still blocked delivering a result when it is dropped here:
  // dropping it must end that wait too, or the join never returns.
}

TEST_F(CameraWorkerTest, ClipAtItsFrameLimitIsFinishedAsAStopWould) {
  CameraWorker worker = CameraWorker::start(store_);
  ASSERT_TRUE(worker.begin_recording(RecordingTarget{library_, Facing::Front, std::nullopt}));
  ASSERT_NO_FATAL_FAILURE(record_frames(worker, 901));

  const auto result = wait_recording(worker);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, RecordingEnd::FrameLimit);
  EXPECT_EQ(result->job, 0u);  // no stop asked for it
  ASSERT_TRUE(result->outcome) << result->outcome.error();
  const SavedClip& clip = *result->outcome;
  EXPECT_EQ(clip.duration_ms, 30'000);
  EXPECT_EQ(clip.facing, Facing::Front);
  ASSERT_TRUE(clip.path);
  EXPECT_EQ(clip.path->parent_path(), library_);
  const auto bytes = read_all(*clip.path);
  EXPECT_EQ(avi_frame_count(bytes), 900u);
  EXPECT_EQ(clip.media_id, "media:blake3:" + blobs::hash_hex(bytes));
  EXPECT_EQ(load_portable(*store_, clip.media_id), bytes);

  // A stop the user pressed before seeing that result is answered by it: the next result
  // is the next recording's, not a "nothing recorded" for the stop.
  ASSERT_TRUE(worker.request_finalize(FinalizeRequest{library_, 7, Facing::Front, std::nullopt}));
  ASSERT_TRUE(eventually([&] {
    return worker.begin_recording(RecordingTarget{library_, Facing::Front, std::nullopt}).has_value();
  }));
  ASSERT_NO_FATAL_FAILURE(record_frames(worker, 3));
  ASSERT_TRUE(worker.request_finalize(FinalizeRequest{library_, 8, Facing::Front, std::nullopt}));
  const auto next = wait_recording(worker);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->job, 8u);
  EXPECT_EQ(next->end, RecordingEnd::Stopped);
  ASSERT_TRUE(next->outcome) << next->outcome.error();
  EXPECT_EQ(next->outcome->duration_ms, 100);
}

// A take of about a second from camera frames stamped as they arrive, with the microphone
// the case names: the clip has sound when the microphone started, and the status line hears
// once of one that did not, or that went away.
TEST_F(CameraWorkerTest, RecordsTheMicrophoneBesideTheFrames) {
  struct Case {
    const char* microphone;
    bool sound;
    const char* notice;
  };
  const Case cases[] = {
      {"audiotestsrc is-live=true wave=ticks", true, nullptr},
      {"audiotestsrc is-live=true num-buffers=5", true, nullptr},  // stops sending: silence after
      {"pulsesrc server=unix:/nonexistent/pulse", false, "Recording without sound: no microphone"},
      {"nosuchsoundsrc", false,
       "Recording without sound: sound capture is not available (no element \"nosuchsoundsrc\")"},
      {"audiotestsrc is-live=true ! identity error-after=10", true, "Microphone lost: the video goes on without sound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microphone);
    CameraWorker worker = CameraWorker::start(store_);
    RecordingTarget target{library_, Facing::Back, std::chrono::steady_clock::now()};
    target.microphone = MicrophoneSource{c.microphone};
    ASSERT_TRUE(worker.begin_recording(target));
    bool live = false;
    std::vector<std::string> notices;
    // A second of frames at least, and more while what the case waits for has not come: a
    // busy machine may take longer to start a microphone.
    for (int i = 0; i < 300 && (i < 30 || (c.sound && !live) || (c.notice != nullptr && notices.empty())); ++i) {
      auto frame = std::make_shared<Frame>(sample_frame(3, 16, 16));
      frame->arrived = std::chrono::steady_clock::now();
      ASSERT_TRUE(worker.push_recording_frame(frame));
      std::this_thread::sleep_for(33ms);
      auto sound = worker.take_sound_state();
      live = live || sound.live;
      if (sound.notice) notices.push_back(*sound.notice);
    }
    ASSERT_TRUE(worker.request_finalize(FinalizeRequest{library_, 1, Facing::Back, std::chrono::steady_clock::now()}));
    const auto result = wait_recording(worker);
    ASSERT_TRUE(result && result->outcome) << (result ? result->outcome.error() : "no result");
    auto sound = worker.take_sound_state();
    EXPECT_FALSE(sound.live);  // the microphone stops with the take
    if (sound.notice) notices.push_back(*sound.notice);
    EXPECT_EQ(notices, c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
    if (c.sound && c.notice == nullptr) {
      EXPECT_TRUE(live);
    }
    if (!c.sound) {
      EXPECT_FALSE(live);
    }

    const std::vector<std::uint8_t> avi = read_all(*result->outcome->path);
    const auto holds = [&](std::string_view code) {
      return std::search(avi.begin(), avi.end(), code.begin(), code.end()) != avi.end();
    };
    EXPECT_EQ(holds("auds"), c.sound);
    EXPECT_EQ(holds("01wb"), c.sound);
    EXPECT_TRUE(holds("ICRD"));
  }
}

TEST_F(CameraWorkerTest, StopArrivingWithTheFramePastTheLimitGetsTheOneResult) {
  CameraWorker worker = CameraWorker::start(store_);
  ASSERT_TRUE(worker.begin_recording(RecordingTarget{std::nullopt, Facing::Back, std::nullopt}));
  ASSERT_NO_FATAL_FAILURE(record_frames(worker, 900));
  // While the worker is stuck, the 901st frame and the stop wait for the same step.
  const std::uint64_t queued = block_worker(worker);
  ASSERT_TRUE(worker.push_recording_frame(std::make_shared<const Frame>(sample_frame(3, 8, 8))));
  ASSERT_TRUE(worker.request_finalize(FinalizeRequest{std::nullopt, 50, Facing::Back, std::nullopt}));
  for (std::uint64_t job = 1; job <= queued; ++job) ASSERT_TRUE(wait_photo(worker));

  const auto result = wait_recording(worker);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->job, 50u);
  EXPECT_EQ(result->end, RecordingEnd::FrameLimit);
  ASSERT_TRUE(result->outcome) << result->outcome.error();
  EXPECT_EQ(result->outcome->duration_ms, 30'000);
  EXPECT_EQ(result->outcome->path, std::nullopt);  // no folder: nothing written
}

TEST_F(CameraWorkerTest, NotifierRunsOnceAResultCanBeCollected) {
  auto notified = std::make_shared<std::atomic<int>>(0);
  CameraWorker worker = CameraWorker::start(store_, [notified] { ++*notified; });
  ASSERT_TRUE(worker.submit_photo(photo(3)));
  ASSERT_TRUE(eventually([&] { return *notified > 0; }));
  // Called after the send, so the result is there without waiting.
  const auto result = worker.poll_photo();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->job, 3u);
  EXPECT_EQ(*notified, 1);
}

TEST_F(CameraWorkerTest, ClosingLeavesAStuckJobBehind) {
  // The notifier is where the worker gets stuck here: it waits until the test lets it go.
  struct Hold {
    std::promise<void> entered;
    std::promise<void> release;
  };
  auto hold = std::make_shared<Hold>();
  std::future<void> entered = hold->entered.get_future();
  std::shared_future<void> released = hold->release.get_future().share();
  // Owned by the worker's notifier alone: it expires only when the worker thread let go of its state.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> worker_state = token;

  testing::internal::CaptureStderr();
  {
    CameraWorker worker = CameraWorker::start(store_, [hold, released, token] {
      hold->entered.set_value();
      released.wait();
    });
    token.reset();
    ASSERT_TRUE(worker.submit_photo(photo(1)));
    ASSERT_EQ(entered.wait_for(kPatience), std::future_status::ready);
  }  // without a bound, this never returns
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("camera: camera-bounded-worker did not stop in time; leaving it behind"), std::string::npos)
      << said;
  EXPECT_FALSE(worker_state.expired());

  // Let go, the thread finishes on its own without the handle it came from.
  hold->release.set_value();
  EXPECT_TRUE(eventually([&] { return worker_state.expired(); }));
}

TEST_F(CameraWorkerTest, CodeScanReadsAFrameOrAFile) {
  constexpr std::string_view kLink = "https://example.com/menu";
  const Frame with_code = qr_sample_frame(0, 640, 480, kLink).frame;
  const auto png = [](const Frame& frame) {
    auto bytes = image::encode_png(frame.pixels, frame.width, frame.height);
    EXPECT_TRUE(bytes);
    return bytes.value_or(std::vector<std::uint8_t>{});
  };
  fs::create_directories(library_);
  const auto file = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = library_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  auto truncated = png(with_code);
  truncated.resize(truncated.size() / 2);
  const fs::path fifo = library_ / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    CodeScan job;
    bool found;
    std::uint32_t width = 0;  // of the scanned image, when anything was read
  };
  const Case cases[] = {
      // Live scans are numbered from 1; the first reads two-dimensional codes.
      {"live frame", {"live:7", std::make_shared<const Frame>(with_code), 1, false}, true, 640},
      // The camera's JPEG is read whole, not the viewfinder's quarter of it.
      {"live frame from the camera's JPEG",
       {"live:9", std::make_shared<const Frame>(test_frames::camera_jpeg_frame(with_code, 4)), 1, false},
       true,
       640},
      {"picked file", {"portal:4", file("code.png", png(with_code)), 4, true}, true, 640},
      {"frame without a code",
       {"live:8", std::make_shared<const Frame>(sample_frame(2, 320, 240)), 5, false},
       false,
       320},
      // Whatever cannot be read is "no code", never an error and never a stall.
      {"picture without a code", {"portal:6", file("plain.png", png(sample_frame(1, 320, 240))), 6, true}, false, 320},
      {"truncated picture", {"portal:7", file("cut.png", truncated), 7, true}, false},
      {"not a picture", {"portal:8", file("notes.png", {'h', 'i', '\n'}), 8, true}, false},
      {"missing file", {"portal:9", library_ / "gone.png", 9, true}, false},
      {"FIFO", {"portal:10", fifo, 10, true}, false},
  };
  CameraWorker worker = CameraWorker::start(store_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually([&] { return worker.submit_scan(c.job).has_value(); }));
    const auto result = wait_scan(worker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source_label, c.job.source_label);
    EXPECT_EQ(result->number, c.job.number);
    EXPECT_EQ(result->from_file, c.job.from_file);
    EXPECT_EQ(result->width, c.width);
    ASSERT_TRUE(result->outcome) << result->outcome.error();
    ASSERT_EQ(result->outcome->has_value(), c.found);
    if (c.found) {
      EXPECT_EQ((*result->outcome)->raw, kLink);
      EXPECT_EQ((*result->outcome)->kind.index(), 0u);  // a website
      EXPECT_EQ(result->height, 480u);
    }
  }
}

TEST_F(CameraWorkerTest, CodeScanWhileTheWorkerIsBusyIsRefused) {
  CameraWorker worker = CameraWorker::start(store_);
  const std::uint64_t queued = block_worker(worker);
  const CodeScan scan{"live:1", std::make_shared<const Frame>(sample_frame(0, 64, 48)), 1, false};
  const auto refused = worker.submit_scan(scan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WorkerRefusal::Kind::Busy);
  EXPECT_EQ(refused.error().message, "A code scan is already running");
  for (std::uint64_t job = 1; job <= queued; ++job) ASSERT_TRUE(wait_photo(worker));
  ASSERT_TRUE(eventually([&] { return worker.submit_scan(scan).has_value(); }));
  EXPECT_TRUE(wait_scan(worker));
}

TEST(CodeScanCounter, NumbersUntilItsEnd) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(next_scan_number(0), 1u);
  EXPECT_EQ(next_scan_number(kMax - 1), kMax);
  EXPECT_EQ(next_scan_number(kMax).error(), "Code scan counter exhausted; restart Camera");
}

TEST_F(CameraWorkerTest, WorkerThatNeverStartedRefusesEverything) {
  CameraWorker worker = CameraWorker::not_started();
  const FinalizeRequest stop{std::nullopt, 1, Facing::Wide, std::nullopt};
  const RecordingTarget target{std::nullopt, Facing::Wide, std::nullopt};
  const std::pair<std::function<std::expected<void, std::string>()>, const char*> cases[] = {
      {[&]() -> std::expected<void, std::string> {
         auto refused = worker.submit_photo(photo(1));
         EXPECT_FALSE(refused || refused.error().kind != WorkerRefusal::Kind::NotStarted);
         if (refused) return {};
         return std::unexpected(refused.error().message);
       },
       "Camera background worker couldn't start"},
      {[&]() -> std::expected<void, std::string> {
         auto refused = worker.submit_scan(CodeScan{"portal:1", fs::path("/nonexistent.png"), 1, true});
         EXPECT_FALSE(refused || refused.error().kind != WorkerRefusal::Kind::NotStarted);
         if (refused) return {};
         return std::unexpected(refused.error().message);
       },
       "Camera code scanner couldn't start"},
      {[&] { return worker.wake_recording(); }, "Camera video worker couldn't start"},
      {[&] { return worker.push_recording_frame(std::make_shared<const Frame>(sample_frame(0, 4, 4))); },
       "Camera video worker couldn't start"},
      // Refused starts and stops leave nothing pending, so asking again gives the same answer.
      {[&] { return worker.begin_recording(target); }, "Camera video worker couldn't start"},
      {[&] { return worker.begin_recording(target); }, "Camera video worker couldn't start"},
      {[&] { return worker.request_finalize(stop); }, "Camera video worker couldn't start"},
      {[&] { return worker.request_finalize(stop); }, "Camera video worker couldn't start"},
  };
  for (const auto& [submit, text] : cases) {
    const auto refused = submit();
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), text);
  }
  EXPECT_FALSE(worker.poll_photo());
  EXPECT_FALSE(worker.poll_recording());
  EXPECT_FALSE(worker.poll_thumbnail());
  EXPECT_FALSE(worker.poll_scan());
}

TEST_F(CameraWorkerTest, BrokenRecordingStateEndsTheWorker) {
  CameraWorker worker = CameraWorker::start(store_);
  worker.recording_state()->break_lock();

  const FinalizeRequest stop{library_, 1, Facing::Back, std::nullopt};
  for (const auto& refused : {worker.begin_recording(RecordingTarget{library_, Facing::Back, std::nullopt}),
                              worker.push_recording_frame(std::make_shared<const Frame>(sample_frame(0, 4, 4))),
                              worker.request_finalize(stop)}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Camera video worker state is unavailable");
  }

  // The worker ends at its next recording step; from then on it is gone for good.
  std::expected<void, std::string> woken;
  ASSERT_TRUE(eventually([&] { return !(woken = worker.wake_recording()).has_value(); }));
  EXPECT_EQ(woken.error(), "Camera video worker disconnected");
  const auto refused = worker.submit_photo(photo(1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WorkerRefusal::Kind::Disconnected);
  EXPECT_EQ(refused.error().message, "Camera background worker disconnected");
  const auto scan = worker.submit_scan(CodeScan{"live:1", std::make_shared<const Frame>(sample_frame(0, 4, 4)), 1});
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error().kind, WorkerRefusal::Kind::Disconnected);
  EXPECT_EQ(scan.error().message, "Camera code scanner disconnected");
  EXPECT_FALSE(worker.poll_photo());
  EXPECT_FALSE(worker.poll_recording());
}

}  // namespace
}  // namespace camera
