/*
 * Loads an image file for scanning in stages. read_bounded reads at most a byte limit and turns
 * read errors into the words the scanner shows. load_scan_image then probes the header and refuses
 * empty or oversized pictures before decoding, converts to grey and can shrink the result with
 * fit_luma. scan_still_file tries the box-fitted grey image first and falls back to full
 * resolution. read_codes_in_file always decodes at full size, and live_frame_luma prefers decoding
 * the camera's JPEG straight to grey.
 */
#include "apps/camera/src/codes/scan_image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "runtime/image/file_io.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

std::unexpected<std::string> failed(std::string why) { return std::unexpected(std::move(why)); }

// The file's bytes, or why not, in the words the scanner shows.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const std::filesystem::path& path,
                                                                   std::uint64_t limit) {
  // The TooLarge message names 64 MiB, matching the kMaxScanFileBytes limit load_scan_image passes
  // here.
  auto bytes = image::read_file(path, limit);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case image::ReadFileError::Kind::Io: return std::unexpected(bytes.error().reason);
    case image::ReadFileError::Kind::Folder:
    case image::ReadFileError::Kind::NotRegular: return std::unexpected(std::string("not a regular file"));
    case image::ReadFileError::Kind::TooLarge: break;
  }
  return std::unexpected(std::string("larger than 64 MiB"));
}

// The size that fits the box with the picture's aspect ratio, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> fitted(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  // For example, 4000 × 3000 in a 1024 box gives 1024 × (3000·1024 + 2000) / 4000 = 768. Adding
  // half the divisor rounds to nearest, and the max keeps a very thin strip at least 1 px thick.
  if (width <= box && height <= box) return {width, height};
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  if (w >= h) return {box, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (h * box + w / 2) / w))};
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (w * box + h / 2) / h)), box};
}

}  // namespace

image::GreyImage fit_luma(const image::GreyImage& luma, std::uint32_t box) {
  const auto [new_width, new_height] = fitted(luma.width, luma.height, box);
  // A box of 0 returns the image unchanged, even though fitted has already produced a size for it.
  if (box == 0 || (new_width == luma.width && new_height == luma.height)) return luma;
  // A buffer shorter than width × height returns an empty image rather than reading past its end.
  if (luma.pixels.size() < std::uint64_t{luma.width} * luma.height) return {};

  // Each output pixel is the average of the source area it covers, in 8.8 fixed point per
  // axis: the code's modules blur evenly instead of aliasing as nearest-neighbour would.
  struct Span {
    std::uint32_t first = 0;
    std::vector<std::uint32_t> weights;  // sum to 256
  };
  // Output pixel i covers the source interval [i·scale, (i+1)·scale). Each source pixel gets its
  // overlap share of 256. For example, 3 → 2 gives the weights {171, 85} and {85, 171}.
  const auto spans = [](std::uint32_t from, std::uint32_t to) {
    std::vector<Span> result(to);
    const double scale = static_cast<double>(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
      const double a = i * scale;
      // The clamp keeps floating-point error from pushing the last interval past the source.
      const double b = std::min<double>((i + 1) * scale, from);
      Span& span = result[i];
      span.first = static_cast<std::uint32_t>(a);
      std::uint32_t total = 0;
      for (std::uint32_t j = span.first; j < from && j < b; ++j) {
        const double cover = std::min<double>(b, j + 1.0) - std::max<double>(a, j);
        span.weights.push_back(static_cast<std::uint32_t>(cover / (b - a) * 256.0 + 0.5));
        total += span.weights.back();
      }
      // Rounding may miss by a unit; the largest weight absorbs it so flat stays flat.
      auto& largest = *std::max_element(span.weights.begin(), span.weights.end());
      // The sum runs in signed arithmetic so that a total of 257 can still be taken back off the
      // largest weight.
      largest = static_cast<std::uint32_t>(static_cast<std::int64_t>(largest) + 256 - total);
    }
    return result;
  };
  const std::vector<Span> across = spans(luma.width, new_width);
  const std::vector<Span> down = spans(luma.height, new_height);

  // The horizontal pass runs first over every source row. It stores 16-bit sums, at most 255 ×
  // 256.
  std::vector<std::uint16_t> rows(std::size_t{new_width} * luma.height);
  for (std::uint32_t y = 0; y < luma.height; ++y) {
    const std::uint8_t* in = luma.pixels.data() + std::size_t{y} * luma.width;
    std::uint16_t* out = rows.data() + std::size_t{y} * new_width;
    for (std::uint32_t x = 0; x < new_width; ++x) {
      std::uint32_t acc = 0;
      const std::uint8_t* p = in + across[x].first;
      // The reads stay inside the row, because the weights only cover source indices below from.
      for (std::uint32_t w : across[x].weights) acc += w * *p++;
      out[x] = static_cast<std::uint16_t>(acc);  // at most 255 * 256
    }
  }
  image::GreyImage result{std::vector<std::uint8_t>(std::size_t{new_width} * new_height), new_width, new_height};
  // The vertical pass sums at most 255 × 256 × 256, which fits 32 bits. Shifting by 16 then
  // removes both 8.8 scales.
  std::vector<std::uint32_t> acc(new_width);
  for (std::uint32_t y = 0; y < new_height; ++y) {
    std::fill(acc.begin(), acc.end(), 0u);
    const std::uint16_t* in = rows.data() + std::size_t{down[y].first} * new_width;
    for (std::uint32_t w : down[y].weights) {
      for (std::uint32_t x = 0; x < new_width; ++x) acc[x] += w * in[x];
      in += new_width;
    }
    std::uint8_t* out = result.pixels.data() + std::size_t{y} * new_width;
    // Adding 2^15 rounds to the nearest value instead of truncating.
    for (std::uint32_t x = 0; x < new_width; ++x) out[x] = static_cast<std::uint8_t>((acc[x] + (1u << 15)) >> 16);
  }
  return result;
}

std::expected<ScanImage, std::string> load_scan_image(const std::filesystem::path& path, std::uint32_t box) {
  auto bytes = read_bounded(path, kMaxScanFileBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Only the header is read here, so the size checks below run before any pixel is decoded.
  const auto info = image::probe(*bytes);
  if (!info) return failed("not a readable image: " + info.error());
  if (info->width == 0 || info->height == 0) return failed("the image has no pixels");
  // The product is taken in 64 bits so it cannot wrap. For example, 8192 × 4096 (2^25) passes,
  // while 8192 × 4097 is refused.
  if (std::uint64_t{info->width} * info->height > kMaxScanPixels) {
    return failed("the image is " + std::to_string(info->width) + " x " + std::to_string(info->height) +
                  " pixels; at most 33,554,432 are read");
  }
  auto decoded = image::decode(*bytes, kMaxScanPixels);
  // The encoded bytes are released before the grey conversion, which lowers peak memory.
  bytes->clear();
  bytes->shrink_to_fit();  // the encoded copy is not needed beside the pixels
  if (!decoded) return failed("the image could not be decoded: " + decoded.error());
  image::GreyImage luma;
  frame_to_luma(*decoded, luma);
  ScanImage scan{std::move(luma), decoded->width, decoded->height};
  // The source size is already copied into scan above, so the colour pixels can be dropped here.
  decoded->pixels = {};
  if (box != 0) scan.grey = fit_luma(scan.grey, box);
  return scan;
}

std::expected<StillScan, std::string> scan_still_file(const std::filesystem::path& path) {
  // The picture is decoded once at full size, so both tries below share that one decode.
  auto full = load_scan_image(path, 0);
  if (!full) return std::unexpected(std::move(full.error()));
  image::GreyImage fitted = fit_luma(full->grey, kScanImageBox);
  // The width and height returned are the fitted image's, which the hit's corners refer to.
  if (auto hit = decode_still(fitted)) return StillScan{std::move(hit), fitted.width, fitted.height};
  // When fitting changed nothing, a second try at full size would repeat the same scan.
  if (fitted.width == full->grey.width && fitted.height == full->grey.height)
    return StillScan{std::nullopt, fitted.width, fitted.height};
  // The fitted buffer is freed before the full-resolution decode.
  fitted = {};
  return StillScan{decode_still(full->grey), full->grey.width, full->grey.height};
}

std::expected<std::vector<DecodedCode>, std::string> read_codes_in_file(const std::filesystem::path& path) {
  auto loaded = load_scan_image(path, 0);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // The image is decoded at full resolution so the corners are in the file's own pixels.
  return decode_luma(loaded->grey);
}

void live_frame_luma(const Frame& frame, image::GreyImage& out) {
  // A mirrored frame's JPEG is not what it shows.
  if (frame.jpeg && !frame.mirrored) {
    // Maximum target dimensions mean no downscaling, with the pixel count capped by
    // kMaxCapturePixels. On failure the frame's pixels are converted instead.
    constexpr auto kWhole = std::numeric_limits<std::uint32_t>::max();
    if (image::decode_jpeg_grey_scaled(*frame.jpeg, kWhole, kWhole, out, kMaxCapturePixels)) return;
  }
  frame_to_luma(frame, out);
}

}  // namespace camera
