/*
 * Turns an RGBA page into the grey image handed to the recogniser. prepare_for_ocr checks the size
 * bounds and the pixel buffer, converts to grey, stretches the contrast, and asks estimate_skew
 * for a straightening angle, rotating the page when one is found. estimate_skew works on a copy
 * scaled down with stb_image_resize, which is compiled into this file. It splits dark from light
 * with Otsu's threshold, then scores each candidate angle with projection_score. No state survives
 * between calls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "media/ocr/ocr.hpp"
#include "runtime/image/turn.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
// Static, so another library compiling the same header cannot clash with it.
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace ocr {
namespace {

// π/180 to double precision.
constexpr double kDegreesToRadians = 0.017453292519943295;
// The skew search looks at a copy at most this long: enough to see text lines, far cheaper.
constexpr std::uint64_t kSkewWorkSide = 1200;
// Skew angles are multiples of 0.5, so the only angle this rejects is 0.
constexpr double kMinCorrection = 0.4;

// Clamps at the maximum instead of wrapping: max - 1 plus 5 gives max. It keeps histogram bins,
// row counters and score sums from wrapping round to small values.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
// The a != 0 test guards the division used to detect overflow.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Keeps the aspect ratio, with each side at least 1. A 1240x1754 page becomes 848x1200, since 1240
// * 1200 / 1754 = 848.35 is truncated.
image::GreyImage skew_work_copy(const image::GreyImage& grey) {
  const std::uint64_t longer = std::max(grey.width, grey.height);
  if (longer <= kSkewWorkSide) return grey;
  image::GreyImage small;
  small.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, grey.width * kSkewWorkSide / longer));
  small.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, grey.height * kSkewWorkSide / longer));
  small.pixels.resize(std::size_t{small.width} * small.height);
  // One byte per pixel, so each stride equals its width. The triangle filter in linear space with
  // clamped edges averages neighbouring levels without reading past the border.
  stbir_resize_uint8_generic(grey.pixels.data(), static_cast<int>(grey.width), static_cast<int>(grey.height),
                             static_cast<int>(grey.width), small.pixels.data(), static_cast<int>(small.width),
                             static_cast<int>(small.height), static_cast<int>(small.width), 1, STBIR_ALPHA_CHANNEL_NONE,
                             0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  return small;
}

}  // namespace

image::GreyImage to_grey(const image::RgbaImage& rgba) {
  image::GreyImage grey;
  grey.width = rgba.width;
  grey.height = rgba.height;
  const std::size_t count = std::size_t{rgba.width} * rgba.height;
  grey.pixels.resize(count);
  const std::uint8_t* p = rgba.pixels.data();
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    // The integer weights sum to 10000, so white stays 255. Pure red gives 2126 * 255 / 10000 =
    // 54.
    const std::uint32_t luma = (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u;
    const std::uint32_t alpha = p[3];
    // Blends over white with rounding, so alpha 0 gives 255. Black at alpha 128 gives (255 * 127 +
    // 127) / 255 = 127.
    grey.pixels[i] =
        static_cast<std::uint8_t>(alpha == 255 ? luma : (luma * alpha + 255u * (255u - alpha) + 127u) / 255u);
  }
  return grey;
}

void raise_contrast(image::GreyImage& grey) {
  // k = 1.4884. The table is computed once per call for all 256 levels, and the float-to-byte cast
  // truncates. Level 100 maps to 86.57, stored as 86.
  const float factor = (100.0f + 22.0f) / 100.0f;
  const float k = factor * factor;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const float t = ((static_cast<float>(v) / 255.0f - 0.5f) * k + 0.5f) * 255.0f;
    table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp(t, 0.0f, 255.0f));
  }
  for (auto& v : grey.pixels) v = table[v];
}

std::uint8_t otsu_threshold(const image::GreyImage& grey) {
  std::array<std::uint32_t, 256> hist{};
  for (const auto v : grey.pixels) hist[v] = saturating_add(hist[v], 1u);
  std::uint64_t total = 0;
  double sum = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    total += hist[i];
    sum += static_cast<double>(i) * hist[i];
  }
  // Stays when every pixel has one level, because each split then leaves one class empty.
  std::uint8_t threshold = 127;
  double best = 0;
  std::uint64_t weight_back = 0;
  double sum_back = 0;
  // Levels 0..t form the back class. The between-class variance is left unnormalised, which does
  // not change which t wins. Strict > keeps the first t on ties, so levels 20 and 220 give 20.
  for (std::size_t t = 0; t < 256; ++t) {
    weight_back += hist[t];
    sum_back += static_cast<double>(t) * hist[t];
    const std::uint64_t weight_fore = total - weight_back;
    if (weight_back == 0 || weight_fore == 0) continue;
    const double mean_back = sum_back / static_cast<double>(weight_back);
    const double mean_fore = (sum - sum_back) / static_cast<double>(weight_fore);
    const double gap = mean_back - mean_fore;
    const double variance = static_cast<double>(weight_back) * static_cast<double>(weight_fore) * (gap * gap);
    if (variance > best) {
      best = variance;
      threshold = static_cast<std::uint8_t>(t);
    }
  }
  return threshold;
}

// Each dark pixel lands in the rotated row s*(x-cx) + c*(y-cy) + cy. The margin adds |sin| * width
// + 2 bins at each end so rotated rows outside the image still count; any index outside the bins
// is dropped. In a 4x4 image at 90 degrees, a dark row maps r to x, giving four bins of 1.
std::uint64_t projection_score(const image::GreyImage& grey, std::uint8_t threshold, double degrees) {
  const double theta = degrees * kDegreesToRadians;
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  const auto margin = static_cast<std::int64_t>(std::ceil(std::abs(s) * grey.width)) + 2;
  const auto bins = static_cast<std::int64_t>(grey.height) + 2 * margin;
  std::vector<std::uint32_t> counters(static_cast<std::size_t>(bins), 0);
  const double cx = (static_cast<double>(grey.width) - 1) * 0.5;
  const double cy = (static_cast<double>(grey.height) - 1) * 0.5;
  // The products depend on one coordinate each; computing them once per column and row
  // keeps the arithmetic (and so the rounding) of the per-pixel formula.
  std::vector<double> along_x(grey.width);
  for (std::uint32_t x = 0; x < grey.width; ++x) along_x[x] = s * (static_cast<double>(x) - cx);
  for (std::uint32_t y = 0; y < grey.height; ++y) {
    const double along_y = c * (static_cast<double>(y) - cy);
    const std::uint8_t* row = grey.pixels.data() + std::size_t{y} * grey.width;
    for (std::uint32_t x = 0; x < grey.width; ++x) {
      if (row[x] > threshold) continue;
      const auto r = static_cast<std::int64_t>(std::round(along_x[x] + along_y + cy));
      const std::int64_t index = r + margin;
      if (index >= 0 && index < bins) {
        auto& counter = counters[static_cast<std::size_t>(index)];
        counter = saturating_add(counter, 1u);
      }
    }
  }
  std::uint64_t score = 0;
  // Squaring rewards concentration: four dark pixels in one bin score 16, and spread over four
  // bins they score 4.
  for (const auto counter : counters) score = saturating_add(score, std::uint64_t{counter} * counter);
  return score;
}

std::optional<double> estimate_skew(const image::GreyImage& grey) {
  if (grey.width < 32 || grey.height < 32) return std::nullopt;
  const image::GreyImage work = skew_work_copy(grey);
  const std::uint8_t threshold = otsu_threshold(work);
  const std::uint64_t total = work.pixels.size();
  const auto dark = static_cast<std::uint64_t>(
      std::count_if(work.pixels.begin(), work.pixels.end(), [&](std::uint8_t v) { return v <= threshold; }));
  // Needs between 0.1 % and 40 % dark. A million-pixel copy needs from 1000 to 400000 dark pixels.
  if (dark < total / 1000 || dark > 2 * total / 5) return std::nullopt;

  const std::uint64_t base = projection_score(work, threshold, 0.0);
  std::uint64_t best = base;
  double best_angle = 0;
  // Tries -5 to 5 in half-degree steps, 20 angles. Strict > keeps the most negative angle among
  // equal scores.
  for (int i = -10; i <= 10; ++i) {
    if (i == 0) continue;  // the base itself, which never beats itself
    const double angle = 0.5 * i;
    const std::uint64_t score = projection_score(work, threshold, angle);
    if (score > best) {
      best = score;
      best_angle = angle;
    }
  }
  if (std::abs(best_angle) < kMinCorrection) return std::nullopt;
  // A clear gain over the unturned page (8 %), so noise never turns a straight page.
  if (best <= saturating_mul(base, 108) / 4 / 25) return std::nullopt;
  return best_angle;
}

// The size is unchanged, so corners turned out of the frame are lost.
image::GreyImage rotate_about_center(const image::GreyImage& grey, double degrees) {
  image::GreyImage out;
  out.width = grey.width;
  out.height = grey.height;
  out.pixels = image::turn_about_center(grey.pixels, grey.width, grey.height, 1, degrees);
  return out;
}

bool within_ocr_bounds(std::uint32_t width, std::uint32_t height) {
  // The product is taken in 64 bits. 7745 squared is 59,985,025 and passes; 7746 squared is
  // 60,000,516 and fails.
  return width <= kMaxSide && height <= kMaxSide && std::uint64_t{width} * height <= kMaxPixels;
}

std::expected<PreparedImage, OcrError> prepare_for_ocr(const image::RgbaImage& rgba) {
  // Checked before matches_size, so an oversized image is refused from its size alone.
  if (!within_ocr_bounds(rgba.width, rgba.height)) {
    return std::unexpected(OcrError{OcrErrorKind::ImageTooLarge, {}});
  }
  if (!rgba.matches_size()) {
    return std::unexpected(OcrError{OcrErrorKind::ImageEncoding, "the pixels do not match the image size"});
  }
  PreparedImage prepared{to_grey(rgba), std::nullopt};
  raise_contrast(prepared.image);
  // deskew_angle is set only when the page was actually rotated.
  if (const auto angle = estimate_skew(prepared.image); angle && std::abs(*angle) >= kMinCorrection) {
    prepared.image = rotate_about_center(prepared.image, *angle);
    prepared.deskew_angle = angle;
  }
  return prepared;
}

}  // namespace ocr
