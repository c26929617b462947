// The disk-backed application with cameras: fake device nodes, real GStreamer pipelines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

class CameraManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("camera-manager-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    for (const char* name : {"video0", "video1", "video10", "video2", "video", "video1a", "media0"}) {
      std::ofstream(root_ / "dev" / name) << "";
    }
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    unsetenv("CAMERA_SHOT_CAMERA_STATE");
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }

  // Every device is a test pattern, or, for the devices listed in `broken`, an element that
  // does not exist; `opens` counts the start attempts per device.
  CameraSource source(std::vector<std::string> broken = {}) {
    CameraSource s;
    s.device_dir = root_ / "dev";
    s.source_element = [this, broken](const std::string& device) {
      ++opens_[device];
      const bool fails = std::ranges::find(broken, device) != broken.end();
      return std::string(fails ? "nosuchcamerasource" : "videotestsrc is-live=true");
    };
    return s;
  }

  std::unique_ptr<CameraApp> make_app(CameraSource s) {
    auto app = std::make_unique<CameraApp>(root_ / "Pictures", DocumentSession::on_disk());
    app->set_camera_source(std::move(s));
    return app;
  }

  std::string dev(const char* name) const { return (root_ / "dev" / name).string(); }

  fs::path root_;
  std::map<std::string, int> opens_;
};

TEST_F(CameraManagerTest, LiveFramesReachThePhotoAndFacingPicksTheDevice) {
  auto app = make_app(source());
  app->tick();
  // A smaller stream keeps the test quick: 12 MP → 4K → 1080p → 720p.
  for (int i = 0; i < 3; ++i) app->handle_command(command::CycleResolution{});
  app->tick();
  EXPECT_EQ(app->current_device(), dev("video0"));
  EXPECT_EQ(app->camera_state(), CameraState::Ready);
  for (int i = 0; i < 300 && app->frame_counter() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app->tick();
  }
  ASSERT_GT(app->frame_counter(), 0u);

  app->handle_command(command::Shutter{});
  EXPECT_EQ(app->status(), "Saving photo…");
  for (int i = 0; i < 500 && app->photo_pending(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app->tick();
  }
  EXPECT_EQ(app->status(), "Photo saved");
  const auto capture = app->recent_capture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->w, 1280u);
  EXPECT_EQ(capture->h, 720u);

  // Wide is the third device in byte order: video10.
  app->handle_command(command::SwitchFacing{});
  app->handle_command(command::SwitchFacing{});
  app->tick();
  EXPECT_EQ(app->facing(), Facing::Wide);
  EXPECT_EQ(app->current_device(), dev("video10"));
  EXPECT_EQ(opens_[dev("video10")], 1);

  // While a recording runs the camera stays, whatever the facing says.
  const std::uint64_t before = app->frame_counter();
  for (int i = 0; i < 300 && app->frame_counter() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app->tick();
  }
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
  app->tick();
  EXPECT_EQ(app->camera_state(), CameraState::Failed);
  EXPECT_EQ(opens_[dev("video0")], 2);  // the requested size, then 1280 x 720
  app->tick();
  app->tick();
  EXPECT_EQ(opens_[dev("video0")], 2);

  // Choosing another camera starts it; refreshing tries the broken one again.
  app->handle_command(command::ChooseCamera{});
  EXPECT_TRUE(app->camera_chooser_open());
  app->handle_command(command::SelectCamera{dev("video7")});
  EXPECT_EQ(app->status(), "That camera is no longer available");
  EXPECT_FALSE(app->camera_chooser_open());
  app->handle_command(command::SelectCamera{dev("video2")});
  EXPECT_EQ(app->status(), "Selected " + dev("video2"));
  app->tick();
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

TEST_F(CameraManagerTest, AForcedCameraStateOpensNothing) {
  setenv("CAMERA_SHOT_CAMERA_STATE", "permission", 1);
  auto app = make_app(source());
  app->tick();
  EXPECT_EQ(app->camera_state(), CameraState::AccessRefused);
  EXPECT_TRUE(opens_.empty());
  unsetenv("CAMERA_SHOT_CAMERA_STATE");
}

}  // namespace
}  // namespace camera
