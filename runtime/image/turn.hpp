#pragma once

// Turning a picture by a small angle, as straightening a scanned page needs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace image {

// The same size, turned by `degrees` about the centre with bilinear sampling: `pixels` holds
// `channels` interleaved 8-bit samples a pixel, row after row, and what comes in from outside
// the picture is white (255 in every channel). Pixels that do not make up width x height give
// an empty result.
std::vector<std::uint8_t> turn_about_center(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height, std::size_t channels, double degrees);

}  // namespace image
