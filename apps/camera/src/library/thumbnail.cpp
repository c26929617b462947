/*
 * Builds small RGBA thumbnails from encoded JPEG or PNG bytes, from a file, or from a portable
 * media id. Each route bounds the input size first. thumbnail_from_bytes then reads only the
 * header to refuse oversized pictures, fits the picture into the box with thumbnail_size, decodes
 * it, and finishes with resize_rgba. resize_rgba works in two passes, rows then columns, each
 * driven by fixed-point weights from axis_taps. Every failure comes back as nullopt or an empty
 * vector.
 */
#include "apps/camera/src/library/thumbnail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "apps/camera/src/library/portable.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Weights are 14-bit fixed point, so kWeightOne = 16384 stands for 1.0.
constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// The source pixels that make up one output pixel along one axis.
struct Taps {
  std::uint32_t first = 0;
  std::vector<std::int32_t> weights;  // sum to kWeightOne
};

// Both counts must be nonzero, since the code divides by `to` and uses `from - 1`; resize_rgba
// checks this before calling. When shrinking, each output pixel averages the source pixels it
// covers, weighted by overlap. For example, from=3 and to=2 give scale 1.5; output 0 covers source
// 0 fully and half of source 1, so the weights are 10923 and 5461, which sum to 16384. When
// enlarging, each output pixel blends its two nearest source pixels linearly.
std::vector<Taps> axis_taps(std::uint32_t from, std::uint32_t to) {
  std::vector<Taps> taps(to);
  const double scale = static_cast<double>(from) / to;
  std::vector<double> raw;
  for (std::uint32_t i = 0; i < to; ++i) {
    raw.clear();
    std::uint32_t first = 0;
    if (to <= from) {
      // Area average: each source pixel counts by how much of it the output
      // pixel covers.
      const double a = i * scale;
      const double b = std::min<double>((i + 1) * scale, from);
      first = static_cast<std::uint32_t>(a);
      // `j < b` leaves out a source pixel the span does not reach, and `j < from` guards against
      // the floating-point end running past the last pixel.
      for (std::uint32_t j = first; j < from && j < b; ++j) {
        raw.push_back(std::min<double>(b, j + 1.0) - std::max<double>(a, j));
      }
    } else {
      // The centre is clamped at the edges. For example, with from=2 and to=4, output 0 maps to
      // -0.25, which becomes 0 with weights 1 and 0; output 3 maps to 1.25, which becomes 1 with a
      // single weight.
      const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
      first = static_cast<std::uint32_t>(centre);
      const double t = centre - first;
      raw.push_back(1.0 - t);
      if (first + 1 < from) raw.push_back(t);
    }
    double sum = 0;
    for (double w : raw) sum += w;
    Taps& tap = taps[i];
    tap.first = first;
    std::int32_t total = 0;
    for (double w : raw) {
      tap.weights.push_back(static_cast<std::int32_t>(std::lround(w / sum * kWeightOne)));
      total += tap.weights.back();
    }
    // Rounding may miss by a unit or two; the largest weight absorbs it, so a
    // flat picture stays exactly flat.
    *std::max_element(tap.weights.begin(), tap.weights.end()) += kWeightOne - total;
  }
  return taps;
}

// The type and size are checked before the file is opened, so a huge or special file is refused
// without any of it being read.
std::optional<Bytes> read_limited(const std::filesystem::path& path, std::uint64_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  // One byte more than allowed tells a file that grew since it was measured.
  Bytes bytes(static_cast<std::size_t>(size) + 1);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (std::ferror(file.get()) || got > limit) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

}  // namespace

// The aspect ratios are compared by cross-multiplying in 64 bits, which avoids division and
// overflow. The shorter side is rounded to the nearest value and kept at 1 or more. For example,
// 4000x3000 in a 160x160 box gives 160x120. A zero in any input returns {0, 0}.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                             std::uint32_t box_height) {
  if (width == 0 || height == 0 || box_width == 0 || box_height == 0) return {};
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  if (w * box_height >= h * box_width) {
    // The width fills the box.
    const std::uint64_t fitted = (h * box_width + w / 2) / w;
    return {box_width, static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fitted, 1, box_height))};
  }
  const std::uint64_t fitted = (w * box_height + h / 2) / h;
  return {static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fitted, 1, box_width)), box_height};
}

std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t new_width, std::uint32_t new_height) {
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0) return {};
  // The 64-bit product keeps a huge width times height from wrapping around and matching a short
  // buffer.
  if (rgba.size() != std::uint64_t{width} * height * 4) return {};
  if (width == new_width && height == new_height) return Bytes(rgba.begin(), rgba.end());

  // Rows first, into 8.8 fixed point, then columns.
  const std::vector<Taps> across = axis_taps(width, new_width);
  std::vector<std::uint16_t> rows(std::size_t{new_width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rgba.data() + std::size_t{y} * width * 4;
    std::uint16_t* out = rows.data() + std::size_t{y} * new_width * 4;
    for (std::uint32_t x = 0; x < new_width; ++x) {
      const Taps& tap = across[x];
      std::int32_t acc[4] = {0, 0, 0, 0};
      const std::uint8_t* p = in + std::size_t{tap.first} * 4;
      for (std::int32_t w : tap.weights) {
        for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
        p += 4;
      }
      for (int c = 0; c < 4; ++c) {
        // Each sum is at most 255 * 16384, which fits in int32. Shifting right by 6 with rounding
        // leaves 8.8 fixed point, at most 65280, which fits in uint16.
        out[x * 4 + static_cast<std::uint32_t>(c)] = static_cast<std::uint16_t>((acc[c] + (1 << 5)) >> 6);
      }
    }
  }

  const std::vector<Taps> down = axis_taps(height, new_height);
  const std::size_t row_len = std::size_t{new_width} * 4;
  Bytes result(row_len * new_height);
  std::vector<std::uint32_t> acc(row_len);
  for (std::uint32_t y = 0; y < new_height; ++y) {
    const Taps& tap = down[y];
    std::fill(acc.begin(), acc.end(), 0u);
    const std::uint16_t* in = rows.data() + std::size_t{tap.first} * row_len;
    for (std::int32_t w : tap.weights) {
      const auto weight = static_cast<std::uint32_t>(w);
      // The weights sum to kWeightOne, so each sum stays at or below 65280 * 16384 and fits in
      // uint32.
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += weight * in[i];
      in += row_len;
    }
    std::uint8_t* out = result.data() + y * row_len;
    constexpr std::uint32_t half = 1u << (kWeightBits + 8 - 1);
    for (std::size_t i = 0; i < row_len; ++i) {
      // Shifting right by 22 removes both the weight scale and the 8.8 scale, `half` rounds to
      // nearest, and the result is capped at 255.
      out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>((acc[i] + half) >> (kWeightBits + 8), 255));
    }
  }
  return result;
}

std::optional<Frame> thumbnail_from_bytes(std::span<const std::uint8_t> encoded, std::uint32_t box_width,
                                          std::uint32_t box_height) {
  if (encoded.empty() || encoded.size() > kMaxThumbnailSourceBytes) return std::nullopt;
  // The header decides before any pixel is decoded.
  const auto info = image::probe(encoded);
  if (!info || info->width == 0 || info->height == 0 ||
      std::uint64_t{info->width} * info->height > kMaxThumbnailSourcePixels) {
    return std::nullopt;
  }
  const ThumbnailSize size = thumbnail_size(info->width, info->height, box_width, box_height);
  // A zero width here can only come from a zero box dimension, because the probe already refused
  // zero-sized pictures.
  if (size.width == 0) return std::nullopt;

  // The JPEG decoder is asked for roughly the target size, so it can decode less. PNG is decoded
  // in full. In both cases resize_rgba produces the exact size.
  auto decoded = info->format == image::Format::Jpeg
                     ? image::decode_jpeg_scaled(encoded, size.width, size.height, kMaxThumbnailSourcePixels)
                     : image::decode_png(encoded, kMaxThumbnailSourcePixels);
  if (!decoded) return std::nullopt;
  Frame frame;
  frame.pixels = resize_rgba(decoded->pixels, decoded->width, decoded->height, size.width, size.height);
  // An empty result means the decoded buffer did not match its stated dimensions.
  if (frame.pixels.empty()) return std::nullopt;
  frame.width = size.width;
  frame.height = size.height;
  return frame;
}

std::optional<Frame> thumbnail_from_file(const std::filesystem::path& path, std::uint32_t box_width,
                                         std::uint32_t box_height) {
  auto bytes = read_limited(path, kMaxThumbnailSourceBytes);
  if (!bytes) return std::nullopt;
  return thumbnail_from_bytes(*bytes, box_width, box_height);
}

std::optional<Frame> thumbnail_from_media(const blobs::Store& store, std::string_view media_id, std::uint32_t box_width,
                                          std::uint32_t box_height) {
  // load_portable returns only bytes that match the id's hash.
  auto bytes = load_portable(store, media_id);
  if (!bytes) return std::nullopt;
  return thumbnail_from_bytes(*bytes, box_width, box_height);
}

}  // namespace camera
