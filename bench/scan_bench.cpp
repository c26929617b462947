// Live code scanning: our decode of a camera frame (grey conversion plus QR-only detection)
// against zxing-cpp with its default options on the same grey frame, at 1080p and 4K; each
// also without the grey conversion, and the conversion alone.
//
// With SCAN_BENCH_SET=<folder>, a varied detection set is first written there as PGM files
// (perspective, blur, noise, low contrast, small modules, rotation, soft 4K, two codes, none),
// with cases.tsv (name, then each payload really there, tab-separated) and the texts each of
// our decoders finds in ours.tsv and zxing-defaults.tsv (name, text); scripts/bench.sh hands
// the same files to zbarimg and prints the table.

#include <benchmark/benchmark.h>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/scanner/decode.hpp"
#include "apps/camera/src/scanner/qr_sample.hpp"
#include "apps/camera/src/scanner/scan_image.hpp"

namespace {

using camera::LumaFrame;

const camera::Frame& frame_of(std::uint32_t width, std::uint32_t height) {
  static std::map<std::uint64_t, camera::Frame> frames;
  auto& frame = frames[std::uint64_t{width} << 32 | height];
  if (frame.pixels.empty())
    frame = camera::qr_sample_frame(1, width, height, "https://example.com/menu?table=12").frame;
  return frame;
}

std::vector<std::string> zxing_defaults(const LumaFrame& luma) {
  const ZXing::ImageView view(luma.luma.data(), static_cast<int>(luma.width), static_cast<int>(luma.height),
                              ZXing::ImageFormat::Lum);
  std::vector<std::string> texts;
  for (const auto& result : ZXing::ReadBarcodes(view, ZXing::DecodeHints{}))
    if (result.isValid()) texts.push_back(result.text());
  return texts;
}

std::uint32_t width_of(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(0)); }
std::uint32_t height_of(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(1)); }

// Both convert into one kept grey buffer, as the worker does.
void BM_LiveScanOurs(benchmark::State& state) {
  const auto& frame = frame_of(width_of(state), height_of(state));
  LumaFrame luma;
  std::size_t found = 0;
  for (auto _ : state) {
    camera::frame_to_luma(frame, luma);
    found = camera::decode_luma(luma).size();
  }
  state.counters["codes"] = static_cast<double>(found);
}
BENCHMARK(BM_LiveScanOurs)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_LiveScanZxingDefaults(benchmark::State& state) {
  const auto& frame = frame_of(width_of(state), height_of(state));
  LumaFrame luma;
  std::size_t found = 0;
  for (auto _ : state) {
    camera::frame_to_luma(frame, luma);
    found = zxing_defaults(luma).size();
  }
  state.counters["codes"] = static_cast<double>(found);
}
BENCHMARK(BM_LiveScanZxingDefaults)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The same two on a grey frame converted once, and the conversion alone.
void BM_DecodeOnlyOurs(benchmark::State& state) {
  const LumaFrame luma = camera::frame_to_luma(frame_of(width_of(state), height_of(state)));
  std::size_t found = 0;
  for (auto _ : state) found = camera::decode_luma(luma).size();
  state.counters["codes"] = static_cast<double>(found);
}
BENCHMARK(BM_DecodeOnlyOurs)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_DecodeOnlyZxingDefaults(benchmark::State& state) {
  const LumaFrame luma = camera::frame_to_luma(frame_of(width_of(state), height_of(state)));
  std::size_t found = 0;
  for (auto _ : state) found = zxing_defaults(luma).size();
  state.counters["codes"] = static_cast<double>(found);
}
BENCHMARK(BM_DecodeOnlyZxingDefaults)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_FrameToLuma(benchmark::State& state) {
  const auto& frame = frame_of(width_of(state), height_of(state));
  LumaFrame luma;
  for (auto _ : state) {
    camera::frame_to_luma(frame, luma);
    benchmark::DoNotOptimize(luma.luma.data());
  }
}
BENCHMARK(BM_FrameToLuma)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// ---- Detection set ------------------------------------------------------------

float sample(const LumaFrame& in, float x, float y) {
  if (x < 0 || y < 0 || x >= static_cast<float>(in.width - 1) || y >= static_cast<float>(in.height - 1)) return 200;
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const auto at = [&](std::uint32_t xx, std::uint32_t yy) { return static_cast<float>(in.luma[yy * in.width + xx]); };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Maps every output pixel back through `inverse` (output -> source coordinates).
template <class F>
LumaFrame warp(const LumaFrame& in, F inverse) {
  LumaFrame out{std::vector<std::uint8_t>(in.luma.size()), in.width, in.height};
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const auto [sx, sy] = inverse(static_cast<float>(x), static_cast<float>(y));
      out.luma[y * in.width + x] = static_cast<std::uint8_t>(std::clamp(sample(in, sx, sy), 0.0f, 255.0f));
    }
  }
  return out;
}

LumaFrame box_blur(const LumaFrame& in, int radius) {
  LumaFrame out = in;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      int sum = 0;
      int n = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          const auto xx = static_cast<std::int64_t>(x) + dx;
          const auto yy = static_cast<std::int64_t>(y) + dy;
          if (xx < 0 || yy < 0 || xx >= in.width || yy >= in.height) continue;
          sum += in.luma[static_cast<std::size_t>(yy) * in.width + static_cast<std::size_t>(xx)];
          ++n;
        }
      }
      out.luma[y * in.width + x] = static_cast<std::uint8_t>(sum / n);
    }
  }
  return out;
}

LumaFrame map_values(LumaFrame in, const std::function<int(int, std::size_t)>& f) {
  for (std::size_t i = 0; i < in.luma.size(); ++i)
    in.luma[i] = static_cast<std::uint8_t>(std::clamp(f(in.luma[i], i), 0, 255));
  return in;
}

LumaFrame side_by_side(const LumaFrame& a, const LumaFrame& b) {
  LumaFrame out{std::vector<std::uint8_t>(std::size_t{a.width + b.width} * a.height), a.width + b.width, a.height};
  for (std::uint32_t y = 0; y < a.height; ++y) {
    std::copy_n(&a.luma[y * a.width], a.width, &out.luma[y * out.width]);
    std::copy_n(&b.luma[y * b.width], b.width, &out.luma[y * out.width + a.width]);
  }
  return out;
}

// The picture scaled by `factor` about its centre into a width x height image.
LumaFrame enlarge(const LumaFrame& in, std::uint32_t width, std::uint32_t height, float factor) {
  LumaFrame out{std::vector<std::uint8_t>(std::size_t{width} * height), width, height};
  const float cx = static_cast<float>(in.width) / 2;
  const float cy = static_cast<float>(in.height) / 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const float sx = cx + (static_cast<float>(x) - static_cast<float>(width) / 2) / factor;
      const float sy = cy + (static_cast<float>(y) - static_cast<float>(height) / 2) / factor;
      out.luma[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::clamp(sample(in, sx, sy), 0.0f, 255.0f));
    }
  }
  return out;
}

struct Sample {
  std::string name;
  LumaFrame luma;
  std::vector<std::string> payloads;  // the codes really there
};

std::vector<Sample> detection_set() {
  const auto qr = [](std::uint8_t scene, std::uint32_t w, std::uint32_t h, const char* text) {
    return camera::frame_to_luma(camera::qr_sample_frame(scene, w, h, text).frame);
  };
  const std::string url = "https://example.com/a";
  const std::vector<std::string> one{url};
  const LumaFrame base = qr(0, 800, 600, url.c_str());
  const float cx = 400;
  const float cy = 300;
  std::vector<Sample> set;
  set.push_back({"plain", base, one});
  for (const float degrees : {15.0f, 45.0f, 90.0f, 170.0f}) {
    const float r = degrees * 3.14159265f / 180;
    set.push_back({"rotate" + std::to_string(static_cast<int>(degrees)),
                   warp(base,
                        [&](float x, float y) {
                          return std::pair{cx + (x - cx) * std::cos(r) + (y - cy) * std::sin(r),
                                           cy - (x - cx) * std::sin(r) + (y - cy) * std::cos(r)};
                        }),
                   one});
  }
  for (const float k : {0.0006f, 0.0012f}) {
    set.push_back({"perspective" + std::to_string(static_cast<int>(k * 10000)),
                   warp(base,
                        [&](float x, float y) {
                          const float w = 1 + k * (x - cx);
                          return std::pair{cx + (x - cx) / w, cy + (y - cy) / w};
                        }),
                   one});
  }
  for (const int radius : {1, 2, 3}) set.push_back({"blur" + std::to_string(radius), box_blur(base, radius), one});
  for (const int amplitude : {30, 60, 90}) {
    set.push_back({"noise" + std::to_string(amplitude),
                   map_values(base,
                              [&](int v, std::size_t i) {
                                std::uint32_t s = static_cast<std::uint32_t>(i) * 2654435761u;
                                s ^= s >> 13;
                                s *= 1274126177u;
                                return v + static_cast<int>(s % static_cast<std::uint32_t>(2 * amplitude + 1)) -
                                       amplitude;
                              }),
                   one});
  }
  for (const int range : {40, 20, 12}) {
    set.push_back({"contrast" + std::to_string(range),
                   map_values(base, [&](int v, std::size_t) { return 110 + v * range / 255; }), one});
  }
  // Small modules: a long payload in a small picture.
  const char* long_url = "https://example.com/a/very/long/path/with/many/segments?and=query&x=1";
  set.push_back({"small_modules", qr(2, 400, 300, long_url), {long_url}});
  set.push_back({"tiny_in_large",
                 [&] {
                   LumaFrame big{std::vector<std::uint8_t>(1920 * 1080, 180), 1920, 1080};
                   const LumaFrame small = qr(0, 240, 180, "tel:+15550100");
                   for (std::uint32_t y = 0; y < 180; ++y)
                     std::copy_n(&small.luma[y * 240], 240, &big.luma[(450 + y) * 1920 + 840]);
                   return big;
                 }(),
                 {"tel:+15550100"}});
  set.push_back({"two_codes", side_by_side(qr(0, 400, 400, "geo:1,2"), qr(1, 400, 400, "mailto:a@example.com")),
                 {"geo:1,2", "mailto:a@example.com"}});
  set.push_back({"none_scene", camera::frame_to_luma(camera::sample_frame(3, 800, 600)), {}});
  set.push_back({"none_noise",
                 map_values(camera::frame_to_luma(camera::sample_frame(1, 800, 600)),
                            [](int v, std::size_t i) { return v + static_cast<int>((i * 7919) % 61) - 30; }),
                 {}});
  // A 4K frame filled by a soft code: the 800 x 600 pictures above enlarged 4.8 times, as a
  // camera close to a code and slightly out of focus sees it.
  for (const char* name : {"plain", "blur2", "noise60"}) {
    const auto it = std::find_if(set.begin(), set.end(), [&](const Sample& s) { return s.name == name; });
    set.push_back({std::string("soft4k_") + name, enlarge(it->luma, 3840, 2160, 4.8f), one});
  }
  return set;
}

void write_pgm(const std::filesystem::path& path, const LumaFrame& luma) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << luma.width << " " << luma.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(luma.luma.data()), static_cast<std::streamsize>(luma.luma.size()));
}

// Runs before the timings when asked for: the set and what our two decoders find in it go to
// files in the folder, a summary to standard output.
const bool detection_report = [] {
  const char* folder = std::getenv("SCAN_BENCH_SET");
  if (!folder) return false;
  const std::filesystem::path dir(folder);
  std::filesystem::create_directories(dir);
  std::ofstream cases(dir / "cases.tsv");
  std::ofstream ours(dir / "ours.tsv");
  std::ofstream theirs(dir / "zxing-defaults.tsv");
  std::size_t count = 0;
  for (const Sample& s : detection_set()) {
    write_pgm(dir / (s.name + ".pgm"), s.luma);
    cases << s.name;
    for (const std::string& payload : s.payloads) cases << '\t' << payload;
    cases << '\n';
    for (const auto& code : camera::decode_luma(s.luma)) ours << s.name << '\t' << code.text << '\n';
    for (const auto& text : zxing_defaults(s.luma)) theirs << s.name << '\t' << text << '\n';
    ++count;
  }
  std::cout << "detection set: " << count << " pictures in " << folder << "\n";
  return true;
}();

}  // namespace
