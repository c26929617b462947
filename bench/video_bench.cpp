// The clip recorder's per-frame cost against its floor, one TurboJPEG call.
//
// Frames are camera-like: a painted sample scene with sensor-like noise of a
// few levels per channel. With VIDEO_BENCH_RAW=<path> set, the 1080p frames
// are also written there as raw RGBA, so that scripts/bench.sh can give the
// same frames to FFmpeg and GStreamer.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/video/video.hpp"
#include "runtime/image/image.hpp"

namespace {

constexpr int kDistinctFrames = 10;

const std::vector<camera::Frame>& frames(std::uint32_t w, std::uint32_t h) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<camera::Frame>> cache;
  auto [it, added] = cache.try_emplace({w, h});
  if (added) {
    std::uint32_t s = 12345;
    for (int i = 0; i < kDistinctFrames; ++i) {
      camera::Frame frame = camera::sample_frame(static_cast<std::uint8_t>(i), w, h);
      for (std::size_t p = 0; p < frame.pixels.size(); ++p) {
        if (p % 4 == 3) continue;
        s = s * 1664525u + 1013904223u;
        const int noise = static_cast<int>((s >> 28) & 7) + static_cast<int>((s >> 24) & 3) - 5;
        const int v = frame.pixels[p] + noise;
        frame.pixels[p] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
      it->second.push_back(std::move(frame));
    }
    if (const char* raw = std::getenv("VIDEO_BENCH_RAW"); raw != nullptr && w == 1920) {
      std::ofstream out(raw, std::ios::binary);
      for (const camera::Frame& frame : it->second) {
        out.write(reinterpret_cast<const char*>(frame.pixels.data()),
                  static_cast<std::streamsize>(frame.pixels.size()));
      }
    }
  }
  return it->second;
}

void BM_AddFrame(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto& source = frames(w, h);
  camera::VideoWriter writer;
  std::size_t i = 0;
  for (auto _ : state) {
    if (!writer.add_frame(source[i++ % source.size()])) {
      // Full: start a new clip outside the timing and count the frame again.
      state.PauseTiming();
      writer = camera::VideoWriter();
      state.ResumeTiming();
      writer.add_frame(source[i % source.size()]);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["KiB/frame"] =
      static_cast<double>(writer.total_bytes()) / 1024.0 / static_cast<double>(writer.frames().size());
}
BENCHMARK(BM_AddFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The floor: the encoder alone.
void BM_EncodeJpegOnly(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  const auto& source = frames(w, h);
  std::size_t i = 0;
  for (auto _ : state) {
    const camera::Frame& frame = source[i++ % source.size()];
    benchmark::DoNotOptimize(image::encode_jpeg(frame.pixels, w, h, camera::kVideoJpegQuality));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeJpegOnly)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// Assembling a clip of 1080p frames at the 63 MiB limit.
void BM_BuildAvi(benchmark::State& state) {
  const auto& source = frames(1920, 1080);
  camera::VideoWriter writer;
  for (std::size_t i = 0; writer.add_frame(source[i % source.size()]); ++i) {
  }
  for (auto _ : state) benchmark::DoNotOptimize(writer.build_avi());
  state.counters["frames"] = static_cast<double>(writer.frames().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * writer.total_bytes()));
}
BENCHMARK(BM_BuildAvi)->Unit(benchmark::kMillisecond);

}  // namespace
