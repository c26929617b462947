// Photos of the disk-backed application: frame, worker, file, blob store, document.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/reports_test_support.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "runtime/image/image.hpp"
#include "runtime/persist/store.hpp"
#include "runtime/test_support/permissions.hpp"
#include "runtime/test_support/scoped_env.hpp"
#include "runtime/ui/loop/wake.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

class DiskPhotoTest : public ::testing::Test {
 protected:
  // Ticks until the photo's answer has been taken, as the window loop would.
  static void tick_until_saved(CameraApp& app) {
    ASSERT_TRUE(test_support::wait_until([&] { return !app.photo_pending(); }, [&] { app.tick(); }));
  }

  test_support::ScratchHome home_{"disk-photo"};
  fs::path root_ = home_.path();
};

TEST_F(DiskPhotoTest, ShutterSavesAVerifiedPortableCapture) {
  CameraApp app(root_ / "Pictures" / "Camera", DocumentSession::on_disk());
  app.tick();
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Connect a camera to capture");
  EXPECT_EQ(app.job_counter(), 0u);

  app.accept_frame(sample_frame(2, 320, 200));
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Saving photo…");
  EXPECT_EQ(app.job_counter(), 1u);
  tick_until_saved(app);
  ASSERT_EQ(app.status(), "Photo saved");

  const auto capture = app.recent_capture();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->label, "New capture");
  EXPECT_EQ(capture->w, 320u);
  EXPECT_EQ(capture->h, 200u);
  const fs::path file = root_ / "Pictures" / "Camera" / capture->id;
  ASSERT_TRUE(fs::exists(file)) << file;
  auto store = blobs::Store::open_default(kAppId);
  ASSERT_TRUE(store);
  const auto bytes = load_portable(*store, capture->media_id);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), fs::file_size(file));

  // The worker then renders the capture's thumbnail for the viewfinder.
  for (int i = 0; i < 500 && !app.capture_thumbnail(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.tick();
  }
  const ui::Image* thumbnail = app.capture_thumbnail();
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width(), 512u);  // 320 x 200 fitted into 512 x 342
  EXPECT_EQ(thumbnail->height(), 320u);
}

// A data folder that can be read but not written: the stored settings are shown, the status
// line says once why nothing will be saved, and a photo still lands in the library.
TEST_F(DiskPhotoTest, AReadOnlyDataFolderShowsItsDocumentAndStillSavesPhotos) {
  const fs::path library = root_ / "Pictures" / "Camera";
  const bool grid = !CameraSettings{}.grid;  // stored, and not the default
  {
    CameraApp app(library, DocumentSession::on_disk());
    app.tick();
    app.handle_command(next_setting(SettingKey::Grid, app.settings()));
    ASSERT_EQ(app.settings().grid, grid);
  }
  const fs::path data = root_ / "data" / std::string(kAppId);
  fs::permissions(data, fs::perms(0555));
  test_support::with_permission_checks([&] {
    CameraApp app(library, DocumentSession::on_disk());
    ASSERT_TRUE(app.status());
    EXPECT_TRUE(app.status()->starts_with("Settings and history can't be saved: couldn't write ")) << *app.status();
    app.tick();
    EXPECT_EQ(app.settings().grid, grid);  // as stored, not the defaults

    app.accept_frame(sample_frame(2, 320, 200));
    app.handle_command(command::Shutter{});
    tick_until_saved(app);
    EXPECT_EQ(app.status(), "Photo saved");
    const auto capture = app.recent_capture();
    ASSERT_TRUE(capture);
    EXPECT_TRUE(fs::exists(library / capture->id));
    app.tick();
    EXPECT_EQ(app.recent_capture(), capture);  // kept for the run, though the document cannot hold it
  });
  fs::permissions(data, fs::perms(0755));
}

TEST_F(DiskPhotoTest, AFailedSaveRegistersNothing) {
  std::ofstream(root_ / "not-a-folder") << "x";
  CameraApp app(root_ / "not-a-folder" / "Camera", DocumentSession::on_disk());
  app.tick();
  app.accept_frame(sample_frame(0, 64, 48));
  app.handle_command(command::Shutter{});
  tick_until_saved(app);
  ASSERT_TRUE(app.status());
  EXPECT_TRUE(app.status()->starts_with("Save failed: ")) << *app.status();
  EXPECT_EQ(app.status_tone(), ui::toast::Tone::Failure);
  EXPECT_FALSE(app.recent_capture());
}

// The photo is written, but the document will not take its registration: the invocation
// fails with the refusal's own code, not as a failed save.
TEST_F(DiskPhotoTest, AnInvokedPhotoTheDocumentRefusesFailsAsRefused) {
  (void)DocumentSession::on_disk();  // the store, made
  const auto path = persist::default_path(kAppId);
  ASSERT_TRUE(path);
  auto store = persist::open_read_only(*path);
  ASSERT_TRUE(store) << store.error();
  CameraApp app(root_ / "Camera", std::make_unique<DocumentSession>(std::move(*store)));
  app.tick();
  app.accept_frame(sample_frame(2, 320, 200));
  const actions::InvocationId id{7};
  const auto outcome = app.invoke_action(id, actions::ActionAddress{"camera.capture", "capture"}.encode());
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(outcome));
  const auto answer = wait_for_report(app, id);
  ASSERT_TRUE(answer);
  const auto* failed = std::get_if<actions::outcome::Failed>(&*answer);
  ASSERT_TRUE(failed) << actions::outcome_json(*answer).dump();
  EXPECT_EQ(failed->error.code, "camera.register_refused");
  EXPECT_TRUE(failed->error.message.starts_with("Save failed: ")) << failed->error.message;
  EXPECT_TRUE(app.status()->starts_with("Save failed: "));
  EXPECT_FALSE(app.recent_capture());
  EXPECT_FALSE(fs::is_empty(root_ / "Camera"));  // the photo itself was saved
}

// A capture whose bytes are missing gets no thumbnail, and is not asked for again on every
// tick; once its file is back, it is.
TEST_F(DiskPhotoTest, AThumbnailThatCouldNotBeMadeIsMadeOnceItsFileChanges) {
  auto store = blobs::Store::open_default(kAppId);
  ASSERT_TRUE(store);
  const Frame frame = sample_frame(1, 320, 200);
  const auto jpeg = image::encode_jpeg(frame.pixels, frame.width, frame.height, 90);
  ASSERT_TRUE(jpeg);
  const auto media = register_portable(*store, *jpeg);
  ASSERT_TRUE(media);
  const auto file = portable_file(*store, *media);
  ASSERT_TRUE(file && fs::exists(*file));
  fs::remove(*file);

  CameraWorker worker = CameraWorker::start(*store);
  ThumbnailCaches thumbnails{PictureFeed::Cameras};
  StatusLine status;
  const std::optional<CaptureRecord> capture =
      CaptureRecord{"IMG_1.jpg", *media, CameraMode::Photo, 0, 320, 200, 0, "New capture", Facing::Back};
  const CaptureStamp stamp = [&](const CaptureRecord& c) -> std::optional<FileStamp> {
    const auto path = portable_file(*store, c.media_id);
    return path ? file_stamp(*path) : std::nullopt;
  };
  const auto answered = [&] {
    return test_support::wait_until([&] { return !thumbnails.in_flight(); },
                                    [&] { thumbnails.collect(worker, status); });
  };
  thumbnails.request(capture, stamp, worker, status);
  ASSERT_TRUE(thumbnails.in_flight());
  ASSERT_TRUE(answered());
  EXPECT_FALSE(thumbnails.capture_thumbnail(capture));
  thumbnails.request(capture, stamp, worker, status);
  EXPECT_FALSE(thumbnails.in_flight()) << "nothing changed, nothing asked";

  ASSERT_TRUE(register_portable(*store, *jpeg));
  thumbnails.request(capture, stamp, worker, status);
  ASSERT_TRUE(thumbnails.in_flight());
  ASSERT_TRUE(answered());
  const ui::Image* thumbnail = thumbnails.capture_thumbnail(capture);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->width(), 512u);
}

TEST_F(DiskPhotoTest, FramesOutsideTheLimitsAreRefused) {
  CameraApp app(root_ / "Camera", DocumentSession::in_memory(), CameraWorker::not_started());
  app.accept_frame(Frame::blank(4096, 2160));
  EXPECT_EQ(app.frame_counter(), 1u);
  EXPECT_EQ(app.camera_state(), CameraState::Ready);
  app.accept_frame(Frame::blank(4097, 2160));
  EXPECT_EQ(app.frame_counter(), 1u);
  EXPECT_EQ(app.camera_state(), CameraState::Failed);
  EXPECT_EQ(app.status(), "Camera sent an unsupported frame");
  Frame short_buffer = Frame::blank(64, 48);
  short_buffer.pixels.pop_back();
  app.accept_frame(std::move(short_buffer));
  EXPECT_EQ(app.frame_counter(), 1u);
}

TEST_F(DiskPhotoTest, AWorkerThatNeverStartedRefusesWithoutCountingTheJob) {
  CameraApp app(root_ / "Camera", DocumentSession::in_memory(), CameraWorker::not_started());
  app.tick();
  app.accept_frame(sample_frame(0, 64, 48));
  app.handle_command(command::Shutter{});
  EXPECT_EQ(app.status(), "Camera background worker couldn't start");
  EXPECT_EQ(app.job_counter(), 0u);
  EXPECT_FALSE(app.photo_pending());
}

std::atomic<int> loop_wakes{0};

// An idle window sleeps until something wakes its loop: the worker does so when the photo is
// saved, so "Photo saved" is painted without any input or timer.
TEST_F(DiskPhotoTest, ASavedPhotoWakesTheIdleLoop) {
  ui::detail::install_event_loop_wake([] { loop_wakes.fetch_add(1); });
  {
    CameraApp app(root_ / "Pictures" / "Camera", DocumentSession::on_disk());
    app.set_active(1);
    app.tick();
    EXPECT_FALSE(app.next_wake_up());
    EXPECT_FALSE(app.needs_timer_ticks());
    app.accept_frame(sample_frame(2, 320, 200));
    loop_wakes = 0;
    app.handle_command(command::Shutter{});
    ASSERT_TRUE(test_support::wait_until([] { return loop_wakes.load() > 0; }, [] {}));
    app.tick();
    EXPECT_EQ(app.status(), "Photo saved");
    EXPECT_FALSE(app.next_wake_up());
  }
  ui::detail::install_event_loop_wake(nullptr);
}

}  // namespace
}  // namespace camera
