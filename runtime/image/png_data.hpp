#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/image/image.hpp"

// A PNG's compressed pixels as they are, for a reader that undoes PNG's row filters itself:
// a PDF reader does, given /DecodeParms << /Predictor 15 ... >>, so such a page needs no
// decoding and no compressing on the way in.
namespace image {

enum class PngColour : std::uint8_t { Grey, Rgb, Palette };

struct PngImageData {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
  PngColour colour = PngColour::Rgb;
  std::vector<std::uint8_t> palette;  // the PLTE entries, three bytes each; only for Palette
  std::vector<std::uint8_t> data;     // the IDAT chunks joined: one zlib stream of filtered rows
};

// The image data of a PNG that can be shown without decoding: not interlaced, no alpha and
// no transparent colour, grey or palette of up to 8 bits or RGB of 8. Every critical chunk's
// checksum, the whole zlib stream (its size and checksum) and each row's filter are checked,
// so that a damaged file is never passed on. Nothing when the file is damaged, is none of
// these kinds or has more than max_pixels: it is then for the decoder to read or refuse.
std::optional<PngImageData> png_image_data(std::span<const std::uint8_t> file,
                                           std::uint64_t max_pixels = default_max_pixels);

}  // namespace image
