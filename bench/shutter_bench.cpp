// Shutter to "Photo saved" for a 4K frame through the whole path (submit, encode, write,
// read back, hash, store, verify, register), against its floor: one TurboJPEG encode of the
// same frame plus one BLAKE3 hash of the result.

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

void BM_ShutterToPhotoSaved(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("camera-shutter-bench-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  {
    camera::CameraApp app(root / "Camera", camera::DocumentSession::on_disk());
    app.tick();
    app.accept_frame(noisy_frame_4k());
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
BENCHMARK(BM_ShutterToPhotoSaved)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
