// Searchable PDF of 20 A4 pages scanned at 300 dpi (2480 x 3508): the writer alone on pages
// already in memory, and the whole --make-pdf path from JPEG and from PNG files. With
// PDF_BENCH_DIR=<folder> set, the pages are written there (page-NN.jpg, page-NN.png, RGB)
// so that scripts/bench.sh can hand the same files to img2pdf.

#include <benchmark/benchmark.h>
#include <spng.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "apps/camera/src/document/make_pdf.hpp"
#include "runtime/image/image.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 2480;
constexpr std::uint32_t kHeight = 3508;
constexpr int kPages = 20;

// Off-white paper with grain and rows of dark word blocks, different on every page.
std::vector<std::uint8_t> page_rgb(int page) {
  std::vector<std::uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t s = 2024u + static_cast<std::uint32_t>(page) * 7919u;
  const auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    const std::uint32_t line = y / 50;  // 12 pt lines at 300 dpi
    const bool text_row = y > 300 && y < kHeight - 300 && y % 50 > 12 && y % 50 < 42;
    std::uint32_t word_end = 0;
    std::uint32_t gap_end = 250;
    for (std::uint32_t px = 0; px < kWidth; ++px) {
      if (text_row && px >= gap_end && px < kWidth - 250) {
        if (px >= word_end) {
          word_end = px + 40 + (next() >> 25);
          gap_end = word_end + 22;
        }
      }
      const bool ink = text_row && px < word_end && (line * 31 + px / 7 + static_cast<std::uint32_t>(page)) % 5 != 0;
      const int grain = static_cast<int>((next() >> 29) & 3) - 2;
      const int value = (ink ? 35 : 238) + grain;
      std::uint8_t* p = &rgb[(std::size_t{y} * kWidth + px) * 3];
      p[0] = static_cast<std::uint8_t>(value);
      p[1] = static_cast<std::uint8_t>(value);
      p[2] = static_cast<std::uint8_t>(value - 4);
    }
  }
  return rgb;
}

std::vector<std::uint8_t> rgba_of(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> rgba(rgb.size() / 3 * 4, 255);
  for (std::size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) std::copy_n(&rgb[i], 3, &rgba[j]);
  return rgba;
}

// Our PNG encoder writes RGBA, which img2pdf refuses: these are RGB at libspng's defaults.
std::vector<std::uint8_t> encode_rgb_png(const std::vector<std::uint8_t>& rgb) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{kWidth, kHeight, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  int error = 0;
  auto* data = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  std::vector<std::uint8_t> png(data, data + size);
  std::free(data);
  spng_ctx_free(ctx);
  return png;
}

struct Pages {
  fs::path dir;
  std::vector<fs::path> jpeg;
  std::vector<fs::path> png;
};

const Pages& pages() {
  static const Pages files = [] {
    Pages out;
    const char* dir = std::getenv("PDF_BENCH_DIR");
    out.dir = dir ? fs::path(dir) : fs::temp_directory_path() / "pdf_bench_pages";
    fs::create_directories(out.dir);
    for (int n = 0; n < kPages; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "page-%02d", n + 1);
      out.jpeg.push_back(out.dir / (std::string(name) + ".jpg"));
      out.png.push_back(out.dir / (std::string(name) + ".png"));
      if (fs::exists(out.jpeg.back()) && fs::exists(out.png.back())) continue;
      const auto rgb = page_rgb(n);
      const auto jpeg = image::encode_jpeg(rgba_of(rgb), kWidth, kHeight, 90).value();
      const auto png = encode_rgb_png(rgb);
      std::ofstream(out.jpeg.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
      std::ofstream(out.png.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    return out;
  }();
  return files;
}

// Only compressing and laying out the file: the pages are already decoded.
void BM_WriteSearchablePdf20Pages(benchmark::State& state) {
  std::vector<camera::ExportPage> input;
  for (int n = 0; n < kPages; ++n) {
    camera::ExportPage page;
    page.image = {rgba_of(page_rgb(n)), kWidth, kHeight};
    page.text.words = {{.text = "Invoice", .left = 250, .top = 312, .width = 300, .height = 30, .line = 1},
                       {.text = "2041", .left = 580, .top = 312, .width = 160, .height = 30, .line = 1}};
    input.push_back(std::move(page));
  }
  std::size_t bytes = 0;
  for (auto _ : state) bytes = camera::write_searchable_pdf(input).size();
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

// What `camera --make-pdf` does: read, decode, deflate, write beside and rename.
void make_pdf_from(benchmark::State& state, const std::vector<fs::path>& files) {
  const fs::path output = pages().dir / "camera.pdf";
  for (auto _ : state) {
    const auto written = camera::make_pdf(output, files, {}, {});
    if (!written) state.SkipWithError(written.error().c_str());
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(output)) / 1e6;
  fs::remove(output);
}

void BM_MakePdf20JpegPages(benchmark::State& state) { make_pdf_from(state, pages().jpeg); }
void BM_MakePdf20PngPages(benchmark::State& state) { make_pdf_from(state, pages().png); }

BENCHMARK(BM_WriteSearchablePdf20Pages)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MakePdf20JpegPages)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MakePdf20PngPages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
