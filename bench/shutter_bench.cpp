// Shutter to "Photo saved" for a 4K frame through the whole path (submit, encode, write,
// read back, hash, store, verify, register), against its floor: one TurboJPEG encode of the
// same frame plus one BLAKE3 hash of the result.
//
// The same from a 4K MJPEG camera: the viewfinder's frame shows the camera's JPEG either
// whole (argument 1: every frame decoded at full size, as before the viewfinder decoded only
// what it shows) or at half size for a 1280 x 800 viewfinder (2), when the shutter first
// decodes the kept JPEG whole.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"
#include "runtime/blobs/blobs.hpp"
#include "runtime/image/image.hpp"
#include "bench/noisy_frame.hpp"

namespace {

namespace fs = std::filesystem;

void BM_Floor_EncodeAndHash(benchmark::State& state) {
  const camera::Frame& frame = noisy_frame_4k();
  for (auto _ : state) {
    auto jpeg = image::encode_jpeg(frame.pixels, frame.width, frame.height, 90);
    benchmark::DoNotOptimize(blobs::hash_hex(*jpeg));
  }
}
BENCHMARK(BM_Floor_EncodeAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void shutter_to_photo_saved(benchmark::State& state, const camera::Frame& frame) {
  const fs::path root = fs::temp_directory_path() / ("camera-shutter-bench-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  {
    camera::CameraApp app(root / "Camera", camera::DocumentSession::on_disk());
    app.tick();
    app.accept_frame(frame);
    for (auto _ : state) {
      app.handle_command(camera::command::Shutter{});
      while (app.photo_pending()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app.tick();
      }
      if (app.status() != "Photo saved") state.SkipWithError("the photo was not saved");
      // Each saved photo is followed by its thumbnail on the same worker; let it finish so
      // that every press meets an idle worker, as a person pressing the shutter would.
      state.PauseTiming();
      while (!app.capture_thumbnail()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app.tick();
      }
      state.ResumeTiming();
    }
  }
  fs::remove_all(root);
}
void BM_ShutterToPhotoSaved(benchmark::State& state) { shutter_to_photo_saved(state, noisy_frame_4k()); }
BENCHMARK(BM_ShutterToPhotoSaved)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 4K camera's JPEG (quality 85, as webcams send), shown at 1/denominator.
camera::Frame mjpeg_frame(std::uint32_t denominator) {
  const camera::Frame& picture = noisy_frame_4k();
  const auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(
      image::encode_jpeg(picture.pixels, picture.width, picture.height, 85).value());
  auto shown = image::decode_jpeg_scaled(*jpeg, picture.width / denominator, picture.height / denominator).value();
  camera::Frame frame(std::move(shown.pixels), shown.width, shown.height);
  frame.jpeg = jpeg;
  if (denominator > 1) {
    frame.full_width = picture.width;
    frame.full_height = picture.height;
  }
  return frame;
}

void BM_ShutterToPhotoSavedFromMjpeg(benchmark::State& state) {
  shutter_to_photo_saved(state, mjpeg_frame(static_cast<std::uint32_t>(state.range(0))));
}
BENCHMARK(BM_ShutterToPhotoSavedFromMjpeg)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
