// Header probes and decoders of every still format we read. A decoded picture has the size
// its header announced (limits are checked on that size before decoding), lies within the
// pixel limit, and holds exactly width * height * 4 bytes. Each decoder is also called on its
// own, so its own checks hold without the probe in front of it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/check.hpp"
#include "runtime/image/formats.hpp"
#include "runtime/image/image.hpp"

namespace {

// Small enough that a fuzzing run is not spent filling large buffers.
constexpr std::uint64_t kMaxPixels = 1 << 18;

void check_image(const std::expected<image::RgbaImage, std::string>& decoded, std::uint64_t max_pixels) {
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().empty());
    return;
  }
  FUZZ_CHECK(decoded->width > 0 && decoded->height > 0);
  FUZZ_CHECK(std::uint64_t{decoded->width} * decoded->height <= max_pixels);
  FUZZ_CHECK(decoded->pixels.size() == std::size_t{decoded->width} * decoded->height * 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto info = image::probe(bytes);
  if (info) FUZZ_CHECK(info->width > 0 && info->height > 0);

  const auto decoded = image::decode(bytes, kMaxPixels);
  check_image(decoded, kMaxPixels);
  if (decoded) {
    FUZZ_CHECK(info.has_value());
    FUZZ_CHECK(decoded->width == info->width && decoded->height == info->height);
  }

  if (info && info->format == image::Format::Jpeg) {
    const std::uint32_t min = size > 0 ? data[size - 1] : 1;
    const auto scaled = image::decode_jpeg_scaled(bytes, min, min, kMaxPixels);
    check_image(scaled, kMaxPixels);
    if (scaled) FUZZ_CHECK(scaled->width <= info->width && scaled->height <= info->height);
  }

  check_image(image::decode_jpeg(bytes, kMaxPixels), kMaxPixels);
  check_image(image::decode_png(bytes, kMaxPixels), kMaxPixels);
  check_image(image::detail::decode_webp(bytes, kMaxPixels), kMaxPixels);
  check_image(image::detail::decode_gif(bytes, kMaxPixels), kMaxPixels);
  check_image(image::detail::decode_tiff(bytes, kMaxPixels), kMaxPixels);
  check_image(image::detail::decode_bmp(bytes, kMaxPixels), kMaxPixels);
  return 0;
}
