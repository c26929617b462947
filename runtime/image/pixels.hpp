#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The two pictures held in memory that the camera, the code reader, text recognition and the
// PDF writer hand each other: colour as 8-bit RGBA and grey as one byte a pixel. Rows run top
// to bottom, packed without padding, so the stride is always width times the pixel's size.
// Neither enforces that the buffer matches the size: each reader asks matches_size() where it
// relies on it.
namespace image {

// 4 bytes a pixel: red, green, blue, alpha.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool matches_size() const { return pixels.size() == std::uint64_t{width} * height * 4; }

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// 1 byte a pixel, 0 black to 255 white.
struct GreyImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }

  friend bool operator==(const GreyImage&, const GreyImage&) = default;
};

}  // namespace image
