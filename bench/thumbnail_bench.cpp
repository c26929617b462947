// A 12 MP photo's thumbnail: DCT-scaled decode plus area resize, against a
// full-size decode plus the same resize. With THUMBNAIL_BENCH_JPEG=<path> set,
// the photo is also written there so that scripts/bench.sh can hand the same
// file to vipsthumbnail and ImageMagick.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/library.hpp"
#include "apps/camera/src/library/thumbnail.hpp"
#include "runtime/image/image.hpp"

namespace {

const std::vector<std::uint8_t>& photo() {
  static const std::vector<std::uint8_t> jpeg = [] {
    camera::Frame frame = camera::sample_frame(2, 4032, 3024);
    std::uint32_t s = 12345;
    for (std::size_t p = 0; p < frame.pixels.size(); ++p) {
      if (p % 4 == 3) continue;
      s = s * 1664525u + 1013904223u;
      const int v = frame.pixels[p] + static_cast<int>((s >> 28) & 7) - 3;
      frame.pixels[p] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    auto encoded = image::encode_jpeg(frame.pixels, frame.width, frame.height, camera::kJpegPhotoQuality).value();
    if (const char* path = std::getenv("THUMBNAIL_BENCH_JPEG")) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    }
    return encoded;
  }();
  return jpeg;
}

void BM_Thumbnail4032x3024Jpeg(benchmark::State& state) {
  const auto& jpeg = photo();
  for (auto _ : state) benchmark::DoNotOptimize(camera::thumbnail_from_bytes(jpeg));
}
BENCHMARK(BM_Thumbnail4032x3024Jpeg)->Unit(benchmark::kMillisecond);

void BM_FullDecodeThenResize(benchmark::State& state) {
  const auto& jpeg = photo();
  for (auto _ : state) {
    auto decoded = image::decode_jpeg(jpeg);
    benchmark::DoNotOptimize(camera::resize_rgba(decoded->pixels, decoded->width, decoded->height, 456, 342));
  }
}
BENCHMARK(BM_FullDecodeThenResize)->Unit(benchmark::kMillisecond);

}  // namespace
