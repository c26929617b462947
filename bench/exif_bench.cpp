// The photo writer (encode, EXIF, write) with and without its EXIF block, JPEG and PNG, in
// one run: what the metadata adds to the time from the shutter to "Photo saved", and how
// many bytes it adds to each photo (the exif_bytes counter).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "apps/camera/src/library/library.hpp"
#include "bench/noisy_frame.hpp"

namespace {

namespace fs = std::filesystem;

camera::PhotoDetails details() {
  return {.taken = std::chrono::system_clock::now(),
          .utc_offset = std::nullopt,
          .make = "uvcvideo",
          .model = "HD Pro Webcam C920",
          .software = "Camera",
          .position = camera::GeoPosition{52.52, 13.405, 34.0, 20.0, std::chrono::system_clock::now()}};
}

void BM_SavePhoto(benchmark::State& state) {
  const bool with_exif = state.range(0) != 0;
  const auto format = state.range(1) != 0 ? camera::PhotoFormat::Png : camera::PhotoFormat::Jpeg;
  const camera::Frame& frame = noisy_frame_4k();
  const fs::path dir = fs::temp_directory_path() / ("camera-exif-bench-" + std::to_string(getpid()));
  const std::optional<camera::PhotoDetails> given = with_exif ? std::optional(details()) : std::nullopt;
  for (auto _ : state) {
    auto saved = camera::save_photo(dir, frame, format, given);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(*saved);
    state.ResumeTiming();
  }
  const auto block = camera::exif_block(details(), frame.width, frame.height, format == camera::PhotoFormat::Jpeg);
  state.counters["exif_bytes"] = with_exif && block ? static_cast<double>(block->size()) : 0.0;
  fs::remove_all(dir);
}
BENCHMARK(BM_SavePhoto)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"exif", "png"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The block alone.
void BM_ExifBlock(benchmark::State& state) {
  const camera::PhotoDetails given = details();
  for (auto _ : state) benchmark::DoNotOptimize(camera::exif_block(given, 3840, 2160, true));
}
BENCHMARK(BM_ExifBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
