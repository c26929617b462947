#pragma once

// JPEG fixtures shared by the codec tests and their users.

#include <cstdint>
#include <vector>

namespace image::testing {

// Rewrites the size in a baseline JPEG's SOF0 segment. The entropy data is then far too
// short for the claimed size, which TurboJPEG decodes with a warning as grey: only a check
// of the header can refuse such a file.
inline std::vector<std::uint8_t> with_jpeg_size(std::vector<std::uint8_t> jpeg, std::uint16_t w, std::uint16_t h) {
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(h);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(w);
      break;
    }
  }
  return jpeg;
}

}  // namespace image::testing
