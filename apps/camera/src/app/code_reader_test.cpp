#include "apps/camera/src/app/code_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kWifi = "WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;";
constexpr std::int64_t kNow = 1800000000;

// A real worker and an in-memory document; the clipboard, the opener and the picker are the
// test's.
class CodeReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { document_.ensure_initialised(status_); }

  CodeReaderServices services() {
    return CodeReaderServices{
        .copy = [this](std::string_view text) -> std::expected<void, std::string> {
          if (clipboard_refuses_) return std::unexpected(std::string("no window"));
          copied_.emplace_back(text);
          return {};
        },
        .open = [this](std::string target) { opened_.push_back(std::move(target)); },
        .pick =
            [this](ui::PickRequest request) {
              asked_ = request.title();
              return ui::PendingPick::finished(next_pick_);
            },
        .wake = {},
    };
  }

  fs::path png_file(const std::string& name, const Frame& frame) {
    const fs::path path = dir_.path() / name;
    const auto bytes = image::encode_png(frame.pixels, frame.width, frame.height).value();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Waits for the worker's answer to what was submitted and accepts it.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<ScanResult> result;
    while (!(result = worker_.poll_scan()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(result) << "no scan result";
    model_.accept_scan_result(std::move(*result), document_, status_, kNow);
  }

  // Picks the file (or the picker's outcome) and scans it.
  void pick(ui::PickOutcome outcome) {
    next_pick_ = std::move(outcome);
    model_.open_image_picker({}, status_);
    model_.poll_picker(worker_, status_);
  }

  void live(const Frame& frame, std::uint64_t number) {
    model_.submit_live_scan(worker_, std::make_shared<const Frame>(frame), number, status_);
    settle();
  }

  test_support::ScratchDir dir_{"scanner-model"};
  StatusLine status_;
  DocumentMirror document_{DocumentSession::in_memory()};
  CameraWorker worker_ = CameraWorker::start(std::nullopt);
  ui::PickOutcome next_pick_ = ui::PickCancelled{};
  bool clipboard_refuses_ = false;
  std::vector<std::string> copied_;
  std::vector<std::string> opened_;
  std::string asked_;
  CodeReader model_{services()};
};

TEST_F(CodeReaderTest, PickedImageWithACodeIsRecordedOnce) {
  pick(ui::Picked{png_file("wifi.png", qr_sample_frame(4, 900, 640, kWifi).frame)});
  EXPECT_EQ(asked_, "Scan a code from an image");
  EXPECT_EQ(status_.text, "Scanning image\u2026");
  EXPECT_TRUE(model_.image_scan_pending());
  EXPECT_EQ(model_.scan_counter(), 1u);

  // While it is scanned, live frames keep out of its way instead of replacing it.
  model_.submit_live_scan(worker_, std::make_shared<const Frame>(sample_frame(0, 64, 48)), 1, status_);
  EXPECT_EQ(model_.scan_counter(), 1u);

  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_TRUE(model_.result());
  EXPECT_EQ(model_.result()->raw, kWifi);
  EXPECT_EQ(status_.text, "Wi-Fi network found");
  EXPECT_FALSE(model_.live_outline()) << "a chosen image is not the viewfinder";
  ASSERT_EQ(document_.scan_history().size(), 1u);
  EXPECT_EQ(document_.scan_history()[0], (ScanRecord{std::string(kWifi), kNow}));
  const auto outcome = model_.take_image_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ImageScanOutcome::Kind::Found);
  EXPECT_FALSE(model_.take_image_outcome());

  // The same result delivered again is stale: no status, no second entry.
  status_.clear();
  model_.accept_scan_result(ScanResult{"portal:1", 1, true, 0, 0, std::optional<ScanHit>(model_.result())}, document_,
                            status_, kNow);
  EXPECT_FALSE(status_.text);
  EXPECT_EQ(document_.scan_history().size(), 1u);
}

TEST_F(CodeReaderTest, PickerOutcomesWithoutACode) {
  const fs::path big = dir_.path() / "big.png";
  std::ofstream(big).close();
  fs::resize_file(big, 70'000'000);
  struct Case {
    const char* name;
    ui::PickOutcome pick;
    const char* status;
    ui::toast::Tone tone;
    ImageScanOutcome::Kind kind;
    const char* code;
  };
  using ui::toast::Tone;
  const Case cases[] = {
      {"no code", ui::Picked{png_file("plain.png", sample_frame(1, 320, 240))}, "No code found in that photo",
       Tone::Caution, ImageScanOutcome::Kind::NotFound, "camera.code_not_found"},
      {"70 MB", ui::Picked{big}, "No code found in that photo", Tone::Caution, ImageScanOutcome::Kind::NotFound,
       "camera.code_not_found"},
      {"cancelled", ui::PickCancelled{}, "Image scan cancelled", Tone::Plain, ImageScanOutcome::Kind::Cancelled, ""},
      {"chooser failed", ui::PickFailed{"no portal"}, "Could not choose an image: no portal", Tone::Failure,
       ImageScanOutcome::Kind::PickerFailed, "camera.image_picker_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pick(c.pick);
    if (std::holds_alternative<ui::Picked>(c.pick)) {
      ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(status_.text, c.status);
    EXPECT_EQ(status_.tone, c.tone);
    EXPECT_FALSE(model_.result());
    const auto outcome = model_.take_image_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, c.kind);
    EXPECT_EQ(outcome->code, c.code);
  }
  EXPECT_TRUE(document_.scan_history().empty());
}

TEST_F(CodeReaderTest, LiveCodeStaysSteadyWhileTheUserAims) {
  const Frame code = qr_sample_frame(0, 640, 480, "https://example.com/menu").frame;
  const Frame nothing = sample_frame(2, 640, 480);
  std::uint64_t frame = 1;
  // Live frames share out the ways of reading: this offers `f` until a frame that reads QR
  // codes plainly has been read, as a camera's stream would within a few frames.
  const auto read_plainly = [&](const Frame& f) {
    while (!live_frame_reads_plainly(model_.scan_counter() + 1, CodeFormat::QrCode)) live(f, frame++);
    live(f, frame++);
  };

  ASSERT_NO_FATAL_FAILURE(read_plainly(code));
  ASSERT_TRUE(model_.result());
  EXPECT_EQ(status_.text, "Website found");
  const auto outline = model_.live_outline();
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->width, 640u);
  EXPECT_EQ(outline->height, 480u);
  EXPECT_GT(outline->corners[2].x, outline->corners[0].x);

  // The same code again is not announced again (the status may say something else by now).
  status_.show("Copied to clipboard");
  ASSERT_NO_FATAL_FAILURE(read_plainly(code));
  EXPECT_EQ(status_.text, "Copied to clipboard");

  // A few readings that miss it keep it, and frames that read other kinds or other ways do
  // not count; only a run of plain misses lets it go, and never with a status.
  for (int miss = 1; miss < kLiveMissesBeforeClearing; ++miss) {
    ASSERT_NO_FATAL_FAILURE(read_plainly(nothing));
    EXPECT_TRUE(model_.live_outline()) << "miss " << miss;
  }
  ASSERT_NO_FATAL_FAILURE(read_plainly(code));  // back in view: the count starts over
  for (int miss = 1; miss < kLiveMissesBeforeClearing; ++miss) ASSERT_NO_FATAL_FAILURE(read_plainly(nothing));
  EXPECT_TRUE(model_.result());
  ASSERT_NO_FATAL_FAILURE(read_plainly(nothing));
  EXPECT_FALSE(model_.result());
  EXPECT_FALSE(model_.live_outline());
  EXPECT_EQ(status_.text, "Copied to clipboard");
  EXPECT_TRUE(document_.scan_history().empty()) << "live hits are not history";

  // Each frame is offered once.
  const std::uint64_t counter = model_.scan_counter();
  model_.submit_live_scan(worker_, std::make_shared<const Frame>(nothing), frame - 1, status_);
  EXPECT_EQ(model_.scan_counter(), counter);
}

// Frames arrive faster than a 1080p frame decodes, and the loop collects results and offers
// the newest frame on every turn, as the window's does: the code still shows up.
TEST_F(CodeReaderTest, FramesFasterThanTheDecoderStillShowTheCode) {
  const Frame code = qr_sample_frame(0, 1920, 1080, "https://example.com/menu").frame;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::uint64_t frame = 1;
  while (!model_.result() && std::chrono::steady_clock::now() < deadline) {
    model_.collect(worker_, document_, status_, kNow);
    model_.submit_live_scan(worker_, std::make_shared<const Frame>(code), frame++, status_);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(model_.result()) << "after " << frame << " frames";
  EXPECT_EQ(model_.result()->raw, "https://example.com/menu");
  EXPECT_LT(model_.scan_counter(), frame - 1) << "frames offered while a scan is out are skipped";
}

TEST_F(CodeReaderTest, LiveMissesLeaveAPickedResultAlone) {
  pick(ui::Picked{png_file("wifi.png", qr_sample_frame(4, 900, 640, kWifi).frame)});
  ASSERT_NO_FATAL_FAILURE(settle());
  for (std::uint64_t frame = 1; frame <= kLiveMissesBeforeClearing + 2; ++frame) {
    ASSERT_NO_FATAL_FAILURE(live(sample_frame(2, 320, 240), frame));
  }
  ASSERT_TRUE(model_.result());
  EXPECT_EQ(model_.result()->raw, kWifi);
  EXPECT_EQ(status_.text, "Wi-Fi network found");
}

TEST_F(CodeReaderTest, ActionsCopyOpenAndRemember) {
  model_.run_action(0, document_, status_, kNow);  // no result: nothing
  EXPECT_TRUE(copied_.empty());

  ASSERT_NO_FATAL_FAILURE(live(qr_sample_frame(0, 640, 480, "https://example.com/menu").frame, 1));
  model_.run_action(0, document_, status_, kNow);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/menu"});
  EXPECT_EQ(copied_, std::vector<std::string>{"https://example.com/menu"});
  EXPECT_EQ(status_.text, "Open link \u00B7 copied to clipboard");
  ASSERT_EQ(document_.scan_history().size(), 1u) << "acting on a live hit remembers it";

  clipboard_refuses_ = true;
  model_.run_action(1, document_, status_, kNow);
  EXPECT_EQ(status_.text, "Couldn't copy to the clipboard: no window");
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(CodeReaderTest, BusyOrMissingWorker) {
  // A worker that never started: live and picked scans say so and take no number.
  CameraWorker none = CameraWorker::not_started();
  model_.submit_live_scan(none, std::make_shared<const Frame>(sample_frame(0, 64, 48)), 1, status_);
  EXPECT_EQ(status_.text, "Camera code scanner couldn't start");
  next_pick_ = ui::Picked{"/nonexistent.png"};
  model_.open_image_picker({}, status_);
  model_.poll_picker(none, status_);
  EXPECT_EQ(status_.text, "Camera code scanner couldn't start");
  EXPECT_EQ(model_.take_image_outcome()->code, "camera.scan_failed");
  EXPECT_EQ(model_.scan_counter(), 0u);

  // A worker stuck delivering a result nobody collects, with another job waiting: busy.
  for (std::uint64_t job = 1; job <= 3; ++job) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!worker_.submit_scan(
               CodeScan{"other:" + std::to_string(job), std::make_shared<const Frame>(sample_frame(0, 64, 48)), job}) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
  }
  status_.clear();
  for (std::uint64_t frame = 2; frame < 6; ++frame) {
    model_.submit_live_scan(worker_, std::make_shared<const Frame>(sample_frame(0, 64, 48)), frame, status_);
  }
  EXPECT_FALSE(status_.text);
  EXPECT_EQ(model_.scan_counter(), 0u);
}

}  // namespace
}  // namespace camera
