#include "apps/camera/src/capture/pipeline.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace camera {
namespace {

using namespace std::chrono_literals;

CameraSource test_source(std::string element, int* attempts = nullptr) {
  CameraSource source;
  source.device_dir = "/nonexistent";
  source.source_element = [element = std::move(element), attempts](const std::string&) {
    if (attempts != nullptr) ++*attempts;
    return element;
  };
  return source;
}

std::optional<Frame> wait_for_frame(CameraPipeline& pipeline) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto frame = take_latest_frame(pipeline)) return frame;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

bool v4l2src_available() {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  GstElementFactory* factory = gst_element_factory_find("v4l2src");
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

TEST(LaunchString, SystemCameraAtRequestedSize) {
  EXPECT_EQ(launch_string(CameraSource{}, "/dev/video0", 1920, 1080),
            "v4l2src device=/dev/video0 ! videoconvert ! video/x-raw,format=RGBA,width=1920,height=1080 ! appsink "
            "name=sink max-buffers=2 drop=true sync=false");
}

TEST(CameraPipeline, DeliversPackedRgbaFrames) {
  auto pipeline = start_pipeline(test_source("videotestsrc"), "/dev/video0", 320, 240);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  const std::optional<Frame> frame = wait_for_frame(*pipeline);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 240u);
  ASSERT_EQ(frame->pixels.size(), 320u * 240 * 4);
  // The default test pattern starts with an opaque white bar.
  EXPECT_EQ(frame->pixels[0], 255);
  EXPECT_EQ(frame->pixels[3], 255);
  EXPECT_GE(pipeline->frames_delivered(), 1u);
  // Dropped while frames keep coming: the sanitizer builds watch this.
}

TEST(CameraPipeline, OnlyTheNewestOfTwoFramesIsTaken) {
  // One red frame, then one blue frame, then the end of the stream.
  auto pipeline = start_pipeline(test_source("videotestsrc num-buffers=1 pattern=red ! c. "
                                             "videotestsrc num-buffers=1 pattern=blue ! c. concat name=c"),
                                 "/dev/video0", 64, 48);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pipeline->frames_delivered() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(pipeline->frames_delivered(), 2u);
  const std::optional<Frame> frame = take_latest_frame(*pipeline);
  ASSERT_TRUE(frame);
  EXPECT_EQ((std::vector<std::uint8_t>(frame->pixels.begin(), frame->pixels.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_FALSE(take_latest_frame(*pipeline));
}

TEST(OpenCamera, RetriesOnceAt720p) {
  // Like a camera, these sources offer any size until they stream, and only
  // then refuse every size but their own (videoconvert does not scale).
  const auto fixed_size_source = [](int width, int height, int* attempts) {
    return test_source("filesrc location=/dev/zero ! rawvideoparse format=rgba width=" + std::to_string(width) +
                           " height=" + std::to_string(height),
                       attempts);
  };
  int attempts = 0;
  auto only_720p = fixed_size_source(1280, 720, &attempts);
  auto opened = open_camera(only_720p, "/dev/video0", {3840, 2160});
  ASSERT_TRUE(opened) << opened.error().message;
  // The source is built once to ask what it offers (any size, it claims), then once per start.
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(opened->size, (StreamSize{1280, 720}));
  const std::optional<Frame> frame = wait_for_frame(opened->pipeline);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1280u);

  attempts = 0;
  auto direct = open_camera(only_720p, "/dev/video0", {1280, 720});
  ASSERT_TRUE(direct);
  EXPECT_EQ(attempts, 2);

  // Refused at both sizes: one retry, then the negotiation failure as a plain failure.
  attempts = 0;
  auto refused = open_camera(fixed_size_source(640, 480, &attempts), "/dev/video0", {3840, 2160});
  ASSERT_FALSE(refused);
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(refused.error().failure, CameraFailure::Failed);
  EXPECT_TRUE(refused.error().message.starts_with("set playing")) << refused.error().message;
  EXPECT_NE(refused.error().message.find("not-negotiated"), std::string::npos) << refused.error().message;
}

TEST(StartPipeline, ExplainsWhyACameraDidNotStart) {
  auto missing_element = start_pipeline(test_source("nosuchcamerasrc"), "/dev/video0", 320, 240);
  ASSERT_FALSE(missing_element);
  EXPECT_TRUE(missing_element.error().message.starts_with("build pipeline")) << missing_element.error().message;
  EXPECT_NE(missing_element.error().message.find("nosuchcamerasrc"), std::string::npos);

  if (!v4l2src_available()) GTEST_SKIP() << "v4l2src (gstreamer1.0-plugins-good) is not installed";

  // A plain file where a device node should be; the space in the path must survive quoting.
  std::string pattern = (std::filesystem::temp_directory_path() / "camera dev-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(pattern.data());
  const std::string plain_file = (dir / "video0").string();
  std::ofstream(plain_file) << "not a camera";

  struct Case {
    std::string device;
    std::string expected_detail;
  };
  const Case cases[] = {
      {plain_file, plain_file},
      {"/dev/null", "/dev/null"},                              // a character device, but not V4L2
      {(dir / "video9").string(), (dir / "video9").string()},  // nothing there
  };
  for (const Case& c : cases) {
    auto started = start_pipeline(CameraSource{}, c.device, 320, 240);
    ASSERT_FALSE(started) << c.device;
    const CameraStartError& error = started.error();
    EXPECT_TRUE(error.message.starts_with("set playing: ")) << error.message;
    EXPECT_NE(error.message.find(c.expected_detail), std::string::npos) << error.message;
    EXPECT_EQ(error.failure, CameraFailure::Failed) << error.message;
  }
  std::filesystem::remove_all(dir);
}

TEST(ClassifyStartError, KeywordsMeanAccessRefused) {
  const std::pair<std::string_view, CameraFailure> cases[] = {
      {"set playing: Could not open device '/dev/video0' for reading and writing. (system error: Permission denied)",
       CameraFailure::AccessRefused},
      {"set playing: x (system error: Operation not permitted)", CameraFailure::AccessRefused},
      {"ACCESS DENIED by policy", CameraFailure::AccessRefused},
      {"set playing", CameraFailure::Failed},
      {"build pipeline: no element \"v4l2src\"", CameraFailure::Failed},
      {"permissio", CameraFailure::Failed},
      {"access  denied", CameraFailure::Failed},
      {"", CameraFailure::Failed},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(classify_start_error(text), expected) << text;
}

// GStreamer's own code decides where it has one, whatever the text says; the keywords are the
// fallback for errors without one.
TEST(ClassifyStartError, TheErrorCodeDecidesBeforeTheKeywords) {
  GError* refused = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "no");
  GError* busy = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, "busy");
  EXPECT_EQ(start_error(refused, "set playing: Device is in use").failure, CameraFailure::AccessRefused);
  EXPECT_EQ(start_error(busy, "set playing: Device is in use").failure, CameraFailure::Failed);
  EXPECT_EQ(start_error(busy, "set playing: (Permission denied)").failure, CameraFailure::AccessRefused);
  EXPECT_EQ(start_error(nullptr, "set playing").failure, CameraFailure::Failed);
  EXPECT_EQ(start_error(refused, "x").message, "x");
  g_error_free(refused);
  g_error_free(busy);
}

// The smallest halving that still covers the viewfinder in both directions; never larger than
// the picture, and the picture whole while the viewfinder is unknown.
TEST(ViewfinderDecodeSize, SmallestHalvingThatCoversTheView) {
  struct Case {
    StreamSize picture;
    StreamSize view;
    StreamSize decoded;
  };
  const Case cases[] = {
      {{3840, 2160}, {0, 0}, {3840, 2160}},      // unknown: headless, or before the first paint
      {{3840, 2160}, {1280, 0}, {3840, 2160}},   // half known is unknown
      {{3840, 2160}, {3840, 2160}, {3840, 2160}},
      {{3840, 2160}, {4000, 3000}, {3840, 2160}},  // a larger view never enlarges the decode
      {{3840, 2160}, {1920, 1080}, {1920, 1080}},  // exactly half
      {{3840, 2160}, {1921, 1080}, {3840, 2160}},  // a pixel more than half
      {{3840, 2160}, {1280, 800}, {1920, 1080}},   // taller than 16:9: the height decides
      {{3840, 2160}, {1280, 540}, {1920, 1080}},   // wider: the width decides
      {{3840, 2160}, {960, 540}, {960, 540}},
      {{3840, 2160}, {320, 200}, {480, 270}},      // 1/8 is the smallest
      {{1920, 1080}, {1, 1}, {240, 135}},
      {{1366, 767}, {171, 96}, {171, 96}},         // odd sizes round up, as the DCT does
      {{1366, 767}, {172, 96}, {342, 192}},
  };
  for (const Case& c : cases) {
    const StreamSize got = viewfinder_decode_size(c.picture, c.view);
    EXPECT_EQ(got, c.decoded) << c.picture.width << "x" << c.picture.height << " for " << c.view.width << "x"
                              << c.view.height << ": " << got.width << "x" << got.height;
  }
}

TEST(CopyCaptureBuffer, AcceptsOnlyBuffersThatMatchTheirLayout) {
  struct Case {
    const char* what;
    RgbaLayout layout;
    std::size_t bytes;
    bool ok;
  };
  const Case cases[] = {
      {"4096 x 2160 packed", {4096, 2160, 0, 4096 * 4}, 4096u * 2160 * 4, true},
      {"4097 x 2160", {4097, 2160, 0, 4097 * 4}, 4097u * 2160 * 4, false},
      {"zero width", {0, 2, 0, 0}, 0, false},
      {"zero height", {2, 0, 0, 8}, 0, false},
      {"one byte short", {3, 2, 0, 12}, 23, false},
      {"one byte over", {3, 2, 0, 12}, 25, false},
      {"rows shorter than the width", {3, 2, 0, 8}, 24, false},
      {"padded rows", {3, 2, 0, 16}, 32, true},
      {"padded, last row without padding", {3, 2, 0, 16}, 28, true},
      {"padded, last row cut", {3, 2, 0, 16}, 27, false},
      {"offset past the data", {3, 2, 40, 16}, 32, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> data(c.bytes, 7);
    const std::optional<Frame> frame = copy_capture_buffer(data, c.layout);
    EXPECT_EQ(frame.has_value(), c.ok) << c.what;
    if (frame) {
      EXPECT_EQ(frame->pixels.size(), std::size_t{c.layout.width} * c.layout.height * 4) << c.what;
    }
  }
}

TEST(CopyCaptureBuffer, DropsRowPaddingAndOffset) {
  // 2 x 2 pixels, rows 12 bytes apart, starting 4 bytes in; padding bytes are 0xEE.
  std::vector<std::uint8_t> data(4 + 12 + 8, 0xEE);
  for (std::uint8_t i = 0; i < 8; ++i) {
    data[4 + i] = i;
    data[16 + i] = static_cast<std::uint8_t>(10 + i);
  }
  const std::optional<Frame> frame = copy_capture_buffer(data, {2, 2, 4, 12});
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(FrameHandOver, NewestWinsAndFailuresAreReported) {
  FrameMailbox mailbox;
  auto [notify, notices] = runtime::sync::bounded<FrameNotice>(1);
  EXPECT_FALSE(take_frame(mailbox, notices));

  EXPECT_EQ(deliver_frame(mailbox, notify, Frame::blank(1, 1)), Delivery::Stored);
  EXPECT_EQ(deliver_frame(mailbox, notify, Frame::blank(2, 1)), Delivery::Stored);  // channel full: still stored
  const std::optional<Frame> taken = take_frame(mailbox, notices);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->width, 2u);
  EXPECT_FALSE(take_frame(mailbox, notices));
  EXPECT_FALSE(notices.try_recv());  // the take drained the notification too

  {
    FrameMailbox broken;
    broken.break_lock();
    EXPECT_EQ(deliver_frame(broken, notify, Frame::blank(1, 1)), Delivery::Broken);
    EXPECT_FALSE(take_frame(broken, notices));
  }

  notices = {};
  EXPECT_EQ(deliver_frame(mailbox, notify, Frame::blank(1, 1)), Delivery::TakerGone);
}

}  // namespace
}  // namespace camera
