// Sample-frame painting, grey-scale conversion and QR decoding at the sizes
// the application uses them.

#include <benchmark/benchmark.h>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"

namespace {

void BM_SampleFrame960x640(benchmark::State& state) {
  // DenseRange(0, 5) runs this once for each scene number from 0 to 5, each timed on its own.
  const auto scene = static_cast<std::uint8_t>(state.range(0));
  for (auto _ : state) {
    camera::Frame f = camera::sample_frame(scene, 960, 640);
    benchmark::DoNotOptimize(f.pixels.data());
  }
  // Items are pixels, so the reported rate is pixels painted per second: 960 × 640 = 614,400 per
  // iteration.
  state.SetItemsProcessed(state.iterations() * 960 * 640);
}
BENCHMARK(BM_SampleFrame960x640)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_FrameToLuma1080p(benchmark::State& state) {
  // The frame is painted once, outside the loop, so only the grey-scale conversion is timed.
  const camera::Frame f = camera::sample_frame(0, 1920, 1080);
  for (auto _ : state) {
    image::GreyImage l = camera::frame_to_luma(f);
    benchmark::DoNotOptimize(l.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_FrameToLuma1080p)->Unit(benchmark::kMillisecond);

void BM_DecodeLuma1080pQr(benchmark::State& state) {
  const camera::QrSample sample =
      camera::qr_sample_frame(4, 1920, 1080, "WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;");
  // The conversion happens before the loop, so each iteration times decoding alone.
  const image::GreyImage luma = camera::frame_to_luma(sample.frame);
  for (auto _ : state) {
    auto codes = camera::decode_luma(luma);
    // Any count other than exactly one ends the run with an error, so failed or doubled decodes
    // are never reported as timings.
    if (codes.size() != 1) {
      state.SkipWithError("code not found");
      break;
    }
    benchmark::DoNotOptimize(codes.data());
  }
}
BENCHMARK(BM_DecodeLuma1080pQr)->Unit(benchmark::kMillisecond);

}  // namespace
