// OCR on an A4 page at 300 dpi (2480 x 3508), two columns of 11-point text turned by 1.5
// degrees: the preparation (grey, contrast, skew search, straightening, PNG) beside the
// tesseract run it precedes, and tesseract with one OpenMP thread beside its default.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "media/ocr/ocr.hpp"
#include "media/ocr/test_support/page.hpp"
#include "runtime/exec/exec.hpp"

namespace {

const std::string kColumn =
    "Straightening a scanned page before recognition matters most for long lines: a line that "
    "climbs by one and a half degrees across a column rises by several text heights, and the "
    "recogniser then has to guess which words belong together. The preparation turns the page "
    "back, raises its contrast a little and hands the result over as a lossless picture. ";

// With OCR_BENCH_PAGE=<file.png> set, the page is also written there as an RGB PNG, as a
// scanner gives it, with its text beside it (<file.png>.txt), so that scripts/bench.sh can
// hand the same page to tesseract alone and count the words each read.
const image::RgbaImage& a4_page() {
  static const image::RgbaImage page = [] {
    std::string column;
    for (int i = 0; i < 9; ++i) column += kColumn;
    auto rendered = ocr::test_pages::render_page({2480, 3508, {column, column}, 46, 1.5});
    if (const char* path = std::getenv("OCR_BENCH_PAGE")) {
      std::vector<std::uint8_t> rgb;
      rgb.reserve(rendered.pixels.size() / 4 * 3);
      for (std::size_t i = 0; i < rendered.pixels.size(); i += 4)
        rgb.insert(rgb.end(), &rendered.pixels[i], &rendered.pixels[i + 3]);
      const auto png = image::encode_png(rgb, rendered.width, rendered.height, image::PngPixels::Rgb,
                                         {6, image::PngFilter::Adaptive, image::DeflateStrategy::Default});
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
      std::ofstream(std::string(path) + ".txt") << column << "\n" << column << "\n";
    }
    return rendered;
  }();
  return page;
}

const std::string& prepared_png_path() {
  static const std::string path = [] {
    const auto prepared = ocr::prepare_for_ocr(a4_page());
    const auto png = ocr::encode_ocr_png(prepared->image);
    std::string name = "/tmp/ocr-bench-" + std::to_string(getpid()) + ".png";
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return name;
  }();
  return path;
}

void BM_Prepare(benchmark::State& state) {
  const auto& page = a4_page();
  for (auto _ : state) benchmark::DoNotOptimize(ocr::prepare_for_ocr(page));
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

// The steps of the preparation one by one.
void BM_Steps(benchmark::State& state) {
  const auto& page = a4_page();
  auto grey = ocr::to_grey(page);
  ocr::raise_contrast(grey);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(ocr::to_grey(page)); break;
      case 1: {
        auto copy = grey;
        ocr::raise_contrast(copy);
        benchmark::DoNotOptimize(copy);
        break;
      }
      case 2: benchmark::DoNotOptimize(ocr::estimate_skew(grey)); break;
      case 3: benchmark::DoNotOptimize(ocr::rotate_about_center(grey, -1.5)); break;
    }
  }
  state.SetLabel(std::array{"grey", "contrast", "skew search", "straighten"}[state.range(0)]);
}
BENCHMARK(BM_Steps)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// PNG choices for the handed-over page: time here, size in the counter.
void BM_Png(benchmark::State& state) {
  const auto prepared = ocr::prepare_for_ocr(a4_page());
  const image::PngOptions choices[] = {
      ocr::kOcrPngOptions,
      {0, image::PngFilter::None, image::DeflateStrategy::Default},
      {1, image::PngFilter::Up, image::DeflateStrategy::Rle},
      {6, image::PngFilter::Adaptive, image::DeflateStrategy::Default},
  };
  const auto& options = choices[state.range(0)];
  std::size_t size = 0;
  for (auto _ : state) size = ocr::encode_ocr_png(prepared->image, options)->size();
  state.counters["MB"] = static_cast<double>(size) / 1e6;
  state.SetLabel(std::array{"ours: level 1 sub rle", "stored", "level 1 up rle", "zlib default"}[state.range(0)]);
}
BENCHMARK(BM_Png)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The whole preparation as recognize_image does it, up to the file tesseract reads.
void BM_PrepareAndPng(benchmark::State& state) {
  const auto& page = a4_page();
  for (auto _ : state) {
    const auto prepared = ocr::prepare_for_ocr(page);
    benchmark::DoNotOptimize(ocr::encode_ocr_png(prepared->image));
  }
}
BENCHMARK(BM_PrepareAndPng)->Unit(benchmark::kMillisecond);

// tesseract on the prepared page: 1 = OMP_THREAD_LIMIT=1 (what run_tesseract sets), 0 = its default.
void BM_Tesseract(benchmark::State& state) {
  runtime::exec::PreparedCommand command{"tesseract", {prepared_png_path(), "stdout", "-l", "eng", "tsv"}, {}};
  if (state.range(0) == 1) command.env.emplace_back("OMP_THREAD_LIMIT", "1");
  std::size_t words = 0;
  for (auto _ : state) {
    const auto run =
        runtime::exec::run_prepared_with_limits(command, {ocr::kMaxTsvBytes, 1 << 20, std::chrono::minutes(10)});
    if (!run || !run->status.success()) {
      state.SkipWithError("tesseract failed");
      break;
    }
    const auto parsed = ocr::parse_tsv(std::string(run->stdout_bytes.begin(), run->stdout_bytes.end()), "eng");
    words = parsed ? parsed->words.size() : 0;
  }
  state.counters["words"] = static_cast<double>(words);
  state.SetLabel(state.range(0) == 1 ? "OMP_THREAD_LIMIT=1" : "default threads");
}
BENCHMARK(BM_Tesseract)->Arg(1)->Arg(0)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
