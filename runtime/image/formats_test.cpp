// The read-only formats, each from bytes written by its own library in the test.

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/image/image.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Opaque pixels in a pattern that no row or column repeats.
Bytes pattern(std::uint32_t width, std::uint32_t height) {
  // Row-major RGBA, four bytes per pixel, with the width widened to size_t before the multiply so
  // the count is not taken in 32 bits.
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      // At 7x5 no channel wraps: x*37 reaches 222, y*53 reaches 212 and (x+y)*11 reaches 110, so
      // every column and every row gets a distinct value.
      p[0] = static_cast<std::uint8_t>(x * 37);
      p[1] = static_cast<std::uint8_t>(y * 53);
      p[2] = static_cast<std::uint8_t>((x + y) * 11);
      p[3] = 255;
    }
  }
  return rgba;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes webp(const Bytes& rgba, int width, int height) {
  std::uint8_t* out = nullptr;
  // Lossless encoding, so the decoded pixels must equal the input exactly; libwebp allocates
  // `out`, which must be released with WebPFree.
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

Bytes bmp(const Bytes& rgba, int width, int height) {
  Bytes bytes;
  // stb may call the callback several times, and each call appends its piece; four components keep
  // the alpha channel.
  stbi_write_bmp_to_func(
      [](void* context, void* data, int size) {
        auto* into = static_cast<Bytes*>(context);
        into->insert(into->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &bytes, width, height, 4, rgba.data());
  return bytes;
}

Bytes tiff(const Bytes& rgba, std::uint32_t width, std::uint32_t height, const std::filesystem::path& path) {
  // libtiff writes to a path, so the bytes are read back only after TIFFClose has finished the
  // file.
  TIFF* out = TIFFOpen(path.c_str(), "w");
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The fourth sample is declared as associated alpha; with alpha 255 everywhere this changes no
  // colour, so the round trip stays exact.
  const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
  TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &extra);
  for (std::uint32_t y = 0; y < height; ++y) {
    // TIFFWriteScanline takes a non-const buffer; row y starts at byte y*width*4.
    TIFFWriteScanline(out, const_cast<std::uint8_t*>(&rgba[std::size_t{y} * width * 4]), y, 0);
  }
  TIFFClose(out);
  return read_file(path);
}

// A GIF of a palette that holds every colour of the picture (so it round-trips exactly),
// interlaced when asked.
Bytes gif(const Bytes& rgba, int width, int height, bool interlaced, const std::filesystem::path& path) {
  std::vector<GifColorType> palette;
  std::vector<GifPixelType> indices;
  // Builds the palette by linear search, giving each pixel the index of the colour's first
  // occurrence; 35 pixels give at most 35 colours, well under 256.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const GifColorType colour{rgba[i], rgba[i + 1], rgba[i + 2]};
    auto found = std::find_if(palette.begin(), palette.end(), [&](const GifColorType& c) {
      return c.Red == colour.Red && c.Green == colour.Green && c.Blue == colour.Blue;
    });
    if (found == palette.end()) {
      palette.push_back(colour);
      found = palette.end() - 1;
    }
    indices.push_back(static_cast<GifPixelType>(found - palette.begin()));
  }
  // Pads the palette to the 256 entries declared for the colour map, with zeroed colours.
  palette.resize(256);
  int error = 0;
  GifFileType* out = EGifOpenFileName(path.c_str(), false, &error);
  ColorMapObject* map = GifMakeMapObject(256, palette.data());
  EGifPutScreenDesc(out, width, height, 8, 0, map);
  EGifPutImageDesc(out, 0, 0, width, height, interlaced, nullptr);
  const auto row = [&](int y) { return indices.data() + static_cast<std::size_t>(y) * width; };
  if (interlaced) {
    // The four GIF interlace passes; at height 5 the rows are written as 0, 4, 2, then 1 and 3, so
    // the decoder must put them back in order.
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
      for (int y = start; y < height; y += step) EGifPutLine(out, row(y), width);
    }
  } else {
    for (int y = 0; y < height; ++y) EGifPutLine(out, row(y), width);
  }
  EGifCloseFile(out, &error);
  GifFreeMapObject(map);
  return read_file(path);
}

TEST(StillFormats, EachDecodesToTheOriginalPixels) {
  const test_support::ScratchDir scratch("still-formats");
  constexpr std::uint32_t kWidth = 7;
  constexpr std::uint32_t kHeight = 5;
  const Bytes original = pattern(kWidth, kHeight);
  struct Case {
    const char* name;
    image::Format format;
    Bytes bytes;
  };
  const Case cases[] = {
      {"webp", image::Format::WebP, webp(original, kWidth, kHeight)},
      {"bmp", image::Format::Bmp, bmp(original, kWidth, kHeight)},
      {"tiff", image::Format::Tiff, tiff(original, kWidth, kHeight, scratch / "a.tiff")},
      {"gif", image::Format::Gif, gif(original, kWidth, kHeight, false, scratch / "a.gif")},
      {"interlaced gif", image::Format::Gif, gif(original, kWidth, kHeight, true, scratch / "b.gif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // probe reads headers only, yet must already report the format and the full 7x5 size.
    const auto info = image::probe(c.bytes);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, kWidth);
    EXPECT_EQ(info->height, kHeight);
    const auto decoded = image::decode(c.bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, kWidth);
    EXPECT_EQ(decoded->height, kHeight);
    EXPECT_EQ(decoded->pixels, original);

    // Too many pixels is refused from the header; cut bytes fail without crashing.
    const auto refused = image::decode(c.bytes, kWidth * kHeight - 1);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("image too large"), std::string::npos) << refused.error();
    // Keeps half the file, then just 14 bytes; each cut must fail, whether at the probe or during
    // decoding.
    for (const std::size_t keep : {c.bytes.size() / 2, std::size_t{14}}) {
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
      EXPECT_FALSE(image::decode(cut)) << keep;
    }
  }
}

// A header may claim any size: the claim alone is refused, nothing is allocated for it.
TEST(StillFormats, AHugeClaimedSizeIsRefusedBeforeDecoding) {
  // The GIF89a signature followed by the little-endian screen width and height 0xFFFF, 65535 x
  // 65535 = 4,294,836,225 pixels; the test relies on the default max_pixels being smaller.
  const Bytes huge_gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  const auto info = image::probe(huge_gif);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 65535u);
  const auto decoded = image::decode(huge_gif);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("image too large"), std::string::npos) << decoded.error();
  // A bare BMP signature and a RIFF/WEBP header with no chunks must each be refused.
  EXPECT_FALSE(image::decode(Bytes{'B', 'M', 0, 0}));
  EXPECT_FALSE(image::decode(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}));
}

}  // namespace
