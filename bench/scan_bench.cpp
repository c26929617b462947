// Live code scanning, per camera frame at 1080p and 4K (the grey conversion included, as the
// worker does it): our live reading (every symbology, one extra way of reading per frame that
// finds nothing) against zxing-cpp with its default options (every symbology) and against the
// QR-only reading this program had before barcodes. Each on a frame with a QR code and on one
// with no code, where our extra readings run; our cost per kind of extra reading is measured
// on its own, since the frame that takes the dearest one is the one that must keep the budget.
//
// With SCAN_BENCH_SET=<folder>, a varied detection set is first written there as PGM files: QR
// codes under perspective, blur, noise, low contrast, small modules, rotation, soft 4K, two
// codes and none, then a code of every symbology under each stressor (turned, upside down,
// perspective, blur, noise, low contrast, small modules, inverted). cases.tsv holds each name
// and the payloads really there (tab-separated), groups.tsv each name's symbology and stressor,
// ours.tsv and zxing-defaults.tsv what each decoder found (name, text), and
// zxing-defaults-aborted.tsv the pictures on which the library's default reading ended the
// process (each is read in a child process of its own); scripts/bench.sh hands the same files
// to zbarimg and prints the tables.

#include <benchmark/benchmark.h>

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "apps/camera/src/codes/scan_image.hpp"

namespace {

using image::GreyImage;

// Scene 0: a QR code on a card; scene 1: a room with no code.
const camera::Frame& frame_of(std::uint32_t width, std::uint32_t height, std::int64_t scene) {
  static std::map<std::tuple<std::uint32_t, std::uint32_t, std::int64_t>, camera::Frame> frames;
  auto& frame = frames[{width, height, scene}];
  if (frame.pixels.empty()) {
    frame = scene == 0 ? camera::qr_sample_frame(1, width, height, "https://example.com/menu?table=12").frame
                       : camera::sample_frame(3, width, height);
  }
  return frame;
}

ZXing::ImageView view_of(const image::GreyImage& luma) {
  return {luma.pixels.data(), static_cast<int>(luma.width), static_cast<int>(luma.height), ZXing::ImageFormat::Lum};
}

// Every symbology, the library's own way. Debian's build asserts in it on some frames with a
// barcode (see decode.cpp); the timed frames hold none, and the detection set reads each
// picture in a child process.
std::vector<std::string> zxing_defaults(const image::GreyImage& luma) {
  std::vector<std::string> texts;
  for (const auto& result : ZXing::ReadBarcodes(view_of(luma), ZXing::DecodeHints{}))
    if (result.isValid()) texts.push_back(result.text());
  return texts;
}

// The reading before barcodes: QR codes only, UTF-8 for bytes that name no character set.
std::vector<std::string> qr_only(const image::GreyImage& luma) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setCharacterSet("UTF-8");
  std::vector<std::string> texts;
  for (const auto& result : ZXing::ReadBarcodes(view_of(luma), hints))
    if (result.isValid()) texts.push_back(result.text());
  return texts;
}

std::uint32_t width_of(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(0)); }
std::uint32_t height_of(const benchmark::State& state) { return static_cast<std::uint32_t>(state.range(1)); }

// One live frame, converted into one kept grey buffer as the worker does. Ours counts the
// frames on, so successive frames take each step of its round in turn.
template <class Read>
void live_frame(benchmark::State& state, Read read) {
  const auto& frame = frame_of(width_of(state), height_of(state), state.range(2));
  image::GreyImage luma;
  std::size_t found = 0;
  std::uint64_t number = 0;
  for (auto _ : state) {
    camera::frame_to_luma(frame, luma);
    found += read(luma, number++);
  }
  // Codes found per frame: ours reads a code on some frames of its round only.
  state.counters["codes"] = static_cast<double>(found) / static_cast<double>(std::max<std::uint64_t>(number, 1));
}

void BM_LiveFrameOurs(benchmark::State& state) {
  live_frame(state, [](const image::GreyImage& luma, std::uint64_t n) { return camera::decode_frame(luma, n).size(); });
}
void BM_LiveFrameZxingDefaults(benchmark::State& state) {
  live_frame(state, [](const image::GreyImage& luma, std::uint64_t) { return zxing_defaults(luma).size(); });
}
void BM_LiveFrameQrOnly(benchmark::State& state) {
  live_frame(state, [](const image::GreyImage& luma, std::uint64_t) { return qr_only(luma).size(); });
}
// Arguments: width, height, scene (0 a QR code, 1 no code).
#define LIVE_SIZES              \
  ArgNames({"w", "h", "scene"}) \
      ->Args({1920, 1080, 0})   \
      ->Args({1920, 1080, 1})   \
      ->Args({3840, 2160, 0})   \
      ->Args({3840, 2160, 1})   \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_LiveFrameOurs)->LIVE_SIZES;
BENCHMARK(BM_LiveFrameZxingDefaults)->LIVE_SIZES;
BENCHMARK(BM_LiveFrameQrOnly)->LIVE_SIZES;

// Our live reading of a frame with no code at step k of its round of readings: the dearest k
// is the dearest frame.
void BM_LiveFrameOursNoCodeRound(benchmark::State& state) {
  const auto& frame = frame_of(width_of(state), height_of(state), 1);
  image::GreyImage luma;
  const auto k = static_cast<std::uint64_t>(state.range(2));
  for (auto _ : state) {
    camera::frame_to_luma(frame, luma);
    benchmark::DoNotOptimize(camera::decode_frame(luma, k).size());
  }
}
BENCHMARK(BM_LiveFrameOursNoCodeRound)
    ->ArgNames({"w", "h", "k"})
    ->ArgsProduct({{1920}, {1080}, benchmark::CreateDenseRange(0, camera::kLiveRound - 1, 1)})
    ->ArgsProduct({{3840}, {2160}, benchmark::CreateDenseRange(0, camera::kLiveRound - 1, 1)})
    ->Unit(benchmark::kMillisecond);

void BM_FrameToLuma(benchmark::State& state) {
  const auto& frame = frame_of(width_of(state), height_of(state), 0);
  image::GreyImage luma;
  for (auto _ : state) {
    camera::frame_to_luma(frame, luma);
    benchmark::DoNotOptimize(luma.pixels.data());
  }
}
BENCHMARK(BM_FrameToLuma)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// ---- Detection set ------------------------------------------------------------

float sample(const image::GreyImage& in, float x, float y) {
  if (x < 0 || y < 0 || x >= static_cast<float>(in.width - 1) || y >= static_cast<float>(in.height - 1)) return 200;
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const auto at = [&](std::uint32_t xx, std::uint32_t yy) { return static_cast<float>(in.pixels[yy * in.width + xx]); };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Maps every output pixel back through `inverse` (output -> source coordinates).
template <class F>
image::GreyImage warp(const image::GreyImage& in, F inverse) {
  image::GreyImage out{std::vector<std::uint8_t>(in.pixels.size()), in.width, in.height};
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const auto [sx, sy] = inverse(static_cast<float>(x), static_cast<float>(y));
      out.pixels[y * in.width + x] = static_cast<std::uint8_t>(std::clamp(sample(in, sx, sy), 0.0f, 255.0f));
    }
  }
  return out;
}

image::GreyImage box_blur(const image::GreyImage& in, int radius) {
  image::GreyImage out = in;
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      int sum = 0;
      int n = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          const auto xx = static_cast<std::int64_t>(x) + dx;
          const auto yy = static_cast<std::int64_t>(y) + dy;
          if (xx < 0 || yy < 0 || xx >= in.width || yy >= in.height) continue;
          sum += in.pixels[static_cast<std::size_t>(yy) * in.width + static_cast<std::size_t>(xx)];
          ++n;
        }
      }
      out.pixels[y * in.width + x] = static_cast<std::uint8_t>(sum / n);
    }
  }
  return out;
}

image::GreyImage map_values(image::GreyImage in, const std::function<int(int, std::size_t)>& f) {
  for (std::size_t i = 0; i < in.pixels.size(); ++i)
    in.pixels[i] = static_cast<std::uint8_t>(std::clamp(f(in.pixels[i], i), 0, 255));
  return in;
}

image::GreyImage side_by_side(const image::GreyImage& a, const image::GreyImage& b) {
  image::GreyImage out{std::vector<std::uint8_t>(std::size_t{a.width + b.width} * a.height), a.width + b.width,
                       a.height};
  for (std::uint32_t y = 0; y < a.height; ++y) {
    std::copy_n(&a.pixels[y * a.width], a.width, &out.pixels[y * out.width]);
    std::copy_n(&b.pixels[y * b.width], b.width, &out.pixels[y * out.width + a.width]);
  }
  return out;
}

// The picture scaled by `factor` about its centre into a width x height image.
image::GreyImage enlarge(const image::GreyImage& in, std::uint32_t width, std::uint32_t height, float factor) {
  image::GreyImage out{std::vector<std::uint8_t>(std::size_t{width} * height), width, height};
  const float cx = static_cast<float>(in.width) / 2;
  const float cy = static_cast<float>(in.height) / 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const float sx = cx + (static_cast<float>(x) - static_cast<float>(width) / 2) / factor;
      const float sy = cy + (static_cast<float>(y) - static_cast<float>(height) / 2) / factor;
      out.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(std::clamp(sample(in, sx, sy), 0.0f, 255.0f));
    }
  }
  return out;
}

struct Sample {
  Sample(std::string name_, image::GreyImage luma_, std::vector<std::string> payloads_,
         std::string symbology_ = "QRCode", std::string stressor_ = {})
      : name(std::move(name_)),
        grey(std::move(luma_)),
        payloads(std::move(payloads_)),
        symbology(std::move(symbology_)),
        stressor(std::move(stressor_)) {}
  std::string name;
  image::GreyImage grey;
  std::vector<std::string> payloads;  // the codes really there
  std::string symbology;
  std::string stressor;  // empty: the name says it
};

// `symbol` drawn with modules `module` pixels wide (a fraction blends the edge pixels: each is
// sampled 4 x 4 times) in the middle of a light width x height picture. A barcode's single row
// is drawn `bar_height` pixels tall.
image::GreyImage draw_symbol(const ZXing::BitMatrix& symbol, float module, std::uint32_t width, std::uint32_t height,
                             float bar_height) {
  image::GreyImage out{std::vector<std::uint8_t>(std::size_t{width} * height, 235), width, height};
  const bool linear = symbol.height() == 1;
  const float symbol_height = linear ? bar_height : static_cast<float>(symbol.height()) * module;
  const float left = (static_cast<float>(width) - static_cast<float>(symbol.width()) * module) / 2;
  const float top = (static_cast<float>(height) - symbol_height) / 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      int dark = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const float px = (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4 - left) / module;
          const float py = static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4 - top;
          if (px < 0 || py < 0 || py >= symbol_height) continue;
          const auto mx = static_cast<int>(px);
          const int my = linear ? 0 : static_cast<int>(py / module);
          if (mx < symbol.width() && my < symbol.height() && symbol.get(mx, my)) ++dark;
        }
      }
      out.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(235 - dark * 215 / 16);
    }
  }
  return out;
}

image::GreyImage gaussian_blur(const image::GreyImage& in, float sigma) {
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[static_cast<std::size_t>(i + radius)] = std::exp(-static_cast<float>(i * i) / (2 * sigma * sigma));
  for (float& k : kernel) k /= sum;
  const auto w = static_cast<int>(in.width);
  const auto h = static_cast<int>(in.height);
  std::vector<float> across(in.pixels.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float v = 0;
      for (int i = -radius; i <= radius; ++i)
        v += kernel[static_cast<std::size_t>(i + radius)] *
             in.pixels[static_cast<std::size_t>(y * w + std::clamp(x + i, 0, w - 1))];
      across[static_cast<std::size_t>(y * w + x)] = v;
    }
  }
  image::GreyImage out = in;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float v = 0;
      for (int i = -radius; i <= radius; ++i)
        v += kernel[static_cast<std::size_t>(i + radius)] *
             across[static_cast<std::size_t>(std::clamp(y + i, 0, h - 1) * w + x)];
      out.pixels[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
  }
  return out;
}

// A code of each symbology the writer makes (Micro QR it does not), and the text it reads as.
struct Symbology {
  std::string name;
  ZXing::BarcodeFormat format;
  std::string input;
  std::string payload;
};

const std::vector<Symbology>& symbologies() {
  using ZXing::BarcodeFormat;
  static const std::vector<Symbology> all{
      {"EAN-13", BarcodeFormat::EAN13, "5449000000996", "5449000000996"},
      {"EAN-8", BarcodeFormat::EAN8, "96385074", "96385074"},
      {"UPC-A", BarcodeFormat::UPCA, "036000291452", "036000291452"},
      {"UPC-E", BarcodeFormat::UPCE, "01234565", "01234565"},
      {"Code128", BarcodeFormat::Code128, "PARCEL-0042", "PARCEL-0042"},
      {"Code39", BarcodeFormat::Code39, "CODE39 TEST", "CODE39 TEST"},
      {"Code93", BarcodeFormat::Code93, "CODE93TEST", "CODE93TEST"},
      {"ITF", BarcodeFormat::ITF, "12345678", "12345678"},
      {"Codabar", BarcodeFormat::Codabar, "A40156B", "40156"},
      {"DataMatrix", BarcodeFormat::DataMatrix, "https://example.com/dm", "https://example.com/dm"},
      {"Aztec", BarcodeFormat::Aztec, "M1DOE/JOHN EABC123 BOSJFKB6 0123", "M1DOE/JOHN EABC123 BOSJFKB6 0123"},
      {"PDF417", BarcodeFormat::PDF417, "PDF417 boarding pass", "PDF417 boarding pass"},
      {"QRCode", BarcodeFormat::QRCode, "https://example.com/qr", "https://example.com/qr"},
  };
  return all;
}

std::vector<Sample> detection_set() {
  const auto qr = [](std::uint8_t scene, std::uint32_t w, std::uint32_t h, const char* text) {
    return camera::frame_to_luma(camera::qr_sample_frame(scene, w, h, text).frame);
  };
  const std::string url = "https://example.com/a";
  const std::vector<std::string> one{url};
  const image::GreyImage base = qr(0, 800, 600, url.c_str());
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
                   image::GreyImage big{std::vector<std::uint8_t>(1920 * 1080, 180), 1920, 1080};
                   const image::GreyImage small = qr(0, 240, 180, "tel:+15550100");
                   for (std::uint32_t y = 0; y < 180; ++y)
                     std::copy_n(&small.pixels[y * 240], 240, &big.pixels[(450 + y) * 1920 + 840]);
                   return big;
                 }(),
                 {"tel:+15550100"}});
  set.push_back({"two_codes",
                 side_by_side(qr(0, 400, 400, "geo:1,2"), qr(1, 400, 400, "mailto:a@example.com")),
                 {"geo:1,2", "mailto:a@example.com"}});
  set.push_back({"none_scene", camera::frame_to_luma(camera::sample_frame(3, 800, 600)), {}});
  set.push_back({"none_noise",
                 map_values(camera::frame_to_luma(camera::sample_frame(1, 800, 600)),
                            [](int v, std::size_t i) { return v + static_cast<int>((i * 7919) % 61) - 30; }),
                 {}});
  // Every symbology on an 800 x 600 picture under each stressor. Barcodes have modules of 3
  // pixels and bars 150 tall, two-dimensional codes about 260 pixels across; "small" draws
  // them with modules of 1.5 pixels, slightly soft.
  const auto turn = [&](const image::GreyImage& in, float degrees) {
    const float r = degrees * 3.14159265f / 180;
    return warp(in, [&](float x, float y) {
      return std::pair{cx + (x - cx) * std::cos(r) + (y - cy) * std::sin(r),
                       cy - (x - cx) * std::sin(r) + (y - cy) * std::cos(r)};
    });
  };
  for (const Symbology& code : symbologies()) {
    const ZXing::BitMatrix symbol = ZXing::MultiFormatWriter(code.format).setMargin(0).encode(code.input, 0, 0);
    const bool linear = symbol.height() == 1;
    const float module =
        linear ? 3.0f : std::clamp(std::floor(260.0f / static_cast<float>(symbol.width())), 3.0f, 10.0f);
    const image::GreyImage plain = draw_symbol(symbol, module, 800, 600, 150);
    const auto add = [&](const std::string& stressor, image::GreyImage luma) {
      std::string name = code.name + "_" + stressor;
      std::replace(name.begin(), name.end(), '-', '_');
      set.push_back({name, std::move(luma), {code.payload}, code.name, stressor});
    };
    add("plain", plain);
    add("turned20", turn(plain, 20));
    add("turned90", turn(plain, 90));
    add("upside_down", turn(plain, 180));
    add("perspective", warp(plain, [&](float x, float y) {
          const float w = 1 + 0.0012f * (x - cx);
          return std::pair{cx + (x - cx) / w, cy + (y - cy) / w};
        }));
    add("blur", gaussian_blur(plain, linear ? 1.2f : 0.4f * module));
    add("noise", map_values(plain, [&](int v, std::size_t i) {
          std::uint32_t s = static_cast<std::uint32_t>(i) * 2654435761u;
          s ^= s >> 13;
          s *= 1274126177u;
          return v + static_cast<int>(s % 121u) - 60;
        }));
    add("contrast", map_values(plain, [](int v, std::size_t) { return 110 + v * 20 / 255; }));
    add("small", gaussian_blur(draw_symbol(symbol, 1.5f, 800, 600, 80), 0.5f));
    add("inverted", map_values(plain, [](int v, std::size_t) { return 255 - v; }));
  }
  // A 4K frame filled by a soft code: the 800 x 600 pictures above enlarged 4.8 times, as a
  // camera close to a code and slightly out of focus sees it.
  for (const char* name : {"plain", "blur2", "noise60"}) {
    const auto it = std::find_if(set.begin(), set.end(), [&](const Sample& s) { return s.name == name; });
    set.push_back({std::string("soft4k_") + name, enlarge(it->grey, 3840, 2160, 4.8f), one});
  }
  return set;
}

void write_pgm(const std::filesystem::path& path, const image::GreyImage& luma) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << luma.width << " " << luma.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(luma.pixels.data()), static_cast<std::streamsize>(luma.pixels.size()));
}

// The texts zxing-cpp's default reading finds, read in a child process; nullopt when that
// process did not end normally (the library's assertion aborts it).
std::optional<std::vector<std::string>> zxing_defaults_isolated(const image::GreyImage& luma) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string out;
    for (const std::string& text : zxing_defaults(luma)) out += text + '\0';
    std::size_t written = 0;
    while (written < out.size()) {
      const ssize_t n = write(pipe_ends[1], out.data() + written, out.size() - written);
      if (n <= 0) _exit(1);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string in;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) in.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < in.size();) {
    const std::size_t end = in.find('\0', at);
    texts.push_back(in.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

// Runs before the timings when asked for: the set and what our decoder and the library's
// defaults find in it go to files in the folder, a summary to standard output.
const bool detection_report = [] {
  const char* folder = std::getenv("SCAN_BENCH_SET");
  if (!folder) return false;
  const std::filesystem::path dir(folder);
  std::filesystem::create_directories(dir);
  std::ofstream cases(dir / "cases.tsv");
  std::ofstream groups(dir / "groups.tsv");
  std::ofstream ours(dir / "ours.tsv");
  std::ofstream theirs(dir / "zxing-defaults.tsv");
  std::ofstream aborted(dir / "zxing-defaults-aborted.tsv");
  std::size_t count = 0;
  for (const Sample& s : detection_set()) {
    write_pgm(dir / (s.name + ".pgm"), s.grey);
    cases << s.name;
    for (const std::string& payload : s.payloads) cases << '\t' << payload;
    cases << '\n';
    groups << s.name << '\t' << s.symbology << '\t' << (s.stressor.empty() ? s.name : s.stressor) << '\n';
    for (const auto& code : camera::decode_luma(s.grey)) ours << s.name << '\t' << code.text << '\n';
    if (const auto texts = zxing_defaults_isolated(s.grey)) {
      for (const auto& text : *texts) theirs << s.name << '\t' << text << '\n';
    } else {
      aborted << s.name << '\n';
    }
    ++count;
  }
  std::cout << "detection set: " << count << " pictures in " << folder << "\n";
  return true;
}();

}  // namespace
