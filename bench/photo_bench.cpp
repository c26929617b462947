// The photo writer against its floor, and the PNG settings against libspng's
// defaults. Run with --benchmark_counters_tabular=true to see file sizes.
//
// Content: "sample" is a painted sample scene (smooth, like the headless
// sample photos); "camera" is the same scene with sensor-like noise of a few
// levels per channel, which is what a real camera frame looks like to a
// lossless coder.

#include <benchmark/benchmark.h>
#include <spng.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/library.hpp"
#include "runtime/image/image.hpp"

namespace {

namespace fs = std::filesystem;

// Passed to each benchmark as state.range(0) and used as part of the frame cache key; kSample
// gives the painted scene as is, kCamera the same scene with noise added.
enum Content { kSample = 0, kCamera = 1 };

// Builds each (width, height, content) frame once per process and returns a reference into a
// static std::map; try_emplace only default-constructs on the first request, and std::map keeps
// earlier references valid as later sizes are added.
const camera::Frame& frame(std::uint32_t w, std::uint32_t h, int content) {
  static std::map<std::tuple<std::uint32_t, std::uint32_t, int>, camera::Frame> cache;
  auto [it, added] = cache.try_emplace({w, h, content});
  if (added) {
    // Both contents start from sample scene 2, so "camera" differs from "sample" only by the noise
    // below.
    it->second = camera::sample_frame(2, w, h);
    if (content == kCamera) {
      std::uint32_t s = 12345;
      for (std::size_t i = 0; i < it->second.pixels.size(); ++i) {
        // Pixels are RGBA, so every fourth byte is alpha and is left untouched; only the colour
        // channels get noise.
        if (i % 4 == 3) continue;
        // A linear congruential step with a fixed seed, so every run and every benchmark sees the
        // same noisy frame and file sizes stay comparable.
        s = s * 1664525u + 1013904223u;
        // Sum of two small uniforms: roughly bell-shaped noise of -4..+4.
        const int noise = static_cast<int>((s >> 28) & 7) + static_cast<int>((s >> 24) & 3) - 5;
        const int v = it->second.pixels[i] + noise;
        // Clamped before narrowing so edges saturate instead of wrapping: 2 - 4 gives 0, 254 + 4
        // gives 255.
        it->second.pixels[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return it->second;
}

fs::path bench_dir() {
  // The process id in the name keeps two runs at once from writing into or removing each other's
  // folder; the path is computed once.
  static const fs::path dir = fs::temp_directory_path() / ("photo_bench_" + std::to_string(::getpid()));
  return dir;
}

void label(benchmark::State& state, int content) { state.SetLabel(content == kCamera ? "camera" : "sample"); }

// --- JPEG 3840x2160, quality 90 -------------------------------------------

// The floor: one TurboJPEG call into a buffer allocated once, nothing else.
void BM_Jpeg4K_TjCompressFloor(benchmark::State& state) {
  const camera::Frame& f = frame(3840, 2160, static_cast<int>(state.range(0)));
  tjhandle tj = tjInitCompress();
  // tjBufSize is the largest possible 4:2:0 output, so with TJFLAG_NOREALLOC the compressor writes
  // into this one buffer and never reallocates it.
  unsigned long capacity = tjBufSize(3840, 2160, TJSAMP_420);
  auto* buf = static_cast<unsigned char*>(tjAlloc(static_cast<int>(capacity)));
  unsigned long size = 0;
  for (auto _ : state) {
    // tjCompress2 reads size as the buffer's capacity and overwrites it with the output length, so
    // it is reset on every iteration.
    size = capacity;
    // The row pitch is 3840 * 4 bytes because frames are RGBA; TJPF_RGBX makes the compressor
    // ignore the fourth byte.
    if (tjCompress2(tj, f.pixels.data(), 3840, 3840 * 4, 2160, TJPF_RGBX, &buf, &size, TJSAMP_420, 90,
                    TJFLAG_NOREALLOC) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(buf);
  }
  // The size of the last image compressed; every iteration compresses the same frame.
  state.counters["bytes"] = static_cast<double>(size);
  label(state, static_cast<int>(state.range(0)));
  tjFree(buf);
  tjDestroy(tj);
}
BENCHMARK(BM_Jpeg4K_TjCompressFloor)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

void BM_Jpeg4K_EncodeJpeg(benchmark::State& state) {
  const camera::Frame& f = frame(3840, 2160, static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    // Same frame, size and quality as the floor, so the gap between the two is what encode_jpeg
    // costs beyond one compression into a kept buffer.
    auto out = image::encode_jpeg(f.pixels, f.width, f.height, 90);
    size = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  label(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Jpeg4K_EncodeJpeg)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

// save_photo as the worker runs it: encode, create the file, one write. The
// finished file is removed outside the timed region.
void save_photo_bench(benchmark::State& state, std::uint32_t w, std::uint32_t h, camera::PhotoFormat format) {
  const camera::Frame& f = frame(w, h, static_cast<int>(state.range(0)));
  const fs::path dir = bench_dir();
  std::uintmax_t size = 0;
  for (auto _ : state) {
    auto saved = camera::save_photo(dir, f, format);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    // Measuring and deleting the file are kept out of the timing, and deleting it means each
    // iteration creates a new file instead of finding an old one.
    state.PauseTiming();
    size = fs::file_size(*saved);
    fs::remove(*saved);
    state.ResumeTiming();
  }
  std::error_code ec;
  // fs::remove deletes a directory only when it is empty; the error_code overload reports a
  // failure instead of throwing.
  fs::remove(dir, ec);
  state.counters["bytes"] = static_cast<double>(size);
  label(state, static_cast<int>(state.range(0)));
}

void BM_Jpeg4K_SavePhoto(benchmark::State& state) { save_photo_bench(state, 3840, 2160, camera::PhotoFormat::Jpeg); }
BENCHMARK(BM_Jpeg4K_SavePhoto)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

// --- PNG 1920x1080 ----------------------------------------------------------

// libspng untouched: zlib level 6, Z_FILTERED, adaptive filter per row.
void BM_Png1080p_SpngDefaults(benchmark::State& state) {
  const camera::Frame& f = frame(1920, 1080, static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    // The context is created and freed inside the loop, so its setup is timed along with the
    // encoding.
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // 8-bit RGBA, the same layout as frame.pixels, so the frame is handed over without conversion.
    spng_ihdr ihdr{1920, 1080, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    int rc = spng_encode_image(ctx, f.pixels.data(), f.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    int error = 0;
    void* out = spng_get_png_buffer(ctx, &size, &error);
    spng_ctx_free(ctx);
    std::free(out);
    if (rc != 0 || out == nullptr) {
      // Reports the encoder's error when it returned one, otherwise the error from fetching the
      // buffer.
      state.SkipWithError(spng_strerror(rc != 0 ? rc : error));
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(size);
  label(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Png1080p_SpngDefaults)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

void png_options_bench(benchmark::State& state, image::PngOptions options) {
  const camera::Frame& f = frame(1920, 1080, static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = image::encode_png(f.pixels, f.width, f.height, options);
    size = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  label(state, static_cast<int>(state.range(0)));
}

using image::DeflateStrategy;
using image::PngFilter;

// A default-constructed PngOptions is the setting being measured; the next benchmarks each change
// its level, filter or deflate strategy.
void BM_Png1080p_Chosen(benchmark::State& state) { png_options_bench(state, image::PngOptions{}); }
BENCHMARK(BM_Png1080p_Chosen)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

// The alternatives the choice was made against.
void BM_Png1080p_L2SubDefault(benchmark::State& state) {
  png_options_bench(state, {2, PngFilter::Sub, DeflateStrategy::Default});
}
BENCHMARK(BM_Png1080p_L2SubDefault)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

void BM_Png1080p_L3SubDefault(benchmark::State& state) {
  png_options_bench(state, {3, PngFilter::Sub, DeflateStrategy::Default});
}
BENCHMARK(BM_Png1080p_L3SubDefault)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

void BM_Png1080p_AvgRle(benchmark::State& state) {
  png_options_bench(state, {1, PngFilter::Average, DeflateStrategy::Rle});
}
BENCHMARK(BM_Png1080p_AvgRle)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

void BM_Png1080p_AdaptiveRle(benchmark::State& state) {
  png_options_bench(state, {1, PngFilter::Adaptive, DeflateStrategy::Rle});
}
BENCHMARK(BM_Png1080p_AdaptiveRle)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

void BM_Png1080p_SavePhoto(benchmark::State& state) { save_photo_bench(state, 1920, 1080, camera::PhotoFormat::Png); }
BENCHMARK(BM_Png1080p_SavePhoto)->Arg(kSample)->Arg(kCamera)->Unit(benchmark::kMillisecond);

}  // namespace
