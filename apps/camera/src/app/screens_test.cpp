// What the screens draw is what can be pressed: every test paints the record, then acts
// through the control list the paint left, as a pointer or the keyboard would.

#include <gtest/gtest.h>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/controls.hpp"
#include "apps/camera/src/app/screens/screens.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "runtime/test_support/scoped_env.hpp"
#include "runtime/ui/host/render.hpp"
#include "runtime/ui/paint/test_support/canvas.hpp"
#include "runtime/ui/paint/text.hpp"

namespace camera {
namespace {

using namespace std::chrono_literals;

// One frame at this logical size and scale, as the window would paint it.
void paint_app(CameraApp& app, double width, double height, double scale = 1.0) {
  ui::testing::Canvas canvas(static_cast<int>(width * scale), static_cast<int>(height * scale),
                             ui::Theme::dark(scale));
  app.layout({0, 0, width, height});
  ui::TextRenderer text(canvas.theme());
  ui::render_app(app, canvas.cr(), canvas.theme(), text);
}

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_monotonic_clock([this] { return now; });
    app.set_environment(environment);
    app.tick();
  }

  void paint(double width, double height, double scale = 1.0) { paint_app(app, width, height, scale); }

  const ui::Control& control(std::string_view id) {
    const ui::Control* found = app.controls().list().find(id);
    EXPECT_TRUE(found) << id;
    static const ui::Control none{};
    return found ? *found : none;
  }

  void click(std::string_view id) {
    const ui::Rect bounds = control(id).bounds;
    ui::Event press{.kind = ui::Event::Kind::PointerPress, .position = bounds.center()};
    EXPECT_TRUE(app.handle_event(press)) << id;
  }

  bool key(ui::Key which, char32_t character = 0, bool ctrl = false) {
    return app.handle_event(ui::Event{.kind = ui::Event::Kind::KeyPress,
                                      .key = which,
                                      .character = character,
                                      .modifiers = {.ctrl = ctrl}});
  }

  ui::MonotonicClock::time_point now{};
  Environment environment{.now = 1800000000};
  CameraApp app{std::nullopt};
};

TEST_F(ScreensTest, TheCameraScreenRegistersItsControlsWhereTheyAreDrawn) {
  paint(1280, 800);
  // The shutter's 68 × 68 square, 64 px above the bottom; the lens switch's 52 × 52.
  EXPECT_EQ(control("camera.shutter").bounds, (ui::Rect{606, 702, 68, 68}));
  EXPECT_EQ(control("camera.shutter").label, "Take photo");
  EXPECT_EQ(control("camera.facing").bounds, (ui::Rect{1212, 710, 52, 52}));
  EXPECT_EQ(control("camera.facing").label, "Switch camera, currently Rear");
  EXPECT_EQ(control("camera.open-recent-capture").bounds, (ui::Rect{16, 706, 60, 60}));
  // Round buttons are touch targets: 32 across, grown to 44.
  EXPECT_EQ(control("camera.nav:settings").bounds, (ui::Rect{1226, 13, 44, 44}));
  EXPECT_EQ(control("camera.grid").toggled, true);
  EXPECT_EQ(control("camera.mode:photo").toggled, true);
  EXPECT_EQ(control("camera.timer:3").label, "3s timer");  // the timer chip offers the next value

  // Chips and the mode switch act on the record.
  click("camera.grid");
  EXPECT_FALSE(app.settings().grid);
  paint(1280, 800);
  EXPECT_EQ(control("camera.grid").toggled, false);
  click("camera.mode:video");
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
  paint(1280, 800);
  EXPECT_EQ(control("camera.shutter").label, "Start recording");
  click("camera.nav:scanner");
  EXPECT_EQ(app.screen(), CameraScreen::Scanner);

  // Narrow or large: the HDR and grid chips give way.
  app.handle_command(command::ShowScreen{CameraScreen::Camera});
  paint(400, 800);
  EXPECT_FALSE(app.controls().list().find("camera.hdr"));
  EXPECT_FALSE(app.controls().list().find("camera.grid"));
}

TEST_F(ScreensTest, TheSettingsSheetHasItsSizeScrollsWhenLargeAndClosesFromTheScrim) {
  app.handle_command(command::ShowScreen{CameraScreen::Settings});
  struct Case {
    double width, height, scale;
    ui::Rect sheet;
  };
  const Case cases[] = {
      {1400, 900, 1.0, {390, 77, 620, 746}},
      {480, 900, 1.0, {12, 77, 456, 746}},
      // At 1.5 the rows are taller than the window: the sheet takes the height it has.
      {1400 / 1.5, 900 / 1.5, 1.5, {(1400 / 1.5 - 620) / 2, 36, 620, 900 / 1.5 - 72}},
  };
  for (const Case& c : cases) {
    paint(c.width, c.height, c.scale);
    EXPECT_EQ(control("camera.nav:settings").bounds, c.sheet) << c.width << " at " << c.scale;
  }

  // Large: the wheel scrolls, clamped to the content (1082 high) less the sheet.
  app.handle_event(ui::Event{.kind = ui::Event::Kind::Wheel, .wheel_delta = {0, -100}});
  paint(1400 / 1.5, 900 / 1.5, 1.5);
  EXPECT_EQ(app.scroll_offset(), 1082 - (900 / 1.5 - 72));
  // Normal: nothing to scroll, the offset comes back to 0.
  paint(1400, 900);
  EXPECT_EQ(app.scroll_offset(), 0);

  click("camera.timer:10");
  EXPECT_EQ(app.settings().timer, SelfTimer::S10);
  click("camera.level");
  EXPECT_TRUE(app.settings().level);
  ASSERT_TRUE(app.settings().sound);
  EXPECT_EQ(control("camera.sound").label, "Record sound");
  click("camera.sound");
  EXPECT_FALSE(app.settings().sound);
  // A press on the sheet's empty space keeps it open; one on the scrim closes it.
  app.handle_event(ui::Event{.kind = ui::Event::Kind::PointerPress, .position = {400, 790}});
  EXPECT_EQ(app.screen(), CameraScreen::Settings);
  app.handle_event(ui::Event{.kind = ui::Event::Kind::PointerPress, .position = {100, 100}});
  EXPECT_EQ(app.screen(), CameraScreen::Camera);
}

// Every setting of the table, through the window: its sheet row, its catalogue entry, a press
// that changes the document, and the new value read back after a restart.
TEST(SettingTable, EverySettingHasItsRowAndEntryAndAPressOutlivesTheRun) {
  test_support::ScratchHome home("setting-table");
  const auto data = home.path() / "Camera";
  CameraSettings changed;
  {
    CameraApp app(data, DocumentSession::on_disk());
    app.tick();
    app.handle_command(command::ShowScreen{CameraScreen::Settings});
    for (const SettingRow& row : setting_table()) {
      SCOPED_TRACE(row.document_key);
      paint_app(app, 1400, 900);
      const command::SetSetting next = next_setting(row.key, app.settings());
      ASSERT_NE(next.value, row.access->read(app.settings()));

      const std::string entry(row.control == SettingControl::Switch
                                  ? std::string(row.catalogue_id)
                                  : std::string(row.catalogue_id) + value_identifier(next.value));
      const actions::Resource catalogue = app.action_resource();
      const actions::ActionSpec* spec = catalogue.find("camera.settings", entry);
      ASSERT_TRUE(spec) << entry;
      EXPECT_FALSE(spec->unavailability());
      EXPECT_EQ(spec->payload(), nlohmann::json::parse(to_json(*row.access->record(next.value))));

      const ui::Control* control = app.controls().list().find(semantic_id(next));
      ASSERT_TRUE(control) << semantic_id(next);
      EXPECT_FALSE(control->label.empty());
      EXPECT_EQ(app.controls().command_of(*control), CameraCommand(next));
      ASSERT_TRUE(app.handle_event(ui::Event{.kind = ui::Event::Kind::PointerPress, .position = control->bounds.center()}));
      EXPECT_EQ(row.access->read(app.settings()), next.value);
    }
    changed = app.settings();
  }
  // Every setting left its default, and the document kept every value.
  for (const SettingRow& row : setting_table()) {
    EXPECT_NE(row.access->read(changed), row.access->read(default_settings())) << row.document_key;
  }
  CameraApp reopened(data, DocumentSession::on_disk());
  reopened.tick();
  EXPECT_EQ(reopened.settings(), changed);
}

TEST_F(ScreensTest, KeysReachTheCommandsUsersExpect) {
  EXPECT_TRUE(key(ui::Key::Character, U'2'));
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
  EXPECT_TRUE(key(ui::Key::Character, U'1'));
  EXPECT_EQ(app.capture_mode(), CameraMode::Photo);
  EXPECT_TRUE(key(ui::Key::Character, U'3'));
  EXPECT_EQ(app.screen(), CameraScreen::Scanner);
  EXPECT_TRUE(key(ui::Key::Character, U'4'));
  EXPECT_EQ(app.screen(), CameraScreen::Documents);
  EXPECT_TRUE(key(ui::Key::Character, U',', true));
  EXPECT_EQ(app.screen(), CameraScreen::Settings);
  EXPECT_TRUE(key(ui::Key::Escape));
  EXPECT_EQ(app.screen(), CameraScreen::Documents);
  EXPECT_TRUE(key(ui::Key::Character, U'1'));

  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S3});
  EXPECT_TRUE(key(ui::Key::Enter));
  EXPECT_TRUE(app.countdown_running());
  EXPECT_TRUE(key(ui::Key::Escape));
  EXPECT_FALSE(app.countdown_running());
  EXPECT_EQ(app.status(), "Timer cancelled");
  EXPECT_FALSE(key(ui::Key::Escape));
}

TEST_F(ScreensTest, TheCountdownShowsStartedSecondsInFull) {
  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S3});
  app.handle_command(command::Shutter{});
  paint(1280, 800);
  EXPECT_EQ(control("camera.shutter").label, "Cancel capture timer");
  // Measured against the countdown the timer started: 3 s from now.
  CaptureController probe;
  probe.start_countdown(3, now);
  EXPECT_EQ(probe.countdown_seconds(now + 800ms), 3);  // 2.2 s left
  EXPECT_EQ(probe.countdown_seconds(now + 1s), 2);     // exactly 2 s left
  EXPECT_EQ(probe.countdown_seconds(now + 3s), 1);     // none left
  EXPECT_EQ(probe.countdown_seconds(now + 5s), 1);
}

TEST_F(ScreensTest, WithoutACameraTheShutterSaysSoAndStartsNoCountdown) {
  environment.forced_camera = "permission";
  app.set_environment(environment);
  app.tick();
  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S10});
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Connect a camera to capture");
  EXPECT_EQ(app.status_tone(), ui::toast::Tone::Caution);
  EXPECT_FALSE(app.countdown_running());
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Connect a camera to record");

  // The card offers what helps: privacy settings and refresh, no chooser with one camera.
  paint(480, 800);
  EXPECT_TRUE(app.controls().list().find("camera.open-camera-privacy"));
  EXPECT_TRUE(app.controls().list().find("camera.retry-camera"));
  EXPECT_FALSE(app.controls().list().find("camera.open-camera-chooser"));
  EXPECT_FALSE(app.controls().list().find("camera.shutter"));
}

TEST_F(ScreensTest, TheScannerShowsTheCodeItFoundWithItsActions) {
  environment.screen = CameraScreen::Scanner;
  app.set_environment(environment);
  app.tick();
  paint(1000, 700);
  // The in-memory viewfinder shows a sample code, decoded as it is made.
  ASSERT_TRUE(app.codes().result());
  EXPECT_EQ(app.codes().result()->raw, kSampleWifiPayload);
  EXPECT_FALSE(app.controls().list().find("camera.scan-image"));
  // Three pills fit one row: the card is 128 high, its bottom 76 px above the content's, the
  // pills' row 16 px above the card's bottom (30 high, grown to a 44 px touch target).
  EXPECT_EQ(control("camera.scan:0").label, "Use scanned result");
  EXPECT_EQ(control("camera.scan:2").bounds.y, 700 - 76 - 16 - 30 - 7);
  EXPECT_FALSE(app.controls().list().find("camera.scan:3"));

  // Dismissed, the card goes and the outline of the code stays.
  click("camera.dismiss-scan");
  paint(1000, 700);
  EXPECT_FALSE(app.controls().list().find("camera.scan:0"));
  EXPECT_TRUE(app.codes().live_outline());
  EXPECT_TRUE(app.codes().result());
}

// The Photo/Video/Codes/Docs switch never covers a control under it, and no control covers
// another, on any screen, at the sizes and scales windows have: 1280 × 800 at scale 1, 1.5 and 2, and 640 × 400 (logical
// sizes here, the window's pixels divided by the scale).
TEST(ModeSwitch, KeepsClearOfTheControlsUnderIt) {
  struct Scene {
    const char* name;
    CameraScreen screen;
    std::optional<std::string> camera_state;
    bool page = false;
  };
  const Scene scenes[] = {
      {"camera", CameraScreen::Camera, std::nullopt},
      {"camera access refused", CameraScreen::Camera, "permission"},
      {"codes", CameraScreen::Scanner, std::nullopt},
      {"codes without a camera", CameraScreen::Scanner, "no-device"},
      {"documents", CameraScreen::Documents, std::nullopt},
      {"documents with a page", CameraScreen::Documents, std::nullopt, true},
  };
  struct Size {
    double width, height, scale;
  };
  const Size sizes[] = {{1280, 800, 1}, {1280 / 1.5, 800 / 1.5, 1.5}, {640, 400, 2}, {640, 400, 1}};
  const auto in_switch = [](const ui::Control& c) {
    return c.id.starts_with("camera.mode:") || c.id == "camera.nav:scanner" || c.id == "camera.nav:document";
  };
  for (const Scene& scene : scenes) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(scene.name) + " at " + std::to_string(size.width) + " x " +
                   std::to_string(size.height) + ", scale " + std::to_string(size.scale));
      CameraApp app{std::nullopt};
      app.set_environment(Environment{.forced_camera = scene.camera_state, .now = 1800000000});
      app.tick();
      if (scene.page) app.handle_command(command::CaptureDocumentPage{});
      app.handle_command(command::ShowScreen{scene.screen});
      app.tick();
      ui::testing::Canvas canvas(static_cast<int>(size.width * size.scale), static_cast<int>(size.height * size.scale),
                                 ui::Theme::dark(static_cast<float>(size.scale)));
      app.layout({0, 0, size.width, size.height});
      ui::TextRenderer text(canvas.theme());
      ui::render_app(app, canvas.cr(), canvas.theme(), text);

      std::size_t segments = 0;
      for (const ui::Control& segment : app.controls().list().all()) {
        if (!in_switch(segment)) continue;
        ++segments;
        // As drawn: the touch target grows the 34 px track to 44.
        const ui::Rect drawn{segment.bounds.x, segment.bounds.center().y - kModeSwitchHeight / 2, segment.bounds.w,
                             kModeSwitchHeight};
        for (const ui::Control& other : app.controls().list().all()) {
          if (in_switch(other)) continue;
          const ui::Rect& b = other.bounds;
          const bool overlaps = drawn.x < b.right() && b.x < drawn.right() && drawn.y < b.bottom() && b.y < drawn.bottom();
          EXPECT_FALSE(overlaps) << segment.id << " covers " << other.id;
        }
      }
      EXPECT_EQ(segments, 4u);
      // Nor does any other control lie over another (a short window folds the documents panel).
      // The touch targets of neighbouring round buttons, grown to 44 px, may meet by a pixel
      // or two.
      const auto& all = app.controls().list().all();
      for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
          const ui::Rect& a = all[i].bounds;
          const ui::Rect& b = all[j].bounds;
          constexpr double kMeet = 3;
          const bool overlaps = std::min(a.right(), b.right()) - std::max(a.x, b.x) > kMeet &&
                                std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y) > kMeet;
          EXPECT_FALSE(overlaps) << all[i].id << " lies over " << all[j].id;
        }
      }
    }
  }
}

// The launcher's actions open the window on a screen and in a mode.
TEST(StartOn, TheFirstTickShowsTheRequestedScreenAndMode) {
  CameraApp app{std::nullopt};
  app.set_environment(Environment{.now = 1800000000});
  app.start_on(CameraScreen::Scanner, CameraMode::Video);
  app.tick();
  EXPECT_EQ(app.screen(), CameraScreen::Scanner);
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
  EXPECT_FALSE(app.status());
}

TEST(ScannerLayout, TheHistoryPanelNeedsAWideWindow) {
  EXPECT_EQ(scanner_viewfinder({0, 0, 1000, 700}), (ui::Rect{0, 0, 1000 - 16 - 300 - 14, 700}));
  EXPECT_EQ(scanner_viewfinder({0, 0, 899, 700}), (ui::Rect{0, 0, 899 - 16, 700}));
}

TEST_F(ScreensTest, WithoutACameraTheScannerOffersAnImageAndWaitsForThePicker) {
  // No portal and no zenity here: the pick command answers, with nothing chosen.
  test_support::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
  test_support::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  environment.screen = CameraScreen::Scanner;
  environment.forced_camera = "no-device";
  environment.pick_command = {"sh", "-c", "sleep 0.3; exit 1"};  // closed without a choice
  app.set_environment(environment);
  app.tick();
  paint(1000, 700);
  EXPECT_FALSE(app.codes().result());
  EXPECT_EQ(control("camera.scan-image").label, "Choose an image to scan");
  click("camera.scan-image");
  EXPECT_EQ(app.status(), "Choose an image containing a QR code or barcode");
  paint(1000, 700);
  EXPECT_FALSE(app.controls().list().find("camera.scan-image"));  // "Waiting for file picker…"

  ASSERT_TRUE(test_support::wait_until([&] { return !app.codes().pick_pending(); }, [&] { app.tick(); }));
  EXPECT_EQ(app.status(), "Image scan cancelled");
  paint(1000, 700);
  EXPECT_TRUE(app.controls().list().find("camera.scan-image"));
}

}  // namespace
}  // namespace camera
