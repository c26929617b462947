/*
 * Tests the still-image codecs against TurboJPEG and libspng used directly. Encoders must refuse
 * buffers that disagree with the stated size or options, JPEG output must match TurboJPEG's own
 * encode byte for byte and decode as baseline 4:2:0, and PNG must round-trip exactly under every
 * filter and strategy. Decoders must refuse oversized headers and damaged or cut data, and must
 * scale JPEGs by the smallest DCT factor that still meets a minimum. Pictures come from a seeded
 * generator, so every run sees the same pixels, and a hand-built PNG header with a correct CRC
 * lets a test claim any size without any pixel data.
 */
#include "runtime/image/image.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

#include "runtime/image/test_support/jpeg.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gradients with a little noise and a varying alpha channel, like a camera
// frame that has passed through something that left alpha undefined.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  // Width times height times four bytes, multiplied in std::size_t rather than 32 bits.
  Bytes p(std::size_t{w} * h * 4);
  // One seed drives the whole picture, so equal arguments give equal bytes; the PNG round-trip
  // test passes the width as seed to vary content by size.
  std::uint32_t s = seed;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // A linear congruential step that wraps modulo 2^32 through unsigned overflow; each pixel
      // advances it once, and its top bits give the noise and bits 8 to 15 the alpha.
      s = s * 1664525u + 1013904223u;
      const auto noise = static_cast<int>(s >> 29);  // 0..7
      std::uint8_t* q = &p[(std::size_t{y} * w + x) * 4];
      // Red ramps from 0 at the left edge to 255 at the right, plus noise; the w > 1 guard avoids
      // dividing by zero for a one-pixel-wide picture, whose red is then noise alone.
      q[0] = static_cast<std::uint8_t>((x * 255 / (w > 1 ? w - 1 : 1) + noise) & 0xFF);
      // Green ramps top to bottom at half slope from 60: with 480 rows, row 479 gives 255 / 2 =
      // 127, plus 60 and up to 7 of noise, 194 at most.
      q[1] = static_cast<std::uint8_t>((y * 255 / (h > 1 ? h - 1 : 1) / 2 + 60 + noise) & 0xFF);
      // Blue repeats along diagonals every 64 steps of x + y, from 40 up to 63 * 2 + 40 = 166, and
      // has no noise.
      q[2] = static_cast<std::uint8_t>(((x + y) % 64) * 2 + 40);
      // Alpha comes from the generator, so it varies from pixel to pixel and shows whether an
      // encoder ignores it (JPEG) or keeps it exactly (PNG).
      q[3] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
    }
  }
  return p;
}

double mean_abs_rgb_error(const Bytes& a, const Bytes& b) {
  double sum = 0;
  std::size_t n = 0;
  // Walks both buffers four bytes at a time, stops at the shorter one and compares only red, green
  // and blue, because a decoded JPEG's alpha is 255 whatever went in.
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    for (int c = 0; c < 3; ++c) sum += std::abs(int{a[i + c]} - int{b[i + c]});
    n += 3;
  }
  // The mean error per colour sample, 0 when neither buffer holds a whole pixel.
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

TEST(Jpeg, RgbaInputEncodesExactlyLikeAnRgbCopy) {
  const std::uint32_t w = 97;
  const std::uint32_t h = 61;
  const Bytes rgba = picture(w, h);
  Bytes rgb;
  // Drops every fourth byte to give the packed RGB copy that TurboJPEG is handed below.
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);

  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // The reference is TurboJPEG's own encode of the RGB copy: row pitch w * 3, 4:2:0, quality 90,
  // no flags. 97 x 61 is not a multiple of the 16 x 16 block that 4:2:0 codes, so partial edge
  // blocks are covered too.
  ASSERT_EQ(tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &buf, &size, TJSAMP_420, 90, 0), 0);
  const Bytes reference(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);

  auto encoded = image::encode_jpeg(rgba, w, h, 90);
  ASSERT_TRUE(encoded) << encoded.error();
  // Byte equality ties encode_jpeg to exactly these settings.
  EXPECT_EQ(*encoded, reference);

  // Alpha plays no part: a fully transparent copy gives the same file.
  Bytes clear = rgba;
  // Zeroes every alpha byte, starting at index 3.
  for (std::size_t i = 3; i < clear.size(); i += 4) clear[i] = 0;
  EXPECT_EQ(image::encode_jpeg(clear, w, h, 90).value(), reference);
}

TEST(Jpeg, RoundTripIsBaseline420AndClose) {
  // One pixel, an odd size smaller than one 4:2:0 block, and a common camera size.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1, 1}, {3, 5}, {640, 480}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Bytes rgba = picture(w, h);
    auto jpeg = image::encode_jpeg(rgba, w, h, 90);
    ASSERT_TRUE(jpeg) << jpeg.error();

    int jw = 0, jh = 0, samp = -1, cs = -1;
    tjhandle tj = tjInitDecompress();
    // Reads the subsampling and colourspace back from the header without decoding the pixels.
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg->data(), jpeg->size(), &jw, &jh, &samp, &cs), 0);
    tjDestroy(tj);
    EXPECT_EQ(samp, TJSAMP_420);
    EXPECT_EQ(cs, TJCS_YCbCr);
    // Baseline: a SOF0 frame marker, never progressive (SOF2) or extended (SOF1).
    const std::string bytes(jpeg->begin(), jpeg->end());
    EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos);
    EXPECT_EQ(bytes.find("\xFF\xC2"), std::string::npos);
    EXPECT_EQ(bytes.find("\xFF\xC1"), std::string::npos);

    auto info = image::probe(*jpeg);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->format, image::Format::Jpeg);
    EXPECT_EQ(info->width, w);
    EXPECT_EQ(info->height, h);

    auto decoded = image::decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    ASSERT_EQ(decoded->pixels.size(), rgba.size());
    // Tiny pictures with steep colour ramps lose much to 4:2:0; judge the big one.
    if (w >= 16) {
      EXPECT_LT(mean_abs_rgb_error(decoded->pixels, rgba), 4.0);
    }
    // JPEG carries no alpha, so every decoded pixel must come back opaque.
    for (std::size_t i = 3; i < decoded->pixels.size(); i += 4) ASSERT_EQ(decoded->pixels[i], 255);
  }
}

TEST(Png, RoundTripIsExactForEveryOption) {
  using image::DeflateStrategy;
  using image::PngFilter;
  // The defaults, then level 0 with no filter, which stores the rows uncompressed; the loops below
  // add all 24 filter and strategy pairs at level 6, 26 option sets in all.
  std::vector<image::PngOptions> options = {image::PngOptions{}, {0, PngFilter::None, DeflateStrategy::Default}};
  for (auto filter :
       {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive}) {
    for (auto strategy :
         {DeflateStrategy::Default, DeflateStrategy::Filtered, DeflateStrategy::HuffmanOnly, DeflateStrategy::Rle}) {
      options.push_back({6, filter, strategy});
    }
  }
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{1, 1}, {7, 3}, {130, 40}}) {
    // Seeded by width so that each size gets different content.
    const Bytes rgba = picture(w, h, w);
    for (const auto& o : options) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " level " + std::to_string(o.compression_level) +
                   " filter " + std::to_string(int(o.filter)) + " strategy " + std::to_string(int(o.strategy)));
      auto png = image::encode_png(rgba, w, h, o);
      ASSERT_TRUE(png) << png.error();
      auto info = image::probe(*png);
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->format, image::Format::Png);
      EXPECT_EQ(info->width, w);
      EXPECT_EQ(info->height, h);
      auto decoded = image::decode_png(*png);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->width, w);
      EXPECT_EQ(decoded->height, h);
      // PNG is lossless, so all four channels, alpha included, must match byte for byte.
      EXPECT_EQ(decoded->pixels, rgba);
    }
  }
}

// Grey and RGB rows come back as the RGBA the decoder gives: grey spread over the three
// colour channels, alpha opaque. A buffer sized for another layout is refused.
TEST(Png, GreyAndRgbRowsRoundTrip) {
  constexpr std::uint32_t w = 5, h = 3;
  struct Case {
    image::PngPixels layout;
    std::size_t channels;
  };
  for (const Case c : {Case{image::PngPixels::Gray, 1}, Case{image::PngPixels::Rgb, 3}}) {
    SCOPED_TRACE(c.channels);
    // 5 x 3 pixels of 1 or 3 bytes each: 15 or 45 bytes.
    Bytes pixels(w * h * c.channels);
    // i * 17 wraps modulo 256, so index 16 gives 272 - 256 = 16 and neighbouring samples still
    // differ.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 17);
    auto png = image::encode_png(pixels, w, h, c.layout);
    ASSERT_TRUE(png) << png.error();
    auto decoded = image::decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    for (std::size_t p = 0; p < w * h; ++p) {
      for (std::size_t k = 0; k < 3; ++k) {
        // A grey source repeats its single sample in red, green and blue; an RGB source maps
        // channel k to k.
        ASSERT_EQ(decoded->pixels[p * 4 + k], pixels[p * c.channels + (c.channels == 1 ? 0 : k)]);
      }
      ASSERT_EQ(decoded->pixels[p * 4 + 3], 255);
    }
    // 60 bytes, sized for RGBA, match neither the 15 nor the 45 bytes these layouts need.
    EXPECT_FALSE(image::encode_png(Bytes(w * h * 4), w, h, c.layout));
  }
}

TEST(Encode, RefusesBuffersThatDoNotMatchTheSize) {
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    int quality;
  };
  // A 4 x 4 RGBA buffer must hold exactly 64 bytes: zero sizes, one byte short or over, a size
  // whose byte count wraps, and qualities just outside 1..100 must each be refused.
  const Case cases[] = {
      {0, 4, 0, 90},  {4, 0, 0, 90},           {4, 4, 63, 90},
      {4, 4, 65, 90}, {0x40000000, 4, 64, 90},  // w * h * 4 wraps in 32 bits to 0
      {4, 4, 64, 0},  {4, 4, 64, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bytes " + std::to_string(c.bytes));
    // Every byte is 128, so a refusal can only come from the sizes or the quality.
    const Bytes buffer(c.bytes, 128);
    EXPECT_FALSE(image::encode_jpeg(buffer, c.w, c.h, c.quality));
    // PNG has no quality setting, so it is tried only in the cases where the sizes alone are
    // wrong.
    if (c.quality == 90) {
      auto png = image::encode_png(buffer, c.w, c.h);
      EXPECT_FALSE(png);
    }
  }
  // A compression level of 10 lies outside 0..9.
  EXPECT_FALSE(image::encode_png(Bytes(64), 4, 4, {10, image::PngFilter::Sub, image::DeflateStrategy::Rle}));
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  // The bitwise CRC-32 that PNG chunks carry, started from all ones and inverted at the end; 0u -
  // (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is applied
  // without a branch.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A PNG whose header claims the given size, with a valid IHDR checksum and no data.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
  // The signature, then IHDR's length of 13 and its type; the type starts at offset 12, which is
  // where the CRC begins.
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace method 0.
  b.insert(b.end(), {8, 6, 0, 0, 0});
  // The CRC spans the 4 type bytes and the 13 body bytes, 17 in all, but not the length field.
  const std::uint32_t crc = crc32(b.data() + 12, 17);
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(crc >> shift));
  return b;
}

using image::testing::with_jpeg_size;

TEST(Decode, ChecksTheSizeBeforeDecoding) {
  // 60000 x 60000 RGBA would be 14 GB; the header alone must be enough to refuse it.
  const Bytes huge_png = png_header(60000, 60000);
  // probe reads only the header, so it accepts a size that decoding must refuse.
  auto info = image::probe(huge_png);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 60000u);
  auto png = image::decode_png(huge_png);
  ASSERT_FALSE(png);
  EXPECT_NE(png.error().find("too large"), std::string::npos) << png.error();

  const Bytes small = image::encode_jpeg(picture(16, 16), 16, 16, 80).value();
  // A valid 16 x 16 JPEG whose header is made to claim 60000 x 60000.
  const Bytes huge_jpeg = with_jpeg_size(small, 60000, 60000);
  EXPECT_EQ(image::probe(huge_jpeg).value().height, 60000u);
  auto jpeg = image::decode_jpeg(huge_jpeg);
  ASSERT_FALSE(jpeg);
  EXPECT_NE(jpeg.error().find("too large"), std::string::npos) << jpeg.error();
  // Decoding at 1/8 would fit, but the limit is on the picture, not the output.
  EXPECT_FALSE(image::decode_jpeg_scaled(huge_jpeg, 1, 1));

  // The limit is the caller's to choose.
  EXPECT_FALSE(image::decode_jpeg(small, 255));
  EXPECT_TRUE(image::decode_jpeg(small, 256));
  const Bytes small_png = image::encode_png(picture(16, 16), 16, 16).value();
  EXPECT_FALSE(image::decode_png(small_png, 255));
  EXPECT_TRUE(image::decode_png(small_png, 256));
}

TEST(Decode, ScaledJpegIsTheSmallestDctScaleThatIsBigEnough) {
  // 640 x 480 divides evenly at every eighth: 80 x 60 at 1/8, 160 x 120 at 1/4, and so on up to
  // 560 x 420 at 7/8.
  const Bytes source = picture(640, 480);
  const Bytes jpeg = image::encode_jpeg(source, 640, 480, 90).value();
  struct Case {
    std::uint32_t min_w, min_h, w, h;
  };
  // Both minimums must be met, so a height of 1 does not stop a width of 600 from needing full
  // size.
  const Case cases[] = {
      {1, 1, 80, 60},          // 1/8
      {80, 60, 80, 60},        // exactly 1/8
      {81, 60, 160, 120},      // one pixel more needs 1/4
      {456, 342, 480, 360},    // 3/4
      {600, 1, 640, 480},      // 7/8 is 560 wide: full size
      {2000, 2000, 640, 480},  // never enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min_w) + "x" + std::to_string(c.min_h));
    auto decoded = image::decode_jpeg_scaled(jpeg, c.min_w, c.min_h);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
    ASSERT_EQ(decoded->pixels.size(), std::size_t{c.w} * c.h * 4);
    // The red ramp runs left to right at every scale.
    EXPECT_LT(decoded->pixels[(c.h / 2 * c.w + c.w / 10) * 4], 60);
    EXPECT_GT(decoded->pixels[(c.h / 2 * c.w + c.w * 8 / 10) * 4], 170);
    // The first pixel's alpha: decoded JPEGs are opaque.
    EXPECT_EQ(decoded->pixels[3], 255);
  }
  // Cut to 20 bytes, the file has no image size to decode at, so even the default
  // JpegDamage::Accept refuses it.
  EXPECT_FALSE(image::decode_jpeg_scaled(Bytes(jpeg.begin(), jpeg.begin() + 20), 1, 1));
}

TEST(Decode, RejectsDamagedData) {
  const Bytes jpeg = image::encode_jpeg(picture(32, 32), 32, 32, 90).value();
  const Bytes png = image::encode_png(picture(32, 32), 32, 32).value();
  Bytes png_bad_crc = png;
  png_bad_crc[png.size() / 2] ^= 0x55;  // inside IDAT
  // Each input must be refused by both decoders, whichever format it resembles: nothing, a JPEG
  // start with nothing after it, a JPEG and a PNG cut short, a PNG whose IDAT fails its CRC, a
  // zero-width header, and bytes with no signature.
  const Bytes cases[] = {
      {},
      {0xFF, 0xD8, 0xFF},
      Bytes(jpeg.begin(), jpeg.begin() + 20),
      Bytes(png.begin(), png.begin() + 40),
      png_bad_crc,
      png_header(0, 10),
      Bytes(100, 0x42),
  };
  for (const Bytes& data : cases) {
    SCOPED_TRACE(data.size());
    EXPECT_FALSE(image::decode_png(data));
    EXPECT_FALSE(image::decode_jpeg(data));
  }
  // probe reads no pixels, yet it still refuses the junk and the zero-width header.
  EXPECT_FALSE(image::probe(Bytes(100, 0x42)));
  EXPECT_FALSE(image::probe(png_header(0, 10)));
}

// A JPEG cut short, or with a damaged scan, decodes with a warning and grey where data is
// missing: file readers refuse it, thumbnails keep what there is.
TEST(Decode, DamagedJpegIsRefusedUnlessAccepted) {
  const Bytes jpeg = image::encode_jpeg(picture(256, 256), 256, 256, 90).value();
  Bytes corrupt = jpeg;
  // Restart-free baseline data: a marker byte pair in the middle of the scan.
  corrupt[jpeg.size() / 2] = 0xFF;
  corrupt[jpeg.size() / 2 + 1] = 0xD9;
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"cut at half", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2))},
      {"end of image marker missing", Bytes(jpeg.begin(), jpeg.end() - 2)},
      {"marker inside the scan", corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // decode takes the JPEG path with damage refused, and its message starts by naming the cause.
    const auto whole = image::decode(c.data);
    ASSERT_FALSE(whole);
    EXPECT_TRUE(whole.error().starts_with("incomplete or damaged JPEG: ")) << whole.error();
    EXPECT_FALSE(image::decode_jpeg(c.data));
    EXPECT_FALSE(image::decode_jpeg_scaled(c.data, 1, 1, image::default_max_pixels, image::JpegDamage::Refuse));
    const auto checked = image::check_jpeg(c.data);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().starts_with("incomplete or damaged JPEG: ")) << checked.error();
    // The default JpegDamage::Accept keeps the picture with the missing parts filled in, and a
    // minimum of 256 gives the full 256-pixel width.
    const auto kept = image::decode_jpeg_scaled(c.data, 256, 256);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->width, 256u);
  }
  EXPECT_TRUE(image::check_jpeg(jpeg));
  EXPECT_TRUE(image::decode(jpeg));
  EXPECT_FALSE(image::check_jpeg(Bytes(jpeg.begin(), jpeg.begin() + 20)));  // no image size
}

// PNG layouts other than RGBA8, written with libspng directly.
TEST(Decode, OtherPngLayoutsBecomeRgba) {
  struct Case {
    const char* name;
    std::uint8_t color_type;
    std::uint8_t bit_depth;
    Bytes raw;  // one row of two pixels
    Bytes expected;
    std::optional<spng_plte> plte;
    std::optional<spng_trns> trns;
  };
  // Palette index 0 is (10, 20, 30) and index 1 is (200, 150, 100); tRNS gives an alpha only to
  // index 0, 7, so index 1 stays opaque.
  spng_plte plte{};
  plte.n_entries = 2;
  plte.entries[0] = {10, 20, 30, 0};
  plte.entries[1] = {200, 150, 100, 0};
  spng_trns trns{};
  trns.n_type3_entries = 1;
  trns.type3_alpha[0] = 7;
  // In rgb16 each sample is two big-endian bytes: 0x1234 becomes 0x12, 0xFFFF becomes 0xFF and 0
  // stays 0. In the palette case, indices 1 then 0 pick entry 1 (opaque) and then entry 0 (alpha
  // 7).
  const Case cases[] = {
      {"grey8", SPNG_COLOR_TYPE_GRAYSCALE, 8, {0, 200}, {0, 0, 0, 255, 200, 200, 200, 255}, {}, {}},
      {"grey+alpha8", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {9, 0, 250, 128}, {9, 9, 9, 0, 250, 250, 250, 128}, {}, {}},
      {"rgb8", SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}, {}, {}},
      {"rgb16",
       SPNG_COLOR_TYPE_TRUECOLOR,
       16,
       {0x12, 0x34, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
       {0x12, 0, 0xFF, 255, 0, 0, 0, 255},
       {},
       {}},
      {"palette+tRNS", SPNG_COLOR_TYPE_INDEXED, 8, {1, 0}, {200, 150, 100, 255, 10, 20, 30, 7}, plte, trns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // The encoder builds the file in memory, and spng_get_png_buffer fetches it below.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // 2 x 1 pixels, with compression, filter and interlace method 0.
    spng_ihdr ihdr{2, 1, c.bit_depth, c.color_type, 0, 0, 0};
    ASSERT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
    if (c.plte) {
      // Copied to a mutable local because the case is const and libspng's setter takes a non-const
      // pointer.
      spng_plte p = *c.plte;
      ASSERT_EQ(spng_set_plte(ctx, &p), 0);
    }
    if (c.trns) {
      spng_trns t = *c.trns;
      ASSERT_EQ(spng_set_trns(ctx, &t), 0);
    }
    // RAW: 16-bit samples big-endian, as in the file.
    ASSERT_EQ(spng_encode_image(ctx, c.raw.data(), c.raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), 0);
    std::size_t len = 0;
    int error = 0;
    auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &error));
    ASSERT_NE(buf, nullptr);
    const Bytes file(buf, buf + len);
    // The buffer from spng_get_png_buffer belongs to the caller and is released with free once it
    // has been copied into file.
    std::free(buf);
    spng_ctx_free(ctx);

    auto decoded = image::decode_png(file);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 1u);
    EXPECT_EQ(decoded->pixels, c.expected);
  }
}

}  // namespace
