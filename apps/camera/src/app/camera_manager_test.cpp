// The disk-backed application with cameras: fake device nodes, real GStreamer pipelines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/private_pipewire.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

// Source builds per device, counted on the opener's thread: each open builds the source once
// to read what the camera offers, then once per start attempt.
class OpenCounter {
 public:
  void add(const std::string& device) {
    const std::lock_guard lock(mutex_);
    ++opens_[device];
  }
  int operator[](const std::string& device) const {
    const std::lock_guard lock(mutex_);
    const auto found = opens_.find(device);
    return found == opens_.end() ? 0 : found->second;
  }
  bool empty() const {
    const std::lock_guard lock(mutex_);
    return opens_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> opens_;
};

class CameraManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "dev");
    for (const char* name : {"video0", "video1", "video10", "video2", "video", "video1a", "media0"}) {
      std::ofstream(root_ / "dev" / name) << "";
    }
  }

  // Every device is a test pattern, or, for the devices listed in `broken`, an element that
  // does not exist; devices listed in `slow` take a second to answer.
  CameraSource source(std::vector<std::string> broken = {}, std::vector<std::string> slow = {}) {
    CameraSource s;
    s.device_dir = root_ / "dev";
    s.pipewire = false;  // the fake devices are the only cameras
    s.source_element = [opens = opens_, broken, slow](const std::string& device) {
      opens->add(device);
      if (std::ranges::find(slow, device) != slow.end()) std::this_thread::sleep_for(std::chrono::seconds(1));
      if (std::ranges::find(broken, device) != broken.end()) return std::string("nosuchcamerasource");
      // The first camera shows red, the others green, so a picture tells which one sent it.
      return std::string("videotestsrc is-live=true pattern=") + (device.ends_with("/video0") ? "red" : "green");
    };
    return s;
  }

  std::unique_ptr<CameraApp> make_app(CameraSource s, Environment environment = {}) {
    auto app = std::make_unique<CameraApp>(root_ / "Pictures", DocumentSession::on_disk());
    app->set_environment(std::move(environment));
    app->set_camera_source(std::move(s));
    return app;
  }

  // Ticks until the open under way has been answered.
  static void tick_until_opened(CameraApp& app) {
    app.tick();
    ASSERT_TRUE(test_support::wait_until([&] { return !app.camera_opening(); }, [&] { app.tick(); }));
  }
  static void tick_until_frame(CameraApp& app) {
    const std::uint64_t before = app.frame_counter();
    ASSERT_TRUE(test_support::wait_until([&] { return app.frame_counter() > before; }, [&] { app.tick(); }));
  }

  std::string dev(const char* name) const { return (root_ / "dev" / name).string(); }

  test_support::ScratchHome home_{"camera-manager"};
  fs::path root_ = home_.path();
  std::shared_ptr<OpenCounter> opens_ = std::make_shared<OpenCounter>();
  OpenCounter& opens() { return *opens_; }
};

TEST_F(CameraManagerTest, LiveFramesReachThePhotoAndFacingPicksTheDevice) {
  auto app = make_app(source());
  app->tick();
  // A smaller stream keeps the test quick: 12 MP → 4K → 1080p → 720p.
  for (int i = 0; i < 3; ++i) app->handle_command(next_setting(SettingKey::Resolution, app->settings()));
  tick_until_opened(*app);
  EXPECT_EQ(app->current_device(), dev("video0"));
  EXPECT_EQ(app->camera_state(), CameraState::Ready);
  tick_until_frame(*app);

  app->handle_command(command::Shutter{});
  EXPECT_EQ(app->status(), "Saving photo…");
  ASSERT_TRUE(test_support::wait_until([&] { return !app->photo_pending(); }, [&] { app->tick(); }));
  EXPECT_EQ(app->status(), "Photo saved");
  const auto capture = app->recent_capture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->w, 1280u);
  EXPECT_EQ(capture->h, 720u);

  // Wide is the third device in byte order: video10.
  app->handle_command(command::SwitchFacing{});
  app->handle_command(command::SwitchFacing{});
  tick_until_opened(*app);
  EXPECT_EQ(app->facing(), Facing::Wide);
  EXPECT_EQ(app->current_device(), dev("video10"));
  EXPECT_EQ(opens()[dev("video10")], 2);

  // While a recording runs the camera stays, whatever the facing says.
  tick_until_frame(*app);
  app->handle_command(command::SetCaptureMode{CameraMode::Video});
  app->handle_command(command::Shutter{});
  ASSERT_TRUE(app->recording()) << app->status().value_or("");
  app->handle_command(command::SwitchFacing{});
  app->tick();
  EXPECT_EQ(app->current_device(), dev("video10"));
  app->handle_command(command::Shutter{});
  app->tick();
  EXPECT_EQ(app->current_device(), dev("video0"));

  // Unplugged: the pipeline and its last picture go; nothing is left to photograph.
  for (const auto& entry : fs::directory_iterator(root_ / "dev")) fs::remove(entry.path());
  app->tick();
  EXPECT_FALSE(app->current_device());
  app->handle_command(command::SetCaptureMode{CameraMode::Photo});
  app->handle_command(command::Shutter{});
  EXPECT_EQ(app->status(), "Connect a camera to capture");
}

TEST_F(CameraManagerTest, AFailedCameraIsTriedOnceAtTheFallbackSizeAndNotAgain) {
  auto app = make_app(source({dev("video0")}));
  tick_until_opened(*app);
  EXPECT_EQ(app->camera_state(), CameraState::Failed);
  EXPECT_EQ(opens()[dev("video0")], 3);  // the offer, the requested size, then 1280 x 720
  app->tick();
  app->tick();
  EXPECT_FALSE(app->camera_opening());
  EXPECT_EQ(opens()[dev("video0")], 3);

  // Choosing another camera starts it; refreshing tries the broken one again.
  app->handle_command(command::ChooseCamera{});
  EXPECT_TRUE(app->camera_chooser_open());
  app->handle_command(command::SelectCamera{dev("video7")});
  EXPECT_EQ(app->status(), "That camera is no longer available");
  EXPECT_FALSE(app->camera_chooser_open());
  app->handle_command(command::SelectCamera{dev("video2")});
  EXPECT_EQ(app->status(), "Selected " + dev("video2"));
  tick_until_opened(*app);
  EXPECT_EQ(app->current_device(), dev("video2"));
  EXPECT_EQ(app->camera_state(), CameraState::Ready);

  for (const auto& entry : fs::directory_iterator(root_ / "dev")) fs::remove(entry.path());
  app->handle_command(command::RefreshCameras{});
  EXPECT_EQ(app->status(), "No cameras found. Connect one, then refresh");
  app->tick();
  EXPECT_FALSE(app->current_device());
  app->handle_command(command::ChooseCamera{});
  EXPECT_EQ(app->status(), "Only one camera is available");
}

// A camera that cannot deliver the size of the setting opens at 1280 x 720; the size asked for
// stays the last attempt, so the next ticks do not open it again.
TEST_F(CameraManagerTest, ACameraOpenedAtTheFallbackSizeIsNotReopened) {
  CameraSource small = source();
  small.source_element = [opens = opens_](const std::string& device) {
    opens->add(device);
    return std::string("videotestsrc is-live=true ! video/x-raw,width=1280,height=720");
  };
  auto app = make_app(small);
  tick_until_opened(*app);
  EXPECT_EQ(app->camera_state(), CameraState::Ready);
  tick_until_frame(*app);
  EXPECT_EQ(app->latest_frame()->width, 1280u);
  for (int i = 0; i < 5; ++i) app->tick();
  EXPECT_FALSE(app->camera_opening());
  EXPECT_EQ(opens()[dev("video0")], 3);
}

TEST_F(CameraManagerTest, AForcedCameraStateOpensNothing) {
  auto app = make_app(source(), Environment{.forced_camera = "permission"});
  app->tick();
  EXPECT_EQ(app->camera_state(), CameraState::AccessRefused);
  EXPECT_FALSE(app->camera_opening());
  EXPECT_TRUE(opens().empty());
}

// Opening happens on the opener's thread: a camera that takes a second leaves the tick free,
// the viewfinder waiting (ready, no frame), and the frames come later.
TEST_F(CameraManagerTest, ASlowCameraNeverHoldsUpTheTick) {
  auto app = make_app(source({}, {dev("video0")}));
  app->tick();
  EXPECT_TRUE(app->camera_opening());
  EXPECT_EQ(app->camera_state(), CameraState::Ready);
  EXPECT_EQ(app->frame_counter(), 0u);
  tick_until_opened(*app);
  tick_until_frame(*app);
  EXPECT_EQ(app->camera_state(), CameraState::Ready);
}

// A lens switch while the first camera is still opening supersedes it: its answer is released
// unseen and the camera shown is the one wanted now.
TEST_F(CameraManagerTest, SwitchingLensesDuringAnOpenShowsOnlyTheNewCamera) {
  auto app = make_app(source({}, {dev("video0")}));
  app->tick();
  ASSERT_TRUE(app->camera_opening());
  app->handle_command(command::SwitchFacing{});
  tick_until_opened(*app);
  EXPECT_EQ(app->current_device(), dev("video1"));
  EXPECT_EQ(app->camera_state(), CameraState::Ready);
  tick_until_frame(*app);
  const auto frame = app->latest_frame();
  ASSERT_TRUE(frame);
  EXPECT_LT(frame->pixels[0], 64);  // green, not the superseded camera's red
  EXPECT_GT(frame->pixels[1], 192);
  EXPECT_EQ(opens()[dev("video1")], 2);
  EXPECT_LE(opens()[dev("video0")], 2);
}

// The front camera is seen as in a mirror, and its photo saved as shown; the scanner, the
// setting turned off and the other lenses see the scene as others do. SMPTE bars tell left
// from right: white at the left edge, blue at the right.
TEST_F(CameraManagerTest, TheFrontCameraIsMirroredAsShownButNeverInTheScanner) {
  CameraSource bars = source();
  bars.source_element = [](const std::string&) { return std::string("videotestsrc is-live=true pattern=smpte"); };
  bars.identify = [](const std::string& device) {
    return DeviceIdentity{"Test maker", fs::path(device).filename().string()};
  };
  auto app = make_app(bars);
  app->tick();
  for (int i = 0; i < 3; ++i) app->handle_command(next_setting(SettingKey::Resolution, app->settings()));
  // A new default lens is the active one at once.
  app->handle_command(next_setting(SettingKey::DefaultFacing, app->settings()));
  EXPECT_EQ(app->facing(), Facing::Front);
  tick_until_opened(*app);
  EXPECT_EQ(app->current_device(), dev("video1"));
  const auto shows = [&](bool mirrored) {
    return test_support::wait_until(
        [&] {
          const auto& frame = app->latest_frame();
          // Left edge: blue (0, 0, 192) when mirrored, light grey (192, 192, 192) when not.
          return frame && frame->mirrored == mirrored && (frame->pixels[0] < 64) == mirrored &&
                 frame->pixels[2] > 150;
        },
        [&] { app->tick(); });
  };
  ASSERT_TRUE(shows(true));

  app->handle_command(command::Shutter{});
  ASSERT_TRUE(test_support::wait_until([&] { return !app->photo_pending(); }, [&] { app->tick(); }));
  ASSERT_EQ(app->status(), "Photo saved");
  std::ifstream in(root_ / "Pictures" / app->recent_capture()->id, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto photo = image::decode_jpeg(bytes);
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_LT(photo->pixels[0], 64);
  EXPECT_GT(photo->pixels[2], 150);
  const std::string text(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 2048));
  EXPECT_NE(text.find("Test maker"), std::string::npos);
  EXPECT_NE(text.find("video1"), std::string::npos);

  app->handle_command(command::ShowScreen{CameraScreen::Scanner});
  EXPECT_TRUE(shows(false));
  app->handle_command(command::ShowScreen{CameraScreen::Camera});
  EXPECT_TRUE(shows(true));
  app->handle_command(next_setting(SettingKey::MirrorFront, app->settings()));
  EXPECT_TRUE(shows(false));
  app->handle_command(next_setting(SettingKey::MirrorFront, app->settings()));
  EXPECT_TRUE(shows(true));

  // Another lens is not mirrored and does not change the default; a refresh with no camera
  // chosen goes back to the default lens.
  app->handle_command(command::SwitchFacing{});
  app->tick();
  EXPECT_EQ(app->facing(), Facing::Wide);
  EXPECT_EQ(app->settings().default_facing, Facing::Front);
  EXPECT_TRUE(shows(false));
  app->handle_command(command::RefreshCameras{});
  EXPECT_EQ(app->facing(), Facing::Front);
}

TEST_F(CameraManagerTest, ARestartStartsOnTheDefaultLens) {
  {
    auto app = make_app(source());
    app->tick();
    app->handle_command(next_setting(SettingKey::DefaultFacing, app->settings()));
    app->handle_command(command::SwitchFacing{});
    app->tick();
    EXPECT_EQ(app->facing(), Facing::Wide);
  }
  auto app = make_app(source());
  app->tick();
  EXPECT_EQ(app->facing(), Facing::Front);
  tick_until_opened(*app);
  EXPECT_EQ(app->current_device(), dev("video1"));
}

}  // namespace
}  // namespace camera

namespace camera {
namespace {

// A private PipeWire daemon serves two cameras: one that reads the (fake) device video1, and a
// virtual one with no device. Each is listed once, and video1 is read through PipeWire: its
// V4L2 node would not even open.
TEST_F(CameraManagerTest, PipeWireCamerasAreListedOnceAndReadThroughPipeWire) {
  test_support::PrivatePipeWire pipewire;
  if (!pipewire.problem().empty()) GTEST_SKIP() << "no private PipeWire daemon here: " << pipewire.problem();
  if (test_support::run_command("gst-inspect-1.0 pipewiresrc >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "GStreamer's PipeWire plugin (gstreamer1.0-pipewire) is not installed";
  }
  const auto offer = [&](const std::string& pattern, const std::string& name, const std::string& properties) {
    return pipewire.offer({"videotestsrc", "is-live=true", "pattern=" + pattern, "!",
                           "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1", "!", "pipewiresink",
                           "mode=provide",
                           "stream-properties=p,media.class=Video/Source,media.role=Camera,node.description=" + name +
                               properties},
                          name);
  };
  ASSERT_TRUE(offer("blue", "Webcam", ",api.v4l2.path=" + dev("video1"))) << "the logs: " << pipewire.runtime_dir();
  ASSERT_TRUE(offer("white", "Virtual", "")) << "the logs: " << pipewire.runtime_dir();

  CameraSource s = source({dev("video1")});
  s.pipewire = true;
  s.start_timeout = std::chrono::seconds(30);  // the session manager links the stream on a busy machine too
  auto app = make_app(std::move(s));
  std::vector<std::string> listed;
  ASSERT_TRUE(test_support::wait_until([&] { return listed.size() == 5; }, [&] { listed = app->cameras(); }))
      << "the daemons' logs: " << pipewire.runtime_dir();
  // Byte order: the device nodes, then the camera that has none.
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end() - 1),
            (std::vector<std::string>{dev("video0"), dev("video1"), dev("video10"), dev("video2")}));
  EXPECT_TRUE(listed.back().starts_with("pipewire:")) << listed.back();

  app->handle_command(command::SelectCamera{dev("video1")});
  tick_until_opened(*app);
  ASSERT_EQ(app->camera_state(), CameraState::Ready);
  tick_until_frame(*app);
  const auto frame = app->latest_frame();
  ASSERT_TRUE(frame);
  // The only size the node offers, whatever the setting asks for.
  EXPECT_EQ(frame->width, 640u);
  EXPECT_EQ(frame->height, 480u);
  EXPECT_LT(frame->pixels[0], 60);   // blue: the PipeWire node's picture
  EXPECT_GT(frame->pixels[2], 180);  // (v4l2src would have failed)
  EXPECT_EQ(opens()[dev("video1")], 0);

  app->handle_command(command::SelectCamera{listed.back()});
  tick_until_opened(*app);
  ASSERT_EQ(app->camera_state(), CameraState::Ready);
  tick_until_frame(*app);
  EXPECT_GT(app->latest_frame()->pixels[0], 200);  // white
}

}  // namespace
}  // namespace camera
