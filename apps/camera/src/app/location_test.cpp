// Location tags: the desktop's location service asked through a stand-in portal on a private
// session bus, and what photos and the status line make of its answers.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"
#include "runtime/test_support/fake_location_portal.hpp"
#include "runtime/test_support/private_bus.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using Answer = test_support::FakeLocationPortal::Answer;
constexpr const char* kUnavailable = "Location unavailable: photos are saved without a place";

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  }

  std::unique_ptr<CameraApp> make_app(std::chrono::seconds fresh_for = std::chrono::minutes(10)) {
    auto app = std::make_unique<CameraApp>(root_ / "Pictures" / "Camera", DocumentSession::on_disk());
    // GeoClue lives on the system bus, which the test does not own.
    app->set_location_options(
        {.answer_within = std::chrono::milliseconds(1500), .fresh_for = fresh_for, .try_geoclue = false});
    app->tick();
    app->accept_frame(sample_frame(2, 64, 48));
    return app;
  }

  // The photo's GPS tags as exiftool reads them, numerically; null members when it has none.
  nlohmann::json take_photo(CameraApp& app) {
    app.handle_command(command::Shutter{});
    EXPECT_TRUE(test_support::wait_until([&] { return !app.photo_pending(); }, [&] { app.tick(); }));
    EXPECT_EQ(app.status(), "Photo saved");
    const auto capture = app.recent_capture();
    if (!capture) return {};
    const fs::path file = root_ / "Pictures" / "Camera" / capture->id;
    const auto run =
        test_support::run_command("exiftool -j -n -GPSLatitude -GPSLongitude -GPSAltitude '" + file.string() + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    return nlohmann::json::parse(run.output, nullptr, false)[0];
  }

  // Ticks a little while, as the window loop would, without waiting on anything.
  static void tick_for(CameraApp& app, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      app.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  test_support::ScratchHome home_{"location"};
  fs::path root_ = home_.path();
  test_support::PrivateBus bus_;
};

TEST_F(LocationTest, APositionFromThePortalIsWrittenIntoThePhoto) {
  test_support::FakeLocationPortal portal(Answer::Position, -33.8568, 151.2153);
  ASSERT_TRUE(portal.serving());
  auto app = make_app();
  app->handle_command(next_setting(SettingKey::Geotag, app->settings()));
  ASSERT_TRUE(app->settings().geotag);
  // The fix arrives on the service's thread; the window loop keeps ticking meanwhile.
  nlohmann::json tags;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        tags = take_photo(*app);
        return tags.contains("GPSLatitude");
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, std::chrono::seconds(20)));
  EXPECT_NEAR(tags["GPSLatitude"].get<double>(), -33.8568, 1e-4);
  EXPECT_NEAR(tags["GPSLongitude"].get<double>(), 151.2153, 1e-4);
  EXPECT_NEAR(tags["GPSAltitude"].get<double>(), 35.5, 0.1);
  EXPECT_EQ(portal.sessions(), 1);
  EXPECT_NE(app->status(), kUnavailable);

  // Turned off, photos carry no place even though a fresh fix is known.
  app->handle_command(next_setting(SettingKey::Geotag, app->settings()));
  app->tick();
  EXPECT_FALSE(app->asking_location());
  EXPECT_FALSE(take_photo(*app).contains("GPSLatitude"));
}

// A fix older than its bound (ten minutes in use, five seconds here: long enough for a photo to
// be taken on a busy machine while the fix is fresh) no longer places a photo.
TEST_F(LocationTest, AStaleFixIsNotWritten) {
  test_support::FakeLocationPortal portal(Answer::Position, 48.8584, 2.2945);
  ASSERT_TRUE(portal.serving());
  auto app = make_app(std::chrono::seconds(5));
  app->handle_command(next_setting(SettingKey::Geotag, app->settings()));
  ASSERT_TRUE(test_support::wait_until([&] { return take_photo(*app).contains("GPSLatitude"); },
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); },
                                       std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  EXPECT_FALSE(take_photo(*app).contains("GPSLatitude"));
}

// A portal that refuses, never answers, or answers with nothing usable: the switch stays on,
// photos go without a place, and the status line says so once.
TEST_F(LocationTest, NoUsableAnswerIsSaidOnceAndPhotosGoWithoutAPlace) {
  for (const Answer answer : {Answer::Refuse, Answer::Silent, Answer::Garbage}) {
    SCOPED_TRACE(static_cast<int>(answer));
    test_support::FakeLocationPortal portal(answer);
    ASSERT_TRUE(portal.serving());
    auto app = make_app();
    // The setting is stored: on from the previous case after the first.
    if (!app->settings().geotag) app->handle_command(next_setting(SettingKey::Geotag, app->settings()));
    ASSERT_TRUE(test_support::wait_until([&] { return app->status() == kUnavailable; },
                                         [&] {
                                           app->tick();
                                           std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                         },
                                         std::chrono::seconds(20)));
    EXPECT_TRUE(app->settings().geotag);
    EXPECT_EQ(portal.sessions(), 1);
    EXPECT_FALSE(take_photo(*app).contains("GPSLatitude"));
    // Not said again while the setting stays on, not even after leaving the screen and
    // coming back, which asks again.
    app->handle_command(command::ShowScreen{CameraScreen::Settings});
    app->tick();
    app->handle_command(command::ShowScreen{CameraScreen::Camera});
    tick_for(*app, std::chrono::milliseconds(2500));
    EXPECT_NE(app->status(), kUnavailable);
    app.reset();
  }
}

TEST_F(LocationTest, TheServiceIsAskedOnlyWithTheSettingOnAndTheCameraScreenOpen) {
  test_support::FakeLocationPortal portal(Answer::Position);
  ASSERT_TRUE(portal.serving());
  auto app = make_app();
  ASSERT_FALSE(app->settings().geotag);
  tick_for(*app, std::chrono::milliseconds(300));
  EXPECT_FALSE(take_photo(*app).contains("GPSLatitude"));
  EXPECT_FALSE(app->asking_location());

  app->handle_command(command::ShowScreen{CameraScreen::Settings});
  app->handle_command(next_setting(SettingKey::Geotag, app->settings()));
  tick_for(*app, std::chrono::milliseconds(300));
  EXPECT_FALSE(app->asking_location());
  EXPECT_EQ(portal.sessions(), 0);

  app->handle_command(command::ShowScreen{CameraScreen::Camera});
  app->tick();
  EXPECT_TRUE(app->asking_location());
  ASSERT_TRUE(test_support::wait_until([&] { return portal.sessions() == 1; }, [&] { app->tick(); }));
}

}  // namespace
}  // namespace camera
