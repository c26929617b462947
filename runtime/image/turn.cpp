/*
 * Turns an interleaved 8-bit picture about its centre by inverse mapping. Each target pixel is
 * rotated back into the source, bilinearly sampled from its four neighbours, and left white when
 * the source point falls outside. The column-dependent terms are computed once, so the inner loop
 * needs only two additions per pixel to find its source point.
 */
#include "runtime/image/turn.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace image {

std::vector<std::uint8_t> turn_about_center(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height, std::size_t channels, double degrees) {
  const std::size_t row_size = std::size_t{width} * channels;
  // Zero channels is refused before the size check, because with zero channels any height matches
  // an empty buffer.
  if (channels == 0 || pixels.size() != row_size * height) return {};
  std::vector<std::uint8_t> out(pixels.size(), 255);
  // A picture with no pixels returns here, before any trigonometry, as an empty buffer.
  if (width == 0 || height == 0) return out;
  const double theta = degrees * std::numbers::pi / 180;
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  // The centre sits between pixel centres for even sizes: width 4 gives cx = 1.5.
  const double cx = (static_cast<double>(width) - 1) * 0.5;
  const double cy = (static_cast<double>(height) - 1) * 0.5;
  const double w = width;
  const double h = height;
  // The source column of each target pixel is the same sum of a row part and a column part.
  std::vector<double> dx_cos(width);
  std::vector<double> dx_sin(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    const double dx = static_cast<double>(x) - cx;
    dx_cos[x] = cx + dx * c;
    dx_sin[x] = dx * s;
  }
  const auto at = [&](std::uint32_t x, std::uint32_t y, std::size_t channel) {
    return static_cast<double>(pixels[std::size_t{y} * row_size + std::size_t{x} * channels + channel]);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    const double dy = static_cast<double>(y) - cy;
    const double dy_sin = dy * s;
    const double dy_cos = cy + dy * c;
    std::uint8_t* row = out.data() + std::size_t{y} * row_size;
    for (std::uint32_t x = 0; x < width; ++x) {
      // The inverse rotation: sx = cx + dx·c + dy·s and sy = cy + dy·c − dx·s. At 90° on a 3 x 3
      // picture, target (2, 1) has dx = 1 and dy = 0, so it reads source (1, 0).
      const double sx = dx_cos[x] + dy_sin;
      const double sy = dy_cos - dx_sin[x];
      // A source point in [w−1, w) is kept, and x1 below then repeats the last column instead of
      // reading past it.
      if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
      const auto x0 = std::min(static_cast<std::uint32_t>(sx), width - 1);
      const auto y0 = std::min(static_cast<std::uint32_t>(sy), height - 1);
      const std::uint32_t x1 = std::min(x0 + 1, width - 1);
      const std::uint32_t y1 = std::min(y0 + 1, height - 1);
      const double fx = sx - x0;
      const double fy = sy - y0;
      for (std::size_t ch = 0; ch < channels; ++ch) {
        const double value = (1 - fy) * ((1 - fx) * at(x0, y0, ch) + fx * at(x1, y0, ch)) +
                             fy * ((1 - fx) * at(x0, y1, ch) + fx * at(x1, y1, ch));
        // The four weights sum to 1, so rounding and clamping only guard the 0..255 range against
        // float error.
        row[std::size_t{x} * channels + ch] = static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
      }
    }
  }
  return out;
}

}  // namespace image
