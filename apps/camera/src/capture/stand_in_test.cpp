#include "apps/camera/src/capture/stand_in.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "apps/camera/src/capture/pipeline.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

using namespace std::chrono_literals;

CameraSource stand_in(std::string spec) {
  CameraSource source;
  source.device_dir = "/nonexistent";
  source.source_element = [spec = std::move(spec)](const std::string&) { return spec; };
  return source;
}

// Frames until `count` came, or five seconds passed.
std::vector<Frame> frames(CameraPipeline& pipeline, std::size_t count) {
  std::vector<Frame> taken;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (auto frame = take_latest_frame(pipeline)) {
      taken.push_back(std::move(*frame));
    } else {
      std::this_thread::sleep_for(2ms);
    }
  }
  return taken;
}

TEST(WebcamStandIn, AdvertisesExactlyItsModes) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  for (const char* model : {"uvc-1080p", "uvc-4k", "dim"}) {
    const auto probed = probe_camera_caps(stand_in(std::string("webcam:") + model), "/dev/video0");
    ASSERT_TRUE(probed) << model;
    GstCaps* got = gst_caps_from_string(probed->c_str());
    GstCaps* want = gst_caps_from_string(webcam_model_caps(model)->c_str());
    EXPECT_TRUE(gst_caps_is_strictly_equal(got, want)) << *probed;
    gst_caps_unref(got);
    gst_caps_unref(want);
  }
  EXPECT_EQ(gst_caps_get_size(gst_caps_from_string(webcam_model_caps("uvc-4k")->c_str())), 5u);
  EXPECT_FALSE(webcam_model_caps("uvc-8k"));
  EXPECT_EQ(webcam_fragment("webcam:uvc-4k"), "camerawebcamsrc model=uvc-4k");
  EXPECT_EQ(webcam_fragment("webcam:x ! fakesink"), "camerawebcamsrc model=unknown");
  EXPECT_FALSE(webcam_fragment("videotestsrc is-live=true"));
}

// Frames carry the moment they were captured, not the moment they reached us: the stand-in's
// white frames, one at each whole 100 ms of its clock, are stamped 100 ms apart to within a
// frame's rounding, however late each one is delivered.
TEST(WebcamStandIn, FramesCarryTheirCaptureTime) {
  for (const char* spec : {"camerawebcamsrc model=uvc-1080p flash-every=100"}) {
    for (const StreamSize requested : {StreamSize{640, 480}, StreamSize{1920, 1080}}) {
      SCOPED_TRACE(std::to_string(requested.width));
      auto opened = open_camera(stand_in(spec), "/dev/video0", requested);
      ASSERT_TRUE(opened) << opened.error().message;
      std::vector<std::chrono::steady_clock::time_point> white;
      for (const Frame& frame : frames(opened->pipeline, 30)) {
        ASSERT_TRUE(frame.arrived);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < frame.pixels.size(); i += 4 * 97) sum += frame.pixels[i + 1];
        if (sum >= 200 * (frame.pixels.size() / (4 * 97))) white.push_back(*frame.arrived);
      }
      ASSERT_GE(white.size(), 2u);
      for (std::size_t i = 1; i < white.size(); ++i) {
        const auto apart = white[i] - white[i - 1];
        const auto off_grid = apart % 100ms;
        EXPECT_LE(std::min(off_grid, 100ms - off_grid), 17ms) << "white frames stamped " << apart.count() << " ns apart";
      }
    }
  }
}

TEST(WebcamStandIn, OpensInTheFormatThatReaches30AndSendsNumberedFrames) {
  struct Case {
    const char* spec;
    StreamSize requested;
    StreamFormat format;
    StreamSize frame;
  };
  for (const Case& c : {Case{"webcam:uvc-1080p", {640, 480}, StreamFormat::Raw, {640, 480}},
                        Case{"webcam:uvc-1080p", {1920, 1080}, StreamFormat::Jpeg, {1920, 1080}},
                        Case{"webcam:uvc-4k", {3840, 2160}, StreamFormat::Jpeg, {3840, 2160}}}) {
    auto opened = open_camera(stand_in(c.spec), "/dev/video0", c.requested);
    ASSERT_TRUE(opened) << c.spec << ": " << opened.error().message;
    EXPECT_EQ(opened->pipeline.plan().format, c.format) << c.spec;
    const auto taken = frames(opened->pipeline, 3);
    ASSERT_EQ(taken.size(), 3u) << c.spec;
    for (const Frame& frame : taken) {
      EXPECT_EQ((StreamSize{frame.width, frame.height}), c.frame);
      EXPECT_TRUE(frame.arrived);
      // MJPEG at its own size keeps the camera's bytes for clips; raw has none.
      EXPECT_EQ(frame.jpeg != nullptr, c.format == StreamFormat::Jpeg);
    }
    // Every frame is a new picture.
    EXPECT_NE(taken[0].pixels, taken[1].pixels);
    EXPECT_NE(taken[1].pixels, taken[2].pixels);
  }
}

// The dim room: one scene, noisy as asked, shaken by the hand from frame to frame, and a
// moving square when asked.
TEST(WebcamStandIn, DimRoomIsNoisyAndShaken) {
  const auto opened = [](const char* spec) {
    auto camera = open_camera(stand_in(spec), "/dev/video0", {1280, 720});
    EXPECT_TRUE(camera) << camera.error().message;
    return camera;
  };
  auto still = opened("camerawebcamsrc model=dim noise=6 shake=3 seed=4");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pipeline.plan().format, StreamFormat::Raw);
  const auto taken = frames(still->pipeline, 4);
  ASSERT_EQ(taken.size(), 4u);
  const auto& first = taken[0];
  ASSERT_EQ(first.width, 1280u);
  // The flat dark patch: the room's level (video range, so 1.164 times above 16) and the
  // noise asked for, 6 luma levels, 7 in RGB.
  const DimRect p = kDimRoomDarkPatch;
  double sum = 0, sq = 0, n = 0;
  for (auto y = static_cast<std::uint32_t>(p.y0 * 720); y < static_cast<std::uint32_t>(p.y1 * 720); ++y) {
    for (auto x = static_cast<std::uint32_t>(p.x0 * 1280); x < static_cast<std::uint32_t>(p.x1 * 1280); ++x) {
      const double v = first.pixels[(std::size_t{y} * 1280 + x) * 4 + 1];
      sum += v;
      sq += v * v;
      ++n;
    }
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, (kDimRoomLevels.dark - 16) * 1.164, 3.0);
  EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 6 * 1.164, 1.0);
  // The stripes' first edge moves with the hand: where it lies in each frame.
  std::vector<std::uint32_t> edges;
  for (const Frame& frame : taken) {
    const std::size_t row = std::size_t{720 / 4} * 1280;
    std::uint32_t x = static_cast<std::uint32_t>(kDimRoomStripes.x0 * 1280) + 40 - 10;
    // Average a few rows so the noise cannot fake the edge.
    const auto level = [&](std::uint32_t at) {
      int v = 0;
      for (int r = 0; r < 8; ++r) v += frame.pixels[(row + static_cast<std::size_t>(r) * 1280 + at) * 4 + 1];
      return v / 8;
    };
    while (x < 1280 && level(x) < 130) ++x;
    edges.push_back(x);
  }
  EXPECT_GT(std::ranges::max(edges) - std::ranges::min(edges), 0u) << "the hand never moved";
  EXPECT_LE(std::ranges::max(edges) - std::ranges::min(edges), 6u);

  auto moving = opened("camerawebcamsrc model=dim noise=0 shake=0 moving-patch=true");
  ASSERT_TRUE(moving);
  const auto two = frames(moving->pipeline, 2);
  ASSERT_EQ(two.size(), 2u);
  // Without noise or shake, only the square differs between frames.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < two[0].pixels.size(); i += 4) differing += two[0].pixels[i + 1] != two[1].pixels[i + 1];
  EXPECT_GT(differing, 0u);
  EXPECT_LT(differing, two[0].pixels.size() / 4 / 10);
}

TEST(WebcamStandIn, ScaledMjpegDecodesSmallerAndKeepsNoBytes) {
  // 4K camera, 960x540 asked: 1280x720 MJPEG is the nearest larger; DCT scaling gives 960x540.
  auto opened = open_camera(stand_in("webcam:uvc-4k"), "/dev/video0", {960, 540});
  ASSERT_TRUE(opened) << opened.error().message;
  const auto taken = frames(opened->pipeline, 1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].width, 960u);
  EXPECT_EQ(taken[0].height, 540u);
  EXPECT_EQ(taken[0].jpeg, nullptr);
}

// A small viewfinder gets the 4K camera's JPEG decoded at half size; the frame keeps the JPEG,
// and its full-size picture (a photo's) is the whole JPEG, turned as the frame is.
TEST(WebcamStandIn, ViewfinderFramesAreReducedWhilePhotosStayWhole) {
  auto opened = open_camera(stand_in("webcam:uvc-4k"), "/dev/video0", {3840, 2160});
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_EQ(opened->pipeline.plan().format, StreamFormat::Jpeg);
  opened->pipeline.set_view_size({1280, 800});
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "as the camera sees");
    opened->pipeline.set_mirrored(mirrored);
    // Frames already on their way were made before the change.
    std::optional<Frame> shown;
    for (const Frame& frame : frames(opened->pipeline, 6)) {
      if (frame.mirrored == mirrored && frame.width == 1920) shown = frame;
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->height, 1080u);
    ASSERT_TRUE(shown->reduced());
    EXPECT_EQ((StreamSize{shown->full_width, shown->full_height}), (StreamSize{3840, 2160}));

    const auto full = full_size_picture(std::make_shared<const Frame>(*shown));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ((*full)->width, 3840u);
    EXPECT_EQ((*full)->height, 2160u);
    EXPECT_EQ((*full)->mirrored, mirrored);
    Frame expected(image::decode_jpeg(*shown->jpeg).value().pixels, 3840, 2160);
    if (mirrored) mirror_frame(expected);
    EXPECT_TRUE((*full)->pixels == expected.pixels);
  }
  // Unknown again (a headless window): whole frames.
  opened->pipeline.set_mirrored(false);
  opened->pipeline.set_view_size({});
  const auto taken = frames(opened->pipeline, 4);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.back().width, 3840u);
  EXPECT_FALSE(taken.back().reduced());
}

TEST(WebcamStandIn, MisbehavingCamerasNeitherCrashNorHang) {
  // Every second JPEG cut short: those are skipped, the others come through whole.
  {
    auto opened = open_camera(stand_in("camerawebcamsrc model=uvc-1080p corrupt-every=2"), "/dev/video0", {1280, 720});
    ASSERT_TRUE(opened) << opened.error().message;
    const auto taken = frames(opened->pipeline, 4);
    ASSERT_EQ(taken.size(), 4u);
    for (const Frame& frame : taken) {
      ASSERT_TRUE(frame.jpeg);
      EXPECT_TRUE(image::decode_jpeg_scaled(*frame.jpeg, 1, 1, image::default_max_pixels, image::JpegDamage::Refuse));
    }
    EXPECT_GE(opened->pipeline.frames_skipped(), 2u);
  }
  // The picture halves without new caps: frames of the new size follow.
  {
    auto opened = open_camera(stand_in("camerawebcamsrc model=uvc-1080p resize-after=2"), "/dev/video0", {1280, 720});
    ASSERT_TRUE(opened) << opened.error().message;
    const auto taken = frames(opened->pipeline, 4);
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken.back().width, 640u);
    EXPECT_EQ(taken.back().height, 360u);
  }
  // Silent after two frames: no more frames, and stopping returns.
  {
    auto opened = open_camera(stand_in("camerawebcamsrc model=uvc-4k stall-after=2"), "/dev/video0", {1920, 1080});
    ASSERT_TRUE(opened) << opened.error().message;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (opened->pipeline.frames_delivered() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // A third frame would follow within 33 ms.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(opened->pipeline.frames_delivered(), 2u);
  }
  // Gone after two frame periods: the frames stop, the pipeline says why, and stopping returns.
  auto vanished = open_camera(stand_in("camerawebcamsrc model=uvc-1080p vanish-after=2"), "/dev/video0", {640, 480});
  ASSERT_TRUE(vanished) << vanished.error().message;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!vanished->pipeline.failure() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(vanished->pipeline.failure());
  EXPECT_NE(vanished->pipeline.failure()->find("disconnected"), std::string::npos) << *vanished->pipeline.failure();
  EXPECT_LE(vanished->pipeline.frames_delivered(), 2u);
}

TEST(WebcamStandIn, UnknownModelFailsToBuild) {
  auto opened = open_camera(stand_in("webcam:uvc-8k"), "/dev/video0", {1280, 720});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message.starts_with("build pipeline")) << opened.error().message;
}

}  // namespace
}  // namespace camera
