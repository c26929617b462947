#include "runtime/image/png_data.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

namespace image {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Whether the stream inflates to exactly the rows the header promises, each with a known filter.
bool rows_intact(std::span<const std::uint8_t> stream, std::size_t row_bytes, std::size_t rows) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  const std::size_t size = (row_bytes + 1) * rows;
  // Not zero-filled: every byte is written before it is read.
  const std::unique_ptr<std::uint8_t[]> rows_out(new std::uint8_t[size]);
  // Without a place for the actual size, anything but exactly `size` bytes is an error.
  if (libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(), rows_out.get(), size, nullptr) !=
      LIBDEFLATE_SUCCESS)
    return false;
  for (std::size_t row = 0; row < rows; ++row) {
    if (rows_out[row * (row_bytes + 1)] > 4) return false;
  }
  return true;
}

}  // namespace

std::optional<PngImageData> png_image_data(std::span<const std::uint8_t> file, std::uint64_t max_pixels) {
  if (file.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), file.begin()))
    return std::nullopt;
  PngImageData out;
  bool header = false;
  bool ended = false;
  std::size_t at = kSignature.size();
  while (!ended) {
    if (file.size() - at < 12) return std::nullopt;
    const std::uint32_t length = big_endian(&file[at]);
    if (length > 0x7FFFFFFFu || file.size() - at - 12 < length) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const std::span<const std::uint8_t> body = file.subspan(at + 8, length);
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && libdeflate_crc32(0, &file[at + 4], length + 4) != big_endian(&file[at + 8 + length])) {
      return std::nullopt;
    }
    at += 12 + std::size_t{length};
    if (!header && type != "IHDR") return std::nullopt;
    if (type == "IHDR") {
      if (header || length != 13) return std::nullopt;
      header = true;
      out.width = big_endian(&body[0]);
      out.height = big_endian(&body[4]);
      out.bit_depth = body[8];
      const std::uint8_t colour_type = body[9];
      // Compression and filter method 0 are the only ones there are; interlaced rows are
      // stored in an order readers of PDF do not know.
      if (body[10] != 0 || body[11] != 0 || body[12] != 0) return std::nullopt;
      const std::uint8_t depth = out.bit_depth;
      const bool small_depth = depth == 1 || depth == 2 || depth == 4 || depth == 8;
      if (colour_type == 0 && small_depth) {
        out.colour = PngColour::Grey;
      } else if (colour_type == 2 && depth == 8) {
        out.colour = PngColour::Rgb;
      } else if (colour_type == 3 && small_depth) {
        out.colour = PngColour::Palette;
      } else {
        return std::nullopt;  // alpha, or 16 bits a sample
      }
      if (out.width == 0 || out.height == 0 || out.width > 0x7FFFFFFFu || out.height > 0x7FFFFFFFu ||
          std::uint64_t{out.width} * out.height > max_pixels)
        return std::nullopt;
    } else if (type == "PLTE") {
      if (length == 0 || length % 3 != 0 || length / 3 > (1u << out.bit_depth) || !out.palette.empty() ||
          !out.data.empty())
        return std::nullopt;
      out.palette.assign(body.begin(), body.end());
    } else if (type == "tRNS") {
      return std::nullopt;  // a transparent colour needs the decoder
    } else if (type == "IDAT") {
      out.data.insert(out.data.end(), body.begin(), body.end());
    } else if (type == "IEND") {
      ended = true;
    } else if (critical) {
      return std::nullopt;  // a critical chunk unknown here could change what the pixels mean
    }
  }
  if (out.data.empty()) return std::nullopt;
  if (out.colour == PngColour::Palette) {
    if (out.palette.empty()) return std::nullopt;
  } else {
    out.palette.clear();  // a suggested palette of a grey or colour file means nothing here
  }
  const std::size_t samples = out.colour == PngColour::Rgb ? 3 : 1;
  const std::size_t row_bytes = (std::size_t{out.width} * samples * out.bit_depth + 7) / 8;
  if (!rows_intact(out.data, row_bytes, out.height)) return std::nullopt;
  return out;
}

}  // namespace image
