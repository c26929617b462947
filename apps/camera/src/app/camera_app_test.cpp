#include "apps/camera/src/app/camera_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/state/commit.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/scoped_env.hpp"
#include "runtime/ui/host/harness.hpp"

namespace camera {
namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every test has a home of its own: a disk-backed record opens the blob store and the
// document store under the data folder.
class CameraAppTest : public ::testing::Test {
 protected:
  test_support::ScratchHome home_{"camera-app"};
};

TEST_F(CameraAppTest, FreshRecordShowsTheCameraScreenAndWantsPainting) {
  CameraApp app(std::nullopt);
  EXPECT_EQ(app.screen(), CameraScreen::Camera);
  EXPECT_FALSE(app.status());
  EXPECT_TRUE(app.needs_repaint());
  EXPECT_EQ(app.hover(), (ui::Point{-1000, -1000}));
  app.mark_clean();
  std::vector<ui::Rect> damage;
  app.damage(damage);
  EXPECT_TRUE(damage.empty());
}

TEST_F(CameraAppTest, TheEnvironmentSteersTheRecordWhenGiven) {
  Environment environment{
      .screen = CameraScreen::Settings, .mode = CameraMode::Video, .scroll = 42.5, .hover = ui::Point{10, 20}};
  CameraApp app(std::nullopt);
  app.set_environment(environment);
  app.mark_clean();
  app.tick();
  EXPECT_EQ(app.screen(), CameraScreen::Settings);
  EXPECT_EQ(app.scroll_offset(), 42.5);
  EXPECT_EQ(app.hover(), (ui::Point{10, 20}));
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
  EXPECT_TRUE(app.needs_repaint());

  // A value once applied does not pin the record: the user moves on from it.
  app.handle_command(command::ShowScreen{CameraScreen::Documents});
  app.tick();
  EXPECT_EQ(app.screen(), CameraScreen::Documents);

  // The in-memory application takes its mode from CAMERA_SHOT_MODE last: anything but "video" is photo.
  // Values that are absent (unset or unparsable) change nothing.
  environment.shot_mode = CameraMode::Photo;
  environment.screen.reset();
  environment.scroll.reset();
  app.set_environment(environment);
  app.tick();
  EXPECT_EQ(app.capture_mode(), CameraMode::Photo);
  EXPECT_EQ(app.screen(), CameraScreen::Documents);
  EXPECT_EQ(app.scroll_offset(), 42.5);

  // A disk-backed record ignores CAMERA_SHOT_MODE.
  CameraApp disk(home_ / "Camera");
  disk.set_environment(environment);
  disk.tick();
  EXPECT_EQ(disk.capture_mode(), CameraMode::Video);
}

// CAMERA_SCREEN=scanner camera: the window starts on the Codes screen, and the keys and the
// mode switch still move it; the variables are read when the record is made, never by a tick.
TEST_F(CameraAppTest, LaunchVariablesAreReadOnceAndNeverPinTheWindow) {
  const test_support::ScopedEnv screen("CAMERA_SCREEN", "scanner");
  const test_support::ScopedEnv mode("CAMERA_MODE", "video");
  CameraApp app(home_ / "Camera", DocumentSession::in_memory(), CameraWorker::not_started());
  app.tick();
  EXPECT_EQ(app.screen(), CameraScreen::Scanner);
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);

  ui::Event one;
  one.kind = ui::Event::Kind::KeyPress;
  one.key = ui::Key::Character;
  one.character = U'1';
  ASSERT_TRUE(app.handle_event(one));
  app.tick();
  EXPECT_EQ(app.screen(), CameraScreen::Camera);
  EXPECT_EQ(app.capture_mode(), CameraMode::Photo);

  app.handle_command(command::ShowScreen{CameraScreen::Documents});
  const test_support::ScopedEnv later("CAMERA_SCREEN", "settings");
  app.tick();
  app.tick();
  EXPECT_EQ(app.screen(), CameraScreen::Documents);
  EXPECT_EQ(app.capture_mode(), CameraMode::Photo);
}

TEST_F(CameraAppTest, SettingsLiveInTheStoredDocumentAcrossRuns) {
  const auto data_home = home_.path();
  {
    CameraApp app(data_home / "Camera", DocumentSession::on_disk());
    app.tick();  // the first tick writes the defaults into a new document
    EXPECT_EQ(app.settings(), default_settings());
    const CameraAction grid_off = change::SetGrid{false};
    ASSERT_TRUE(commit(app.session().document(), app.session().history(), grid_off));
    const CameraAction video = change::SetMode{CameraMode::Video};
    ASSERT_TRUE(commit(app.session().document(), app.session().history(), video));
    app.mark_clean();
    app.tick();
    EXPECT_FALSE(app.settings().grid);
    EXPECT_EQ(app.capture_mode(), CameraMode::Video);
    EXPECT_TRUE(app.needs_repaint());
  }
  CameraApp reopened(data_home / "Camera", DocumentSession::on_disk());
  reopened.tick();
  EXPECT_FALSE(reopened.settings().grid);
  EXPECT_TRUE(reopened.settings().hdr);
  EXPECT_EQ(reopened.capture_mode(), CameraMode::Video);
}

TEST_F(CameraAppTest, ShotOfTheInMemoryViewfinderHoldsTheSampleScene) {
  const auto path = std::filesystem::path(testing::TempDir()) / "viewfinder.png";
  {
    ui::FrameHarness harness(ui::State{}, std::make_unique<CameraApp>(std::nullopt), 640, 480, ui::Theme::dark(1.0));
    harness.render_png(path);
  }
  const auto png = image::decode_png(read_bytes(path));
  ASSERT_TRUE(png) << png.error();
  ASSERT_EQ(png->width, 640u);
  ASSERT_EQ(png->height, 480u);
  // Rows between the shading bands show the scene exactly as painted.
  const Frame scene = sample_frame(0, 640, 480);
  for (std::uint32_t y : {110u, 200u, 275u}) {
    for (std::uint32_t x : {0u, 5u, 320u, 639u}) {
      const std::size_t i = (static_cast<std::size_t>(y) * 640 + x) * 4;
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(png->pixels[i + c], scene.pixels[i + c], 1) << x << "," << y << " channel " << c;
      }
    }
  }
  // The top band darkens the scene.
  const std::size_t top = (2 * 640 + 320) * 4;
  EXPECT_LT(png->pixels[top] + png->pixels[top + 1] + png->pixels[top + 2],
            scene.pixels[top] + scene.pixels[top + 1] + scene.pixels[top + 2]);
}

TEST_F(CameraAppTest, ShotFailuresAreReportedNotWritten) {
  const auto unwritable = std::filesystem::path(testing::TempDir()) / "missing-folder" / "x.png";
  ui::FrameHarness harness(ui::State{}, std::make_unique<CameraApp>(std::nullopt), 64, 48, ui::Theme::dark(1.0));
  EXPECT_THROW(harness.render_png(unwritable), ui::ShotError);
  EXPECT_FALSE(std::filesystem::exists(unwritable));

  ui::FrameHarness empty(ui::State{}, std::make_unique<CameraApp>(std::nullopt), 0, 48, ui::Theme::dark(1.0));
  EXPECT_THROW(empty.render_png(std::filesystem::path(testing::TempDir()) / "empty.png"), ui::ShotError);
}

}  // namespace
}  // namespace camera
