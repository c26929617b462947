/*
 * Builds one 8-bit Page from the frames a SANE device sent for a page. assemble_page sends a lone
 * grey or RGB frame to single_frame_page, or a set of single-colour frames to three_frame_page.
 * Each of these sizes the page with checked_rows, which checks depth and row length and counts
 * whole rows. It then fills the page through copy_rows, which hands each row to row_to_8bit to
 * write it at a channel offset and stride.
 */
#include "runtime/devices/frames.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "runtime/devices/devices.hpp"

namespace runtime::devices {
namespace {

// An RGB frame interleaves three samples per pixel, while grey and each single-colour frame carry
// one.
unsigned channels_of(SANE_Frame format) { return format == SANE_FRAME_RGB ? 3 : 1; }

bool single_colour(SANE_Frame format) {
  return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

// Writes `count` samples of the row as 8-bit values, `step` bytes apart.
void row_to_8bit(const std::uint8_t* row, std::size_t count, int depth, bool set_bit_is_black, std::uint8_t* out,
                 std::size_t step) {
  for (std::size_t i = 0; i < count; ++i, out += step) {
    if (depth == 8) {
      *out = row[i];
    } else if (depth == 16) {
      std::uint16_t sample = 0;
      std::memcpy(&sample, row + 2 * i, sizeof sample);
      *out = static_cast<std::uint8_t>(sample >> 8);
    } else {
      // 1-bit samples are packed most significant bit first, eight to a byte, so sample 9 is bit 6
      // of byte 1.
      const bool set = (row[i / 8] >> (7 - i % 8)) & 1;
      *out = set != set_bit_is_black ? 255 : 0;
    }
  }
}

// Whole rows the frame holds, after checking that its parameters describe rows we can read.
std::expected<std::uint32_t, std::string> checked_rows(const RawFrame& frame) {
  const SANE_Parameters& p = frame.parameters;
  if (p.depth != 1 && p.depth != 8 && p.depth != 16) {
    return std::unexpected("the scanner sent samples of " + std::to_string(p.depth) + " bits, which are not supported");
  }
  if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0) return std::unexpected(std::string("the scanner sent an empty page"));
  // These are the bits a row's samples need, counted in 64 bits so large widths cannot wrap: 100
  // RGB pixels at 8 bits need 2400 bits, so bytes_per_line must be at least 300.
  const std::uint64_t row_bits = std::uint64_t{static_cast<std::uint32_t>(p.pixels_per_line)} * channels_of(p.format) *
                                 static_cast<std::uint32_t>(p.depth);
  if (std::uint64_t{static_cast<std::uint32_t>(p.bytes_per_line)} * 8 < row_bits) {
    return std::unexpected(std::string("the scanner sent rows shorter than their pixels"));
  }
  // Integer division drops a last row that arrived only in part: 950 bytes at 300 a row give 3
  // rows. With lines == -1, the count of rows that arrived stands.
  std::uint64_t rows = frame.data.size() / static_cast<std::uint32_t>(p.bytes_per_line);
  if (p.lines >= 0) rows = std::min<std::uint64_t>(rows, static_cast<std::uint32_t>(p.lines));
  if (rows == 0) return std::unexpected(std::string("the scanner sent an empty page"));
  if (rows * static_cast<std::uint32_t>(p.pixels_per_line) > max_page_pixels) {
    return std::unexpected("the scanned page is larger than " + std::to_string(max_page_pixels) + " pixels");
  }
  return static_cast<std::uint32_t>(rows);
}

// Copies `height` rows of the frame into the page, where the frame's samples start at
// channel `first` of each pixel.
void copy_rows(const RawFrame& frame, std::uint32_t height, Page& page, unsigned first) {
  const SANE_Parameters& p = frame.parameters;
  const unsigned page_channels = page.color ? 3 : 1;
  const unsigned frame_channels = channels_of(p.format);
  const bool set_bit_is_black = p.format == SANE_FRAME_GRAY;
  const std::size_t samples = std::size_t{page.width} * frame_channels;
  // Frame and page channels differ only when a single-colour frame fills one channel of an RGB
  // page, so each sample goes every third byte from `first`. Otherwise samples are written one
  // after another, including an RGB row's three per pixel.
  const std::size_t step = frame_channels == page_channels ? 1 : page_channels;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = frame.data.data() + std::size_t{y} * static_cast<std::uint32_t>(p.bytes_per_line);
    // Page rows have no padding, so row y starts at y * width * channels, while frame rows start
    // at y * bytes_per_line and skip the frame's padding.
    std::uint8_t* out = page.pixels.data() + std::size_t{y} * page.width * page_channels + first;
    row_to_8bit(row, samples, p.depth, set_bit_is_black, out, step);
  }
}

std::expected<Page, std::string> single_frame_page(const RawFrame& frame) {
  auto rows = checked_rows(frame);
  if (!rows) return std::unexpected(rows.error());
  Page page;
  page.width = static_cast<std::uint32_t>(frame.parameters.pixels_per_line);
  page.height = *rows;
  page.color = frame.parameters.format == SANE_FRAME_RGB;
  page.pixels.resize(std::size_t{page.width} * page.height * (page.color ? 3 : 1));
  copy_rows(frame, page.height, page, 0);
  return page;
}

std::expected<Page, std::string> three_frame_page(std::span<const RawFrame> frames) {
  std::array<const RawFrame*, 3> by_channel{};
  for (const RawFrame& frame : frames) {
    if (!single_colour(frame.parameters.format)) {
      return std::unexpected(std::string("the scanner mixed colour and whole-page frames"));
    }
    // SANE numbers red, green and blue one after another, so this gives slots 0, 1 and 2; a
    // repeated colour overwrites its slot and leaves another one empty.
    by_channel[frame.parameters.format - SANE_FRAME_RED] = &frame;
  }
  // Both tests are needed: more than three frames can still fill every slot, and three frames with
  // a repeated colour leave one slot empty.
  if (frames.size() != 3 || std::ranges::count(by_channel, nullptr) != 0) {
    return std::unexpected(std::string("the scanner did not send all three colours of the page"));
  }
  Page page;
  page.color = true;
  page.width = static_cast<std::uint32_t>(frames.front().parameters.pixels_per_line);
  std::optional<std::uint32_t> height;
  for (const RawFrame* frame : by_channel) {
    auto rows = checked_rows(*frame);
    if (!rows) return std::unexpected(rows.error());
    if (static_cast<std::uint32_t>(frame->parameters.pixels_per_line) != page.width) {
      return std::unexpected(std::string("the scanner sent colour frames of different widths"));
    }
    // The shortest frame sets the height, so every channel has data for every page row: heights of
    // 3300, 3298 and 3300 give 3298.
    height = std::min(height.value_or(*rows), *rows);
  }
  page.height = *height;
  page.pixels.resize(std::size_t{page.width} * page.height * 3);
  for (unsigned channel = 0; channel < 3; ++channel) copy_rows(*by_channel[channel], page.height, page, channel);
  return page;
}

}  // namespace

std::expected<Page, std::string> assemble_page(std::span<const RawFrame> frames) {
  if (frames.empty()) return std::unexpected(std::string("the scanner sent no page"));
  const SANE_Frame first = frames.front().parameters.format;
  // A grey or RGB page comes in one frame, so any frame after it is refused rather than ignored.
  if (first == SANE_FRAME_GRAY || first == SANE_FRAME_RGB) {
    if (frames.size() != 1) return std::unexpected(std::string("the scanner sent more than one frame for a page"));
    return single_frame_page(frames.front());
  }
  if (single_colour(first)) return three_frame_page(frames);
  return std::unexpected("the scanner sent frames of an unknown kind (" + std::to_string(first) + ")");
}

}  // namespace runtime::devices
