#pragma once

// Still formats we read but never write: WebP (libwebp), GIF (giflib, the first image),
// TIFF (libtiff, the first directory) and BMP (stb_image). Each probe reads the size from
// the header alone; each decoder checks it against max_pixels before allocating pixels.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "runtime/image/image.hpp"

namespace image::detail {

// Refuses an empty size or one of more than max_pixels, naming the size.
std::expected<void, std::string> check_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels);

// Nothing when the bytes are not of the format; else the size or the header's fault.
std::optional<std::expected<ImageInfo, std::string>> probe_webp(std::span<const std::uint8_t> data);
std::optional<std::expected<ImageInfo, std::string>> probe_gif(std::span<const std::uint8_t> data);
std::optional<std::expected<ImageInfo, std::string>> probe_tiff(std::span<const std::uint8_t> data);
std::optional<std::expected<ImageInfo, std::string>> probe_bmp(std::span<const std::uint8_t> data);

std::expected<RgbaImage, std::string> decode_webp(std::span<const std::uint8_t> data, std::uint64_t max_pixels);
std::expected<RgbaImage, std::string> decode_gif(std::span<const std::uint8_t> data, std::uint64_t max_pixels);
std::expected<RgbaImage, std::string> decode_tiff(std::span<const std::uint8_t> data, std::uint64_t max_pixels);
std::expected<RgbaImage, std::string> decode_bmp(std::span<const std::uint8_t> data, std::uint64_t max_pixels);

}  // namespace image::detail
