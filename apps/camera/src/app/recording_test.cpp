// Recording clips: in memory with sample scenes, and from a live test-pattern camera to disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/reports_test_support.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

void tick_until_finalized(CameraApp& app) {
  ASSERT_TRUE(test_support::wait_until([&] { return !app.finalizing(); }, [&] { app.tick(); }));
}

class RecordingTest : public ::testing::Test {
 protected:
  // A record on a fixed clock with nothing else in its environment.
  static std::unique_ptr<CameraApp> make_app(std::optional<fs::path> library,
                                             std::unique_ptr<DocumentSession> session = nullptr) {
    auto app = std::make_unique<CameraApp>(std::move(library), std::move(session));
    app->set_environment(Environment{.now = 1800000000});
    return app;
  }

  test_support::ScratchHome home_{"recording"};
};

TEST_F(RecordingTest, InMemoryClipOfSampleScenes) {
  auto owned = make_app(std::nullopt);
  CameraApp& app = *owned;
  app.tick();
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.tick();
  app.handle_command(command::Shutter{});
  ASSERT_TRUE(app.recording()) << app.status().value_or("");
  EXPECT_FALSE(app.status());
  for (int i = 0; i < 45; ++i) app.tick();  // one sample scene a tick
  // Mode changes wait until the recording ends.
  app.handle_command(command::SetCaptureMode{CameraMode::Photo});
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Finalizing video…");
  EXPECT_FALSE(app.recording());
  tick_until_finalized(app);
  EXPECT_EQ(app.status(), "Video saved");
  const auto clip = app.recent_capture();
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->kind, CameraMode::Video);
  EXPECT_EQ(clip->label, "New clip");
  EXPECT_EQ(clip->w, 480u);
  EXPECT_EQ(clip->h, 270u);
  // One scene per tick, 45 ticks: a frame the worker had not yet taken is replaced by the
  // next one, so a slow worker keeps fewer; the clip lasts frames × 1000 / 30 ms.
  EXPECT_GT(clip->dur_ms, 0);
  EXPECT_LE(clip->dur_ms, 1500);
  EXPECT_TRUE(clip->id.starts_with("VID_")) << clip->id;
}

TEST_F(RecordingTest, AStopBeforeAnyFrameSavesNothing) {
  auto owned = make_app(std::nullopt);
  CameraApp& app = *owned;
  app.tick();
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.handle_command(command::Shutter{});  // no frame exists yet
  app.handle_command(command::Shutter{});
  tick_until_finalized(app);
  EXPECT_EQ(app.status(), "Save failed: nothing recorded");
  EXPECT_EQ(app.recent_capture()->id, "c1");
}

// An invoked stop answers with its own clip's outcome: a photo registered while the clip was
// being finalized is not taken for the clip.
TEST_F(RecordingTest, AnInvokedStopReportsItsClipNotAPhotoTakenMeanwhile) {
  auto owned = make_app(std::nullopt);
  CameraApp& app = *owned;
  app.tick();
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.handle_command(command::Shutter{});  // no frame exists yet: the clip will hold nothing
  const actions::InvocationId id{9};
  EXPECT_TRUE(std::holds_alternative<actions::outcome::Pending>(app.begin_operation("\"ToggleRecording\"", id)));
  app.handle_command(command::SetCaptureMode{CameraMode::Photo});
  const Outcome photo = app.handle_command(command::Shutter{});
  EXPECT_EQ(photo, completed({{"capture_id", app.recent_capture()->id}, {"media_id", app.recent_capture()->media_id}}));
  EXPECT_EQ(wait_for_report(app, id), actions::failed("camera.video_failed", "Save failed: nothing recorded"));
  EXPECT_EQ(app.recent_capture()->kind, CameraMode::Photo);
}

TEST_F(RecordingTest, RecordingThatReachesItsLimitEndsOnItsOwn) {
  CameraWorker worker = CameraWorker::start(std::nullopt);
  const auto shared = worker.recording_state();
  CameraApp app(std::nullopt, nullptr, std::move(worker));
  app.tick();
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.tick();
  app.handle_command(command::Shutter{});
  ASSERT_TRUE(app.recording()) << app.status().value_or("");
  const auto frame_taken = [&] {
    return shared->with_lock([](RecordingShared& s) { return !s.pending_frame; }).value_or(true);
  };
  // One sample scene a tick, each only once the worker took the one before, so none is lost:
  // the 901st ends the recording without a stop.
  for (int i = 0; i < 3000 && app.recording(); ++i) {
    for (int wait = 0; wait < 10'000 && !frame_taken(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app.tick();
  }
  EXPECT_FALSE(app.recording());
  EXPECT_FALSE(app.finalizing());
  EXPECT_EQ(app.status(), "Video saved; the 30-second limit was reached");
  const auto clip = app.recent_capture();
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->kind, CameraMode::Video);
  EXPECT_EQ(clip->dur_ms, 30'000);
  // The shutter starts a new recording now, rather than stopping the one that ended.
  app.handle_command(command::Shutter{});
  EXPECT_TRUE(app.recording()) << app.status().value_or("");
}

TEST_F(RecordingTest, LiveClipIsWrittenIntoTheLibrary) {
  const fs::path root = home_.path();
  fs::create_directories(root / "dev");
  std::ofstream(root / "dev" / "video0") << "";
  {
    auto owned = make_app(root / "Pictures", DocumentSession::on_disk());
    CameraApp& app = *owned;
    CameraSource source;
    source.device_dir = root / "dev";
    source.pipewire = false;
    source.source_element = [](const std::string&) { return std::string("videotestsrc is-live=true"); };
    app.set_camera_source(source);
    app.tick();
    for (int i = 0; i < 3; ++i) app.handle_command(next_setting(SettingKey::Resolution, app.settings()));  // 720p
    app.handle_command(command::SetCaptureMode{CameraMode::Video});
    app.handle_command(command::Shutter{});
    EXPECT_EQ(app.status(), "Connect a camera to record");  // no frame has arrived yet
    ASSERT_TRUE(test_support::wait_until([&] { return app.frame_counter() >= 3; }, [&] { app.tick(); }));
    app.handle_command(command::Shutter{});
    ASSERT_TRUE(app.recording()) << app.status().value_or("");
    const std::uint64_t first = app.frame_counter();
    ASSERT_TRUE(test_support::wait_until([&] { return app.frame_counter() >= first + 6; }, [&] { app.tick(); }));
    app.handle_command(command::Shutter{});
    tick_until_finalized(app);
    // A sanitizer build on a busy machine keeps fewer than half of the 30 frames a second: the
    // clip is saved all the same, and the status says why it plays with repeats.
    const std::string status = app.status().value_or("");
    ASSERT_TRUE(status == "Video saved" || (status.starts_with("Recording at ") &&
                                            status.ends_with(" fps: the camera or this computer is too slow for 30")))
        << status;
    const auto clip = app.recent_capture();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->w, 1280u);
    EXPECT_EQ(clip->h, 720u);
    EXPECT_GT(clip->dur_ms, 0);
    EXPECT_GT(fs::file_size(root / "Pictures" / clip->id), 1000u);
  }
}

}  // namespace
}  // namespace camera
