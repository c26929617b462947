/*
 * Tests png_image_data on PNGs whose rows, chunks and zlib stream the test controls. Plain grey,
 * RGB and palette files must come back with their size, depth and palette, and with a stream that
 * inflates to one filter byte before each row. Kinds that need a real decode must be refused here,
 * yet decode_png must still read them. Damaged files are rebuilt from a sound one with a single
 * fault each and every other checksum kept right, so each refusal traces back to that one fault.
 */
#include "runtime/image/png_data.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <array>
#include <string>

#include "runtime/image/test_support/png.hpp"

namespace image {
namespace {

using testing::RawPng;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // i * 37 + i / 7, truncated to a byte, so neighbouring bytes differ.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  return bytes;
}

// A 13 x 5 picture of the kind, its rows filled with a pattern.
RawPng raw(std::uint8_t colour_type, std::uint8_t bit_depth) {
  RawPng png;
  png.width = 13;
  png.height = 5;
  png.colour_type = colour_type;
  png.bit_depth = bit_depth;
  // Samples per pixel for each PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA
  // 4; the zeros at 1 and 5 fill places that name no colour type.
  const int channels = std::array{1, 0, 3, 1, 2, 0, 4}[colour_type];
  // Row bytes round up to whole bytes and are multiplied by 5 rows: 1-bit grey gives (13 + 7) / 8
  // = 2 bytes a row, and 8-bit RGB gives 39.
  png.rows = pattern((13u * channels * bit_depth + 7) / 8 * 5);
  // Three bytes for each of the 2^depth indices, so at 4 bits this is 48 bytes, 16 entries, which
  // is the most png_image_data accepts for that depth.
  if (colour_type == 3) png.palette = pattern(3u << bit_depth);  // every index has an entry
  return png;
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> body) {
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  // The CRC covers the type and body, starting at start, but not the length written before them.
  put32(libdeflate_crc32(0, &out[start], out.size() - start));
}

// The file's signature and header with the given zlib stream as its only IDAT chunk, each
// chunk's checksum right: only the stream itself can be wrong.
std::vector<std::uint8_t> with_stream(const std::vector<std::uint8_t>& png, std::span<const std::uint8_t> stream) {
  // 8 signature bytes, plus the IHDR chunk's 4 length, 4 type, 13 body and 4 CRC bytes.
  std::vector<std::uint8_t> out(png.begin(), png.begin() + 8 + 25);  // signature and IHDR
  put_chunk(out, "IDAT", stream);
  put_chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> zlib(std::span<const std::uint8_t> data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  // Sized by libdeflate's bound, then cut down to what the compressor actually wrote.
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, data.size()));
  out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

TEST(PngImageData, PlainKindsComeAsTheyAre) {
  struct Case {
    const char* name;
    std::uint8_t colour_type, bit_depth;
    PngColour colour;
  };
  for (const Case& c : {Case{"RGB", 2, 8, PngColour::Rgb}, Case{"grey", 0, 8, PngColour::Grey},
                        Case{"black and white", 0, 1, PngColour::Grey}, Case{"palette", 3, 4, PngColour::Palette}}) {
    SCOPED_TRACE(c.name);
    const RawPng source = raw(c.colour_type, c.bit_depth);
    const auto png = png_image_data(testing::encode_raw_png(source));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 13u);
    EXPECT_EQ(png->height, 5u);
    EXPECT_EQ(png->bit_depth, c.bit_depth);
    EXPECT_EQ(png->colour, c.colour);
    EXPECT_EQ(png->palette, source.palette);
    // The stream holds the rows, each after its filter byte.
    std::vector<std::uint8_t> rows(source.rows.size() + 5);
    std::size_t size = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    EXPECT_EQ(libdeflate_zlib_decompress(d, png->data.data(), png->data.size(), rows.data(), rows.size(), &size),
              LIBDEFLATE_SUCCESS);
    libdeflate_free_decompressor(d);
    // Passing &size lets the stream inflate to less than the buffer, so this check is what proves
    // it holds exactly the rows and their filter bytes.
    EXPECT_EQ(size, rows.size());
  }
}

TEST(PngImageData, KindsThatNeedTheDecoderAreLeftToIt) {
  RawPng interlaced = raw(2, 8);
  interlaced.interlaced = true;
  RawPng transparent = raw(3, 8);
  transparent.transparent_colour = true;
  const std::pair<const char*, RawPng> cases[] = {
      {"RGBA", raw(6, 8)},
      {"grey and alpha", raw(4, 8)},
      {"16-bit RGB", raw(2, 16)},
      {"interlaced", interlaced},
      {"palette with a transparent entry", transparent},
  };
  for (const auto& [name, source] : cases) {
    SCOPED_TRACE(name);
    const auto file = testing::encode_raw_png(source);
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(png_image_data(file));
    // These refusals concern what can be shown without decoding, not a broken file.
    EXPECT_TRUE(decode_png(file)) << "the decoder reads it";
  }
}

TEST(PngImageData, ADamagedFileIsNeverPassedOn) {
  const RawPng source = raw(2, 8);
  const auto good = testing::encode_raw_png(source);
  ASSERT_TRUE(png_image_data(good));
  // 13 RGB pixels of 3 bytes each.
  const std::size_t row = 13 * 3;
  std::vector<std::uint8_t> filtered;  // filter byte 0 before each row
  for (std::size_t y = 0; y < 5; ++y) {
    filtered.push_back(0);
    filtered.insert(filtered.end(), source.rows.begin() + static_cast<std::ptrdiff_t>(y * row),
                    source.rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  ASSERT_TRUE(png_image_data(with_stream(good, zlib(filtered)))) << "the rebuilt file itself is sound";

  auto unknown_filter = filtered;
  // Index 2 * (row + 1) is the third row's filter byte, and 7 is above the largest filter type, 4.
  unknown_filter[2 * (row + 1)] = 7;
  // 199 bytes where the header promises 5 * 40 = 200.
  const std::vector<std::uint8_t> short_rows(filtered.begin(), filtered.end() - 1);
  auto bad_checksum = zlib(filtered);
  bad_checksum.back() ^= 1;  // the stream's Adler-32
  auto bad_crc = good;
  bad_crc[8 + 25 + 10] ^= 1;  // a byte of the IDAT chunk, its CRC left as it was
  // The last 12 bytes are the empty IEND chunk: its length, type and CRC.
  const std::vector<std::uint8_t> cut(good.begin(), good.end() - 12);  // no IEND
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"a row with an unknown filter", with_stream(good, zlib(unknown_filter))},
      {"one byte short", with_stream(good, zlib(short_rows))},
      {"a stream whose checksum is wrong", with_stream(good, bad_checksum)},
      {"a chunk whose CRC is wrong", bad_crc},
      {"cut before its end", cut},
      {"not a PNG", std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}},
  };
  for (const auto& [name, file] : cases) EXPECT_FALSE(png_image_data(file)) << name;
  // 13 x 5 is 65 pixels, one more than the limit of 64.
  EXPECT_FALSE(png_image_data(good, 13 * 5 - 1)) << "more pixels than allowed";
}

}  // namespace
}  // namespace image
