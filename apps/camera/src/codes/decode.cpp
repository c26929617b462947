#include "apps/camera/src/codes/decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <string>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include "runtime/text/utf8.hpp"

namespace camera {

namespace {

using ZXing::BarcodeFormat;

// Two-dimensional codes are read all at once. The library's comparison of two results (it
// drops a symbol found twice) is safe for them; for barcodes it asserts that a result was seen
// on one line only, and Debian builds it with assertions on, so a barcode found in two layers
// of its image pyramid (any barcode in a frame over 500 pixels) aborts the process. Barcodes
// are therefore read one at a time, which returns before any comparison; further barcodes are
// found by hiding each one found and reading again.
constexpr ZXing::BarcodeFormats kMatrixFormats = BarcodeFormat::QRCode | BarcodeFormat::MicroQRCode |
                                                 BarcodeFormat::Aztec | BarcodeFormat::DataMatrix |
                                                 BarcodeFormat::PDF417;
constexpr ZXing::BarcodeFormats kLinearFormats = BarcodeFormat::EAN13 | BarcodeFormat::EAN8 | BarcodeFormat::UPCA |
                                                 BarcodeFormat::UPCE | BarcodeFormat::Code128 | BarcodeFormat::Code39 |
                                                 BarcodeFormat::Code93 | BarcodeFormat::ITF | BarcodeFormat::Codabar;

std::optional<CodeFormat> our_format(BarcodeFormat format) {
  switch (format) {
    case BarcodeFormat::QRCode: return CodeFormat::QrCode;
    case BarcodeFormat::MicroQRCode: return CodeFormat::MicroQrCode;
    case BarcodeFormat::Aztec: return CodeFormat::Aztec;
    case BarcodeFormat::DataMatrix: return CodeFormat::DataMatrix;
    case BarcodeFormat::PDF417: return CodeFormat::Pdf417;
    case BarcodeFormat::EAN13: return CodeFormat::Ean13;
    case BarcodeFormat::EAN8: return CodeFormat::Ean8;
    case BarcodeFormat::UPCA: return CodeFormat::UpcA;
    case BarcodeFormat::UPCE: return CodeFormat::UpcE;
    case BarcodeFormat::Code128: return CodeFormat::Code128;
    case BarcodeFormat::Code39: return CodeFormat::Code39;
    case BarcodeFormat::Code93: return CodeFormat::Code93;
    case BarcodeFormat::ITF: return CodeFormat::Itf;
    case BarcodeFormat::Codabar: return CodeFormat::Codabar;
    default: return std::nullopt;
  }
}

// How one reading looks at the image: the library's threshold (its local-average binariser
// by default) and whether barcodes are also looked for turned by 90 degrees.
struct Reading {
  ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage;
  bool turned = true;
};

// Otherwise the library's full effort: the harder finder-pattern search, and further passes
// over copies shrunk by 3 in each direction while the image is large. The shrunk copies find
// codes whose modules are large and soft, common in 4K frames, that the full-size pass misses;
// the library reports their corners in the coordinates of the image it was given.
ZXing::DecodeHints hints(ZXing::BarcodeFormats formats, const Reading& reading, int max_symbols) {
  ZXing::DecodeHints hints;
  hints.setFormats(formats);
  hints.setBinarizer(reading.binarizer);
  hints.setTryRotate(reading.turned);
  hints.setMaxNumberOfSymbols(static_cast<std::uint8_t>(max_symbols));
  // Bytes that name no character set are UTF-8, never a guess: left to itself the library
  // reads a whole payload as Latin-1 (or Shift_JIS) for one byte that is not UTF-8.
  hints.setCharacterSet("UTF-8");
  return hints;
}

// The payload as text. The library converts what the symbol declares (an ECI, a QR code's
// Kanji segments in Shift_JIS), but its UTF-8 conversion stops at the first ill-formed
// sequence and drops the rest. When the text it gives is such a cut-off start of the bytes,
// they are decoded here instead, each bad sequence becoming U+FFFD and every valid character
// kept.
std::string payload_text(const ZXing::Result& result) {
  std::string text = result.text();
  const ZXing::ByteArray& bytes = result.bytes();
  const std::span<const std::uint8_t> raw(bytes.data(), bytes.size());
  if (!utf8::is_valid(raw)) {
    std::string whole = utf8::decode_lossy(raw);
    if (whole.starts_with(text)) return whole;
  }
  return text;
}

// The library's reading, which may throw on odd input: zxing-cpp 1.4 indexes past a vector
// with at() on some tiny images (an 8 x 8 one in fuzzing). That reading found nothing; running
// out of memory is still the caller's to report.
ZXing::Results read_barcodes(const ZXing::ImageView& image, const ZXing::DecodeHints& hints) {
  try {
    return ZXing::ReadBarcodes(image, hints);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

// A grey image the decoder reads; `pixels` holds width * height bytes.
struct Image {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ZXing::ImageView view() const {
    return {pixels, static_cast<int>(width), static_cast<int>(height), ZXing::ImageFormat::Lum};
  }
  std::uint8_t at(float x, float y) const {
    const auto xi = static_cast<std::uint32_t>(std::clamp(x, 0.0f, static_cast<float>(width - 1)));
    const auto yi = static_cast<std::uint32_t>(std::clamp(y, 0.0f, static_cast<float>(height - 1)));
    return pixels[std::size_t{yi} * width + xi];
  }
};

std::optional<DecodedCode> to_code(const ZXing::Result& result) {
  const auto format = our_format(result.format());
  if (!result.isValid() || !format) return std::nullopt;
  DecodedCode code;
  code.text = payload_text(result);
  code.format = *format;
  const auto& position = result.position();
  for (std::size_t i = 0; i < code.corners.size(); ++i) {
    code.corners[i] = {static_cast<float>(position[i].x), static_cast<float>(position[i].y)};
  }
  return code;
}

// A barcode is reported as the few scan lines that read it. Its bars run on across the lines
// beside those, so the box grows line by line away from them, for as long as each next line
// looks like the one before (the same light and dark along it, with contrast): its outline
// then covers the bars, and hiding it hides the whole barcode.
std::array<CornerPoint, 4> bars_box(const Image& image, std::array<CornerPoint, 4> c) {
  const float ux = c[1].x - c[0].x;
  const float uy = c[1].y - c[0].y;
  const float length = std::hypot(ux, uy);
  if (!(length >= 4.0f)) return c;
  // Across the bars, from the top edge towards the bottom one.
  const float nx = -uy / length;
  const float ny = ux / length;

  constexpr int kSamples = 96;
  const auto line_at = [&](CornerPoint from, CornerPoint to, float offset, std::array<int, kSamples>& out) {
    int lo = 255;
    int hi = 0;
    for (int i = 0; i < kSamples; ++i) {
      const float t = (static_cast<float>(i) + 0.5f) / kSamples;
      const float x = from.x + (to.x - from.x) * t + nx * offset;
      const float y = from.y + (to.y - from.y) * t + ny * offset;
      out[static_cast<std::size_t>(i)] = image.at(x, y);
      lo = std::min(lo, out[static_cast<std::size_t>(i)]);
      hi = std::max(hi, out[static_cast<std::size_t>(i)]);
    }
    return hi - lo;
  };
  const auto grow = [&](CornerPoint from, CornerPoint to, float direction) {
    std::array<int, kSamples> previous{};
    const int contrast = line_at(from, to, 0.0f, previous);
    if (contrast < 24) return 0.0f;
    const auto limit = static_cast<int>(length);
    int step = 1;
    const auto on_image = [&](CornerPoint p, float offset) {
      const float x = p.x + nx * offset;
      const float y = p.y + ny * offset;
      return x >= 0 && y >= 0 && x <= static_cast<float>(image.width) && y <= static_cast<float>(image.height);
    };
    for (; step <= limit; ++step) {
      const float offset = direction * static_cast<float>(step);
      if (!on_image(from, offset) || !on_image(to, offset)) break;  // bars cut by the edge end there
      std::array<int, kSamples> line{};
      if (line_at(from, to, offset, line) * 3 < contrast) break;
      int difference = 0;
      for (std::size_t i = 0; i < line.size(); ++i) difference += std::abs(line[i] - previous[i]);
      if (difference > kSamples * contrast / 4) break;
      previous = line;
    }
    return static_cast<float>(step - 1);
  };
  const float up = grow(c[0], c[1], -1.0f);
  const float down = grow(c[3], c[2], 1.0f);
  c[0] = {c[0].x - nx * up, c[0].y - ny * up};
  c[1] = {c[1].x - nx * up, c[1].y - ny * up};
  c[2] = {c[2].x + nx * down, c[2].y + ny * down};
  c[3] = {c[3].x + nx * down, c[3].y + ny * down};
  return c;
}

// Paints over the box around `corners` (and a few pixels more) with the brightest grey in it,
// so the next reading does not find that barcode again.
void hide(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
          const std::array<CornerPoint, 4>& corners) {
  float x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
  for (const CornerPoint& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const auto clamp_to = [](float v, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(size)));
  };
  const std::uint32_t left = clamp_to(x0 - 4, width), right = clamp_to(x1 + 5, width);
  const std::uint32_t top = clamp_to(y0 - 4, height), bottom = clamp_to(y1 + 5, height);
  std::uint8_t light = 0;
  for (std::uint32_t y = top; y < bottom; ++y) {
    for (std::uint32_t x = left; x < right; ++x) light = std::max(light, pixels[std::size_t{y} * width + x]);
  }
  for (std::uint32_t y = top; y < bottom; ++y) {
    std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width + left), right - left, light);
  }
}

bool inside(const std::array<CornerPoint, 4>& box, CornerPoint p) {
  float x0 = box[0].x, x1 = box[0].x, y0 = box[0].y, y1 = box[0].y;
  for (const CornerPoint& q : box) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  return p.x >= x0 - 4 && p.x <= x1 + 4 && p.y >= y0 - 4 && p.y <= y1 + 4;
}

CornerPoint centre(const std::array<CornerPoint, 4>& c) {
  return {(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
}

void read_matrix(const Image& image, const Reading& reading, std::vector<DecodedCode>& codes) {
  for (const ZXing::Result& result :
       read_barcodes(image.view(), hints(kMatrixFormats, reading, static_cast<int>(kMaxCodesPerImage)))) {
    if (auto code = to_code(result)) codes.push_back(std::move(*code));
  }
}

// Up to `limit` barcodes, one reading each (see kMatrixFormats for why).
void read_linear(const Image& image, const Reading& reading, std::size_t limit, std::vector<DecodedCode>& codes) {
  const ZXing::DecodeHints one = hints(kLinearFormats, reading, 1);
  std::vector<std::uint8_t> hidden;  // a copy with the barcodes found so far painted over
  Image current = image;
  const std::size_t first = codes.size();
  for (std::size_t round = 0; round < limit; ++round) {
    const ZXing::Results results = read_barcodes(current.view(), one);
    if (results.empty()) return;
    auto code = to_code(results.front());
    if (!code) return;
    code->corners = bars_box(current, code->corners);
    // A barcode whose box missed some of its bars may be read again: grow the hidden part.
    const bool again =
        std::any_of(codes.begin() + static_cast<std::ptrdiff_t>(first), codes.end(), [&](const DecodedCode& known) {
          return known.format == code->format && known.text == code->text &&
                 inside(known.corners, centre(code->corners));
        });
    if (round + 1 < limit) {
      if (hidden.empty()) {
        hidden.assign(image.pixels, image.pixels + std::size_t{image.width} * image.height);
        current.pixels = hidden.data();
      }
      hide(hidden, image.width, image.height, code->corners);
    }
    if (!again) codes.push_back(std::move(*code));
  }
}

// The decoder's binariser takes an 8 x 8 block whose grey levels span 24
// steps or fewer for flat, so a sharp code with little contrast (a dim screen,
// grey on grey) is often lost. When the image's grey levels mostly lie in a
// narrow band, they are spread over the full range for another reading.
constexpr int kNarrowBand = 96;

// The image with its middle 98% of grey levels stretched to 0..255, or an
// empty vector when they already span kNarrowBand levels or more. The levels
// are counted on every other row and column.
std::vector<std::uint8_t> stretched_if_narrow(const Image& image) {
  std::array<std::uint64_t, 256> histogram{};
  std::uint64_t samples = 0;
  for (std::uint32_t y = 0; y < image.height; y += 2) {
    const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.width;
    for (std::uint32_t x = 0; x < image.width; x += 2) {
      ++histogram[row[x]];
    }
    samples += (image.width + 1) / 2;
  }
  const std::uint64_t tail = samples / 100;
  int lo = 0;
  for (std::uint64_t seen = histogram[0]; seen <= tail && lo < 255;) {
    seen += histogram[static_cast<std::size_t>(++lo)];
  }
  int hi = 255;
  for (std::uint64_t seen = histogram[255]; seen <= tail && hi > 0;) {
    seen += histogram[static_cast<std::size_t>(--hi)];
  }
  if (hi <= lo || hi - lo >= kNarrowBand) {
    return {};
  }
  std::array<std::uint8_t, 256> map{};
  for (int v = 0; v < 256; ++v) {
    map[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp((v - lo) * 255 / (hi - lo), 0, 255));
  }
  std::vector<std::uint8_t> out(std::size_t{image.width} * image.height);
  std::transform(image.pixels, image.pixels + out.size(), out.begin(), [&map](std::uint8_t v) { return map[v]; });
  return out;
}

// Light codes on a dark ground (a screen in dark mode, a label printed in negative).
std::vector<std::uint8_t> inverted(const Image& image) {
  std::vector<std::uint8_t> out(std::size_t{image.width} * image.height);
  std::transform(image.pixels, image.pixels + out.size(), out.begin(),
                 [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
  return out;
}

// A part of an image, in its pixels.
struct Region {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The part of the image around its centre that is enlarged twice for codes whose modules are a
// pixel or two wide, which the library's binariser merges: the whole image when it has at most
// `max_area` pixels, else the largest part of its shape within that. The enlarged copy then has
// at most four times `max_area` pixels, which bounds the reading's cost.
Region centre_region(const Image& image, std::uint64_t max_area) {
  const std::uint64_t area = std::uint64_t{image.width} * image.height;
  if (area <= max_area) return {0, 0, image.width, image.height};
  const double scale = std::sqrt(static_cast<double>(max_area) / static_cast<double>(area));
  const auto width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image.width * scale));
  const auto height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(image.height * scale));
  return {(image.width - width) / 2, (image.height - height) / 2, width, height};
}

// `region` enlarged twice in each direction, sampled bilinearly (each new pixel is 3/4 of its
// nearest old one and 1/4 of the next one over, in each direction).
std::vector<std::uint8_t> enlarged_twice(const Image& image, const Region& region) {
  const std::uint32_t out_width = region.width * 2;
  // Across: each row of the region becomes a row twice as long, times 4.
  std::vector<std::uint16_t> rows(std::size_t{out_width} * region.height);
  for (std::uint32_t y = 0; y < region.height; ++y) {
    const std::uint8_t* in = image.pixels + std::size_t{region.y + y} * image.width + region.x;
    std::uint16_t* out = rows.data() + std::size_t{y} * out_width;
    for (std::uint32_t x = 0; x < region.width; ++x) {
      const int here = in[x];
      const int before = in[x == 0 ? 0 : x - 1];
      const int after = in[x + 1 == region.width ? x : x + 1];
      out[2 * x] = static_cast<std::uint16_t>(3 * here + before);
      out[2 * x + 1] = static_cast<std::uint16_t>(3 * here + after);
    }
  }
  // Down: each row of that becomes two, and the sum of 16 parts is rounded back to a byte.
  std::vector<std::uint8_t> out(std::size_t{out_width} * region.height * 2);
  for (std::uint32_t y = 0; y < region.height; ++y) {
    const std::uint16_t* here = rows.data() + std::size_t{y} * out_width;
    const std::uint16_t* before = rows.data() + std::size_t{y == 0 ? 0 : y - 1} * out_width;
    const std::uint16_t* after = rows.data() + std::size_t{y + 1 == region.height ? y : y + 1} * out_width;
    std::uint8_t* top = out.data() + std::size_t{2 * y} * out_width;
    std::uint8_t* bottom = top + out_width;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      top[x] = static_cast<std::uint8_t>((3 * here[x] + before[x] + 8) / 16);
      bottom[x] = static_cast<std::uint8_t>((3 * here[x] + after[x] + 8) / 16);
    }
  }
  return out;
}

// The most pixels enlarged for one reading: a 1080p frame's worth for a live frame, so the
// reading costs about what the plain reading of a 1080p frame does, and four times that for a
// picked image.
constexpr std::uint64_t kLiveEnlargedArea = 960 * 540;
constexpr std::uint64_t kStillEnlargedArea = 4 * kLiveEnlargedArea;

// The codes in the middle of the image enlarged twice, with their corners brought back to the
// image's coordinates.
enum class Kinds;
void read_enlarged(const Image& image, std::uint64_t max_area, Kinds kinds, std::size_t barcodes,
                   std::vector<DecodedCode>& codes);

// The ways of reading an image besides the plain one, cheapest and most often useful first.
enum class Retry { TurnedBarcodes, Stretched, Inverted, GlobalThreshold, FixedThreshold, Enlarged };
constexpr std::array<Retry, 6> kRetries{Retry::TurnedBarcodes,  Retry::Stretched,      Retry::Inverted,
                                        Retry::GlobalThreshold, Retry::FixedThreshold, Retry::Enlarged};

void read_all(const Image& image, const Reading& reading, std::size_t barcodes, std::vector<DecodedCode>& codes) {
  read_matrix(image, reading, codes);
  read_linear(image, reading, barcodes, codes);
}

void read_kinds(const Image& image, const Reading& reading, Kinds kinds, std::size_t barcodes,
                std::vector<DecodedCode>& codes);

void read_enlarged(const Image& image, std::uint64_t max_area, Kinds kinds, std::size_t barcodes,
                   std::vector<DecodedCode>& codes) {
  const Region region = centre_region(image, max_area);
  const std::vector<std::uint8_t> pixels = enlarged_twice(image, region);
  const std::size_t first = codes.size();
  read_kinds({pixels.data(), region.width * 2, region.height * 2}, Reading{}, kinds, barcodes, codes);
  for (auto code = codes.begin() + static_cast<std::ptrdiff_t>(first); code != codes.end(); ++code) {
    for (CornerPoint& p : code->corners) {
      p = {static_cast<float>(region.x) + p.x / 2, static_cast<float>(region.y) + p.y / 2};
    }
  }
}

// What one reading looks for: two-dimensional codes, barcodes, or both.
enum class Kinds { Matrix, Linear, Both };

void read_kinds(const Image& image, const Reading& reading, Kinds kinds, std::size_t barcodes,
                std::vector<DecodedCode>& codes) {
  if (kinds != Kinds::Linear) read_matrix(image, reading, codes);
  if (kinds != Kinds::Matrix) read_linear(image, reading, barcodes, codes);
}

// One retry; the corners are in the image's coordinates, as every retry gives them.
void retry(const Image& image, Retry how, bool live, Kinds kinds, std::size_t barcodes,
           std::vector<DecodedCode>& codes) {
  switch (how) {
    case Retry::TurnedBarcodes:
      if (kinds != Kinds::Matrix) read_linear(image, Reading{.turned = true}, barcodes, codes);
      return;
    case Retry::Stretched:
    case Retry::Inverted: {
      const std::vector<std::uint8_t> pixels = how == Retry::Stretched ? stretched_if_narrow(image) : inverted(image);
      if (!pixels.empty()) read_kinds({pixels.data(), image.width, image.height}, Reading{}, kinds, barcodes, codes);
      return;
    }
    case Retry::GlobalThreshold:
      read_kinds(image, Reading{.binarizer = ZXing::Binarizer::GlobalHistogram}, kinds, barcodes, codes);
      return;
    case Retry::FixedThreshold:
      read_kinds(image, Reading{.binarizer = ZXing::Binarizer::FixedThreshold}, kinds, barcodes, codes);
      return;
    case Retry::Enlarged:
      read_enlarged(image, live ? kLiveEnlargedArea : kStillEnlargedArea, kinds, barcodes, codes);
      return;
  }
}

// Where one reading found several codes there may be more: among many alike (a sheet of
// labels) the library's QR search pairs finder patterns of neighbouring codes, fills its list
// of candidates with those and finds two of fifty, and it misses small barcodes among larger
// codes. Such an image is read again in overlapping tiles, each a reading of its own with few
// codes in it, and every code not known yet is added. A tile overlaps the next by half, so a
// code up to 192 pixels across lies whole in one of them (larger ones are few, and the whole
// reading finds them); every pixel is read four times more.
constexpr std::uint32_t kTile = 384;
constexpr std::uint32_t kTileStep = 192;

bool same_code(const DecodedCode& a, const DecodedCode& b) {
  return a.format == b.format && a.text == b.text &&
         (inside(a.corners, centre(b.corners)) || inside(b.corners, centre(a.corners)));
}

void read_tiles(const Image& image, std::vector<DecodedCode>& codes) {
  if (image.width <= kTile && image.height <= kTile) return;
  std::vector<std::uint8_t> pixels;
  std::vector<DecodedCode> found;
  for (std::uint32_t top = 0;; top += kTileStep) {
    const std::uint32_t height = std::min(kTile, image.height - top);
    for (std::uint32_t left = 0;; left += kTileStep) {
      const std::uint32_t width = std::min(kTile, image.width - left);
      pixels.resize(std::size_t{width} * height);
      for (std::uint32_t y = 0; y < height; ++y) {
        std::copy_n(image.pixels + std::size_t{top + y} * image.width + left, width,
                    pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * width));
      }
      found.clear();
      read_all({pixels.data(), width, height}, Reading{}, kMaxCodesPerImage - codes.size(), found);
      for (DecodedCode& code : found) {
        for (CornerPoint& p : code.corners) p = {p.x + static_cast<float>(left), p.y + static_cast<float>(top)};
        if (std::none_of(codes.begin(), codes.end(),
                         [&](const DecodedCode& known) { return same_code(known, code); })) {
          codes.push_back(std::move(code));
          if (codes.size() == kMaxCodesPerImage) return;
        }
      }
      if (left + kTile >= image.width) break;
    }
    if (top + kTile >= image.height) break;
  }
}

// The image at half size, each pixel the mean of a 2 x 2 block, in `out`. Each pair of rows
// is summed first, a loop the compiler vectorises, then each pair of sums.
Image halved(const Image& image, std::vector<std::uint8_t>& out) {
  const std::uint32_t width = image.width / 2;
  const std::uint32_t height = image.height / 2;
  out.resize(std::size_t{width} * height);
  thread_local std::vector<std::uint16_t> sums;
  sums.resize(std::size_t{width} * 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* top = image.pixels + std::size_t{2 * y} * image.width;
    const std::uint8_t* bottom = top + image.width;
    for (std::uint32_t x = 0; x < 2 * width; ++x) {
      sums[x] = static_cast<std::uint16_t>(top[x] + bottom[x]);
    }
    std::uint8_t* row = out.data() + std::size_t{y} * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      row[x] = static_cast<std::uint8_t>((sums[2 * x] + sums[2 * x + 1] + 2) / 4);
    }
  }
  return {out.data(), width, height};
}

std::optional<Image> readable(const image::GreyImage& luma) {
  if (luma.width == 0 || luma.height == 0) return std::nullopt;
  const std::uint64_t area = static_cast<std::uint64_t>(luma.width) * luma.height;
  if (luma.pixels.size() < area) return std::nullopt;
  // The decoder addresses pixels with int offsets.
  if (area > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return Image{luma.pixels.data(), luma.width, luma.height};
}

}  // namespace

std::vector<DecodedCode> decode_luma(const image::GreyImage& luma) {
  std::vector<DecodedCode> codes;
  const auto image = readable(luma);
  if (!image) return codes;
  read_all(*image, Reading{}, kMaxCodesPerImage, codes);
  if (codes.size() >= 2) read_tiles(*image, codes);
  for (const Retry how : kRetries) {
    if (!codes.empty()) break;
    if (how != Retry::TurnedBarcodes) retry(*image, how, false, Kinds::Both, kMaxCodesPerImage, codes);
  }
  return codes;
}

static_assert(kLiveRound == 4 * kRetries.size(),
              "a round takes each other way of reading once, in two pairs of frames");

namespace {

// What live frame `frame_number` reads: the plain reading or one of the others, of
// two-dimensional codes or of barcodes. Live scans are numbered from 1: the first one reads
// two-dimensional codes.
struct LiveStep {
  bool extra;
  Retry how;
  Kinds kinds;
};

LiveStep live_step(std::uint64_t frame_number) {
  const auto step = static_cast<std::uint32_t>((frame_number + kLiveRound - 1) % kLiveRound);
  return {step % 4 >= 2, kRetries[(step / 4) % kRetries.size()], step % 2 == 0 ? Kinds::Matrix : Kinds::Linear};
}

// Turned barcodes are no reading of two-dimensional codes.
bool reads_nothing(bool extra, Retry how, Kinds kinds) {
  return extra && how == Retry::TurnedBarcodes && kinds == Kinds::Matrix;
}

}  // namespace

bool live_frame_reads_plainly(std::uint64_t frame_number, CodeFormat format) {
  const LiveStep step = live_step(frame_number);
  return !step.extra && (step.kinds == Kinds::Linear) == is_linear_format(format);
}

std::vector<DecodedCode> decode_frame(const image::GreyImage& luma, std::uint64_t frame_number) {
  std::vector<DecodedCode> codes;
  const auto image = readable(luma);
  if (!image) return codes;
  // A frame larger than 1080p is read at half size, except for the reading of its middle,
  // which then takes the full-size middle as it is rather than an enlarged copy.
  const bool large = std::uint64_t{image->width} * image->height > kLiveFullSizeArea;
  thread_local std::vector<std::uint8_t> half;  // kept: see run_code_scan on 4K buffers
  Image base = *image;
  const auto [extra, how, kinds] = live_step(frame_number);
  const bool full_middle = large && extra && how == Retry::Enlarged;
  if (reads_nothing(extra, how, kinds)) return codes;
  if (large && !full_middle) {
    base = halved(*image, half);
  }
  if (full_middle) {
    const Region region = centre_region(*image, 4 * kLiveEnlargedArea);
    half.resize(std::size_t{region.width} * region.height);
    for (std::uint32_t y = 0; y < region.height; ++y) {
      std::copy_n(image->pixels + std::size_t{region.y + y} * image->width + region.x, region.width,
                  half.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * region.width));
    }
    read_kinds({half.data(), region.width, region.height}, Reading{}, kinds, 1, codes);
    for (DecodedCode& code : codes) {
      for (CornerPoint& p : code.corners) {
        p = {p.x + static_cast<float>(region.x), p.y + static_cast<float>(region.y)};
      }
    }
    return codes;
  }
  // Turned barcodes are one of the retries here rather than part of every reading.
  if (extra) {
    retry(base, how, true, kinds, 1, codes);
  } else {
    read_kinds(base, Reading{.turned = false}, kinds, 1, codes);
  }
  if (base.pixels != image->pixels) {
    for (DecodedCode& code : codes) {
      for (CornerPoint& p : code.corners) p = {p.x * 2, p.y * 2};
    }
  }
  return codes;
}

std::optional<ScanHit> choose_hit(std::vector<DecodedCode> codes, std::uint32_t width, std::uint32_t height) {
  if (codes.empty()) return std::nullopt;
  const auto distance = [&](const DecodedCode& code) {
    const CornerPoint c = centre(code.corners);
    return std::hypot(c.x - static_cast<float>(width) / 2, c.y - static_cast<float>(height) / 2);
  };
  DecodedCode& chosen = *std::min_element(codes.begin(), codes.end(), [&](const DecodedCode& a, const DecodedCode& b) {
    return distance(a) < distance(b);
  });
  ScanHit hit;
  hit.kind = classify_code(chosen.format, chosen.text);
  hit.raw = std::move(chosen.text);
  hit.format = chosen.format;
  hit.corners = chosen.corners;
  return hit;
}

std::optional<ScanHit> decode_still(const image::GreyImage& luma) {
  return choose_hit(decode_luma(luma), luma.width, luma.height);
}

}  // namespace camera
