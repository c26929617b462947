/*
 * Tests of the camera application's update cycle, run in memory with no window. The fixture gives
 * the app a monotonic clock that reads the fixture's `now` and a fixed environment, then ticks
 * once. Commands act at once on status, screen and countdown, but values kept in the document,
 * such as settings, facing and capture mode, show only after a later tick. Tests move `now` by
 * hand and tick to drive the countdown, and they replace the environment to act as another writer.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/state/history.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

using namespace std::chrono_literals;

// An in-memory application whose countdown clock the test moves by hand.
class UpdateCycleTest : public ::testing::Test {
 protected:
  // The clock and environment are installed before the first tick, because that tick initialises
  // the document and registers the sample capture that the first test checks.
  void SetUp() override {
    // The lambda captures `this` rather than a copy, so each later `now +=` in a test is what the
    // app reads on its next tick.
    app.set_monotonic_clock([this] { return now; });
    app.set_environment(environment);
    app.tick();
  }

  ui::MonotonicClock::time_point now{};
  // This value comes back unchanged as a new capture's `ts` and in its id, "IMG_1800000000.jpg".
  Environment environment{.now = 1800000000};
  CameraApp app{std::nullopt};
};

TEST_F(UpdateCycleTest, FirstTickInitialisesTheDocumentAndRegistersTheSampleCapture) {
  EXPECT_EQ(app.settings(), default_settings());
  const auto capture = app.recent_capture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->id, "c1");
  EXPECT_EQ(capture->label, "Golden hour");
  EXPECT_EQ(capture->w, 4032u);
  EXPECT_TRUE(is_portable_media_id(capture->media_id));
  EXPECT_FALSE(app.status());
}

// Settings commands leave the status empty, so nothing is announced. Grid starts on in the
// defaults, so one step turns it off.
TEST_F(UpdateCycleTest, SettingsCommandsPersistSilently) {
  app.handle_command(next_setting(SettingKey::Grid, app.settings()));
  app.handle_command(next_setting(SettingKey::Resolution, app.settings()));
  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S10});
  app.handle_command(next_setting(SettingKey::PhotoFormat, app.settings()));
  EXPECT_FALSE(app.status());
  app.tick();  // the mirror is re-read from the document
  EXPECT_FALSE(app.settings().grid);
  EXPECT_EQ(app.settings().resolution, Resolution::R4K);
  EXPECT_EQ(app.settings().timer, SelfTimer::S10);
  EXPECT_EQ(app.settings().photo_format, PhotoFormat::Png);

  app.handle_command(command::SwitchFacing{});
  app.tick();
  EXPECT_EQ(app.facing(), Facing::Front);
}

TEST_F(UpdateCycleTest, ShutterTakesAPhotoAtOnceWithoutTimer) {
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Photo saved");
  const auto capture = app.recent_capture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->id, "IMG_1800000000.jpg");
  EXPECT_EQ(capture->label, "New capture");
  EXPECT_EQ(capture->ts, 1800000000);
}

// The window's active flag decides how the countdown is woken. When active is 1, the app reports a
// wake-up 250 ms ahead and asks for no timer ticks. When active is 0, it asks for timer ticks
// instead.
TEST_F(UpdateCycleTest, CountdownFiresInTheSameModeAndCancelsInAnother) {
  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S3});
  app.tick();
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Timer set for 3 seconds");
  EXPECT_TRUE(app.countdown_running());
  app.set_active(1);
  EXPECT_EQ(app.next_wake_up(), now + 250ms);
  EXPECT_FALSE(app.needs_timer_ticks());
  app.set_active(0);
  EXPECT_TRUE(app.needs_timer_ticks());

  // Mode changes are refused while the timer runs.
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.tick();
  EXPECT_EQ(app.capture_mode(), CameraMode::Photo);

  // S3 starts at `now` 0, so 2999 ms is one millisecond short and the countdown still runs. At
  // 3000 ms it fires, and the id still carries the unchanged environment time.
  now += 2999ms;
  app.tick();
  EXPECT_TRUE(app.countdown_running());
  now += 1ms;
  app.tick();
  EXPECT_FALSE(app.countdown_running());
  EXPECT_EQ(app.status(), "Photo saved");
  EXPECT_EQ(app.recent_capture()->id, "IMG_1800000000.jpg");

  // Started in Photo mode, the mode is switched by another writer before expiry.
  app.handle_command(command::Shutter{});
  // The mode changes through the environment rather than a command. The countdown is cancelled
  // when it expires, not when the mode changes.
  environment.mode = CameraMode::Video;
  app.set_environment(environment);
  app.tick();
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
  now += 3s;
  app.tick();
  EXPECT_EQ(app.status(), "Timer cancelled because capture mode changed");
  EXPECT_FALSE(app.countdown_running());
}

// A second Shutter stops the countdown. Waiting 11 s, past S10, proves nothing fires later.
TEST_F(UpdateCycleTest, ShutterCancelsARunningCountdown) {
  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S10});
  app.tick();
  app.handle_command(command::Shutter{});
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Timer cancelled");
  now += 11s;
  app.tick();
  EXPECT_EQ(app.recent_capture()->id, "c1");  // nothing was taken
}

// Opening Settings twice keeps Scanner as the screen to return to. SetCaptureMode switches to the
// Camera screen at once, while the mode itself waits for a tick.
TEST_F(UpdateCycleTest, SettingsScreenReturnsWhereItWasOpened) {
  app.handle_command(command::ShowScreen{CameraScreen::Scanner});
  app.handle_command(command::ShowScreen{CameraScreen::Settings});
  app.handle_command(command::ShowScreen{CameraScreen::Settings});
  app.handle_command(command::LeaveSettings{});
  EXPECT_EQ(app.screen(), CameraScreen::Scanner);
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  EXPECT_EQ(app.screen(), CameraScreen::Camera);
  app.tick();
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
}

TEST_F(UpdateCycleTest, SpaceIsTheShutterAndEscapeLeavesSettings) {
  const auto key = [](ui::Key k) {
    ui::Event event;
    event.kind = ui::Event::Kind::KeyPress;
    event.key = k;
    return event;
  };
  const ui::Event space = key(ui::Key::Space);
  EXPECT_TRUE(app.handle_event(space));
  EXPECT_EQ(app.status(), "Photo saved");
  app.handle_command(command::ShowScreen{CameraScreen::Settings});
  EXPECT_FALSE(app.handle_event(space));  // not a shutter outside the Camera screen
  EXPECT_TRUE(app.handle_event(key(ui::Key::Escape)));
  EXPECT_EQ(app.screen(), CameraScreen::Camera);
}

// PATH points at an empty scratch folder and the session bus is disabled, so no opener can be
// found at first. `settled` ticks until no result is awaited.
TEST_F(UpdateCycleTest, PrivacySettingsOpenThroughTheDesktop) {
  const test_support::ScratchDir scratch("privacy-opener");
  const auto& dir = scratch.path();
  const test_support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const test_support::ScopedEnv path("PATH", dir.string());
  // The desktop is asked off the UI thread: the command answers at once, pending, and a
  // second press while it waits is refused rather than asking twice.
  const auto ask = [&] { return app.handle_command(command::OpenPrivacySettings{}); };
  const auto settled = [&] {
    return test_support::wait_until([&] { return !app.awaiting_results(); }, [&] { app.tick(); });
  };
  EXPECT_TRUE(is_pending(ask()));  // nothing can open it
  EXPECT_EQ(app.status(), "Opening camera privacy settings");
  EXPECT_FALSE(is_pending(ask()));
  ASSERT_TRUE(settled());
  EXPECT_EQ(app.status(), "Couldn't open camera privacy settings");
  EXPECT_EQ(app.status_tone(), ui::toast::Tone::Failure);
  // An `xdg-open` that exits 0 now sits on PATH, so the open succeeds and the status keeps its
  // plain tone.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  EXPECT_TRUE(is_pending(ask()));
  ASSERT_TRUE(settled());
  EXPECT_EQ(app.status(), "Opening camera privacy settings");
  EXPECT_EQ(app.status_tone(), ui::toast::Tone::Plain);
}

}  // namespace
}  // namespace camera
