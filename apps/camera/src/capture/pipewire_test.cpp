/*
 * Tests the PipeWire camera code on three levels: conversion and merging on hand-built properties;
 * the socket check and the watch against a scratch runtime directory with no daemon; and listing
 * and capturing from a private PipeWire daemon that offers a generated camera. Scoped environment
 * guards point libpipewire's lookup at the test's own directory and unset the other variables, so
 * the host's daemon is never seen. The daemon fixture skips when no private daemon starts or the
 * pipewiresrc element is absent.
 */
#include "apps/camera/src/capture/pipewire.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fstream>

#include "apps/camera/src/capture/modes.hpp"
#include "apps/camera/src/capture/pipeline.hpp"
#include "runtime/test_support/private_pipewire.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

using namespace std::chrono_literals;
using Properties = std::map<std::string, std::string>;

// Builds a camera with only serial, name and path set; id is 0, caps are empty and identity is
// default.
PipeWireCamera node(std::string serial, std::optional<std::string> v4l2_path) {
  return PipeWireCamera{.serial = std::move(serial), .name = "cam", .v4l2_path = std::move(v4l2_path)};
}

TEST(PipeWireCamera, ReadsVideoSourceNodes) {
  const Properties v4l2{{"media.class", "Video/Source"},         {"object.serial", "57"},
                        {"object.id", "41"},                     {"node.description", "HD Webcam (V4L2)"},
                        {"api.v4l2.path", "/dev/video0"},        {"api.v4l2.cap.driver", "uvcvideo"},
                        {"api.v4l2.cap.card", "HD Webcam: HD Webcam"}};
  const auto webcam = pipewire_camera(v4l2, "image/jpeg, width=(int)1920, height=(int)1080");
  ASSERT_TRUE(webcam);
  EXPECT_EQ(webcam->serial, "57");
  EXPECT_EQ(webcam->id, 41u);
  EXPECT_EQ(webcam->name, "HD Webcam (V4L2)");
  EXPECT_EQ(webcam->v4l2_path, "/dev/video0");
  EXPECT_EQ(webcam->caps, "image/jpeg, width=(int)1920, height=(int)1080");
  // Driver and card both come from the api.v4l2.cap properties, so no name fallback is involved.
  EXPECT_EQ(webcam->identity, (DeviceIdentity{"uvcvideo", "HD Webcam: HD Webcam"}));

  struct Case {
    const char* what;
    Properties properties;
    std::optional<std::string> v4l2_path;  // when it is a camera
    bool camera = true;
  };
  // Each case gives the properties, the expected V4L2 path, and whether a camera results at all.
  const Case cases[] = {
      {"the node's object path names the device", {{"media.class", "Video/Source"}, {"object.serial", "3"},
                                                    {"object.path", "v4l2:/dev/video2"}}, "/dev/video2"},
      {"a virtual camera has no device", {{"media.class", "Video/Source"}, {"object.serial", "3"},
                                          {"node.name", "virtual"}}, std::nullopt},
      {"a libcamera camera's path is no V4L2 path", {{"media.class", "Video/Source"}, {"object.serial", "3"},
                                                    {"object.path", "libcamera:/base/i2c"}}, std::nullopt},
      {"a microphone", {{"media.class", "Audio/Source"}, {"object.serial", "3"}}, std::nullopt, false},
      {"a screen-cast sink", {{"media.class", "Video/Sink"}, {"object.serial", "3"}}, std::nullopt, false},
      {"no serial", {{"media.class", "Video/Source"}, {"object.id", "3"}}, std::nullopt, false},
      // Only digits ever reach the launch string.
      {"a serial that is not a number", {{"media.class", "Video/Source"}, {"object.serial", "3 ! filesink"}},
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto camera = pipewire_camera(c.properties, "");
    ASSERT_EQ(camera.has_value(), c.camera) << c.what;
    if (!camera) continue;
    EXPECT_EQ(camera->v4l2_path, c.v4l2_path) << c.what;
    // Cases without any name property still get the fixed label.
    EXPECT_FALSE(camera->name.empty()) << c.what;
  }
}

TEST(MergeCameras, OneEntryPerCameraPipeWireFirst) {
  // Already in byte order: "/dev/video10" before "/dev/video2".
  const std::vector<std::string> v4l2{"/dev/video0", "/dev/video1", "/dev/video10", "/dev/video2"};
  const std::vector<PipeWireCamera> pipewire{
      node("40", "/dev/video0"),
      node("9", "/dev/video0"),   // the same device twice: the lower serial is kept
      node("120", std::nullopt),  // a camera without a V4L2 node
      node("61", "/dev/video7"),  // a device that /dev does not show (a sandbox)
  };
  const std::vector<ListedCamera> merged = merge_cameras(v4l2, pipewire);
  // Sorted, the serials run 9, 40, 61, 120: 9 takes /dev/video0 and 40 is dropped; 61 adds
  // /dev/video7, absent from /dev; 120 gets "pipewire:120", sorting after every "/dev/" name.
  const std::vector<ListedCamera> expected{
      {"/dev/video0", node("9", "/dev/video0")}, {"/dev/video1", std::nullopt},
      {"/dev/video10", std::nullopt},            {"/dev/video2", std::nullopt},
      {"/dev/video7", node("61", "/dev/video7")}, {"pipewire:120", node("120", std::nullopt)},
  };
  EXPECT_EQ(merged, expected);

  // Without PipeWire the list is the V4L2 one, in its order.
  std::vector<ListedCamera> plain;
  for (const auto& device : v4l2) plain.push_back({device, std::nullopt});
  // Without PipeWire nodes the V4L2 names come back unchanged.
  EXPECT_EQ(merge_cameras(v4l2, {}), plain);
  EXPECT_TRUE(merge_cameras({}, {}).empty());
}

TEST(PipeWireSource, ReadsTheNodeWithTheCapsItListed) {
  PipeWireCamera camera = node("57", "/dev/video0");
  camera.caps = "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)30/1";
  camera.identity = {"uvcvideo", "HD Webcam"};
  // An empty base shows that caps, identity and element all come from the camera.
  const CameraSource source = pipewire_source(CameraSource{}, camera);
  EXPECT_EQ(probe_camera_caps(source, "/dev/video0"), camera.caps);
  EXPECT_EQ(source.identify("/dev/video0"), camera.identity);
  const std::vector<StreamMode> modes = parse_camera_modes(camera.caps);
  const auto plan = choose_stream(modes, {1280, 720});
  ASSERT_TRUE(plan);
  // The target-object form is expected both where the plugin knows it and where GStreamer or the
  // element is missing, since the probe answers true in both.
  EXPECT_EQ(launch_string(source, "/dev/video0", *plan),
            "pipewiresrc target-object=57 ! image/jpeg,width=1280,height=720,framerate=30/1 ! appsink name=sink "
            "max-buffers=2 drop=true sync=false");
}

TEST(PipeWireSocket, FoundWhereLibpipewireLooks) {
  const test_support::ScratchDir dir("pipewire-socket");
  // PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE are unset, so the scratch directory is the only place
  // looked in.
  const test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const test_support::ScopedEnv pipewire_dir("PIPEWIRE_RUNTIME_DIR", std::nullopt);
  const test_support::ScopedEnv remote("PIPEWIRE_REMOTE", std::nullopt);
  EXPECT_FALSE(pipewire_socket_present());
  // A file by the name is no daemon.
  std::ofstream(dir.path() / "pipewire-0") << "";
  EXPECT_FALSE(pipewire_socket_present());
}

// No daemon: the list is known (and empty) without anything of PipeWire being asked.
TEST(PipeWireCameraWatch, WithoutDaemonTheListIsEmptyAndKnown) {
  const test_support::ScratchDir dir("pipewire-none");
  const test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const test_support::ScopedEnv pipewire_dir("PIPEWIRE_RUNTIME_DIR", std::nullopt);
  const test_support::ScopedEnv remote("PIPEWIRE_REMOTE", std::nullopt);
  std::atomic<int> changes{0};
  const PipeWireCameraWatch watch([&] { ++changes; });
  // The empty lambda is the step run between checks; there is nothing to poll besides known().
  ASSERT_TRUE(test_support::wait_until([&] { return watch.known(); }, [] {}));
  EXPECT_TRUE(watch.cameras().empty());
  // Exactly one call: the provider is never created, so the single empty list is published once.
  EXPECT_EQ(changes.load(), 1);
}

// A virtual camera on a private daemon: a JPEG stream offered as a PipeWire video source that
// names a V4L2 device, as WirePlumber's own camera nodes do. (It runs in a gst-launch process
// of its own: PipeWire 0.3.65's pipewiresink in provide mode can crash on its first buffers.)
class PipeWireDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!daemon_.problem().empty()) GTEST_SKIP() << "no private PipeWire daemon here: " << daemon_.problem();
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    GstElementFactory* source = gst_element_factory_find("pipewiresrc");
    if (source == nullptr) GTEST_SKIP() << "GStreamer's PipeWire plugin (gstreamer1.0-pipewire) is not installed";
    gst_object_unref(source);
  }

  // The stream properties give the node a video source class, a description and a V4L2 path, so
  // pipewire_camera accepts it with that path.
  bool offer_jpeg_camera(const std::string& v4l2_path) {
    return daemon_.offer({"videotestsrc", "is-live=true", "pattern=ball", "!",
                   "video/x-raw,width=1280,height=720,framerate=30/1", "!", "jpegenc", "!", "pipewiresink",
                   "mode=provide",
                   "stream-properties=p,media.class=Video/Source,media.role=Camera,node.description=Stand-in,"
                   "api.v4l2.path=" +
                       v4l2_path},
                  "Stand-in");
  }

  test_support::PrivatePipeWire daemon_;
};

TEST_F(PipeWireDaemonTest, ListsTheVirtualCameraOnceAndReadsItsFrames) {
  ASSERT_TRUE(offer_jpeg_camera("/dev/video7")) << "the logs: " << daemon_.runtime_dir();
  std::atomic<int> changes{0};
  const PipeWireCameraWatch watch([&] { ++changes; });
  std::vector<PipeWireCamera> seen;
  // Polls the watch's list until the node shows up.
  ASSERT_TRUE(test_support::wait_until([&] { return !seen.empty(); }, [&] { seen = watch.cameras(); }))
      << "the daemon's log: " << daemon_.runtime_dir();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "Stand-in");
  EXPECT_EQ(seen[0].v4l2_path, "/dev/video7");
  EXPECT_TRUE(watch.known());
  // At least one call: a probe made before the node appeared can publish an empty list first.
  EXPECT_GE(changes.load(), 1);

  // The V4L2 listing shows the same camera: one entry, read through PipeWire.
  const std::vector<std::string> v4l2{"/dev/video7"};
  // The same device name on both sides merges to one entry carrying the PipeWire camera.
  const auto merged = merge_cameras(v4l2, seen);
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_TRUE(merged[0].pipewire);

  // It is chosen and opened as a V4L2 webcam would be: from the caps it offers, MJPEG at 720p.
  CameraSource base;
  // Session-manager linking on a loaded machine can be slow.
  base.start_timeout = 30s;  // the session manager links the stream on a busy machine too
  auto opened = open_camera(pipewire_source(base, *merged[0].pipewire), merged[0].device, {1280, 720});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->pipeline.plan().format, StreamFormat::Jpeg);
  EXPECT_EQ(opened->size, (StreamSize{1280, 720}));
  // The node has no api.v4l2.cap.card, so the model falls back to the node description.
  EXPECT_EQ(opened->identity.model, "Stand-in");
  std::vector<Frame> frames;
  // Each round keeps only a frame newly taken from the pipeline, until two are held.
  ASSERT_TRUE(test_support::wait_until([&] { return frames.size() >= 2; },
                                       [&] {
                                         if (auto frame = take_latest_frame(opened->pipeline)) {
                                           frames.push_back(std::move(*frame));
                                         }
                                       }))
      << "delivered " << opened->pipeline.frames_delivered() << ", skipped " << opened->pipeline.frames_skipped()
      << ", " << opened->pipeline.failure().value_or("no failure");
  for (const Frame& frame : frames) {
    EXPECT_EQ(frame.width, 1280u);
    EXPECT_EQ(frame.height, 720u);
  }
  // The ball moves: two frames taken apart differ.
  EXPECT_NE(frames[0].pixels, frames[1].pixels);
  EXPECT_FALSE(opened->pipeline.failure());
}

}  // namespace
}  // namespace camera
