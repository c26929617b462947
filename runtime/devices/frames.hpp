#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "runtime/devices/devices.hpp"

// Turns the frames a SANE device sends for one page into 8-bit grey or RGB rows.
namespace runtime::devices {

// One frame as read: the parameters sane_get_parameters gave after sane_start, and its
// rows of `bytes_per_line` bytes each. With lines == -1 (a hand scanner) the rows are
// however many arrived before the end of the frame.
struct RawFrame {
  SANE_Parameters parameters{};
  std::vector<std::uint8_t> data;
};

using Page = PagePixels;

// One grey or RGB frame, or three single-colour frames (red, green, blue, in any order).
// Samples of 1 bit are spread to 0 or 255 (in a grey frame a set bit is black), 16-bit
// samples (in the host's byte order) keep their high byte. Padding at the end of rows is
// dropped, and so is a last row that did not arrive whole.
std::expected<Page, std::string> assemble_page(std::span<const RawFrame> frames);

}  // namespace runtime::devices
