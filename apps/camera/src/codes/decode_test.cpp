/*
 * Tests for decode_luma and decode_still. Each test builds a grey image holding known QR codes,
 * either from qr_sample_frame through frame_to_luma or module by module from libqrencode, and
 * checks what comes back. The checks cover rejected buffers, several codes in one image, the
 * choice of the centre code, how payload bytes become UTF-8, Kanji segments, and corners after
 * degraded readings. enlarged_soft makes an enlarged, blurred copy and expect_corners_near
 * compares corners one by one, so the corner order matters as well as the positions.
 */
#include "apps/camera/src/codes/decode.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "apps/camera/src/codes/qr_sample.hpp"

namespace camera {
namespace {

// A grey image of a w by h sample frame that shows `payload` as a QR code.
image::GreyImage qr_luma(std::string_view payload, std::uint32_t w, std::uint32_t h) {
  return frame_to_luma(qr_sample_frame(0, w, h, payload).frame);
}

TEST(DecodeLuma, RejectsEmptyAndShortBuffers) {
  const image::GreyImage good = qr_luma("https://example.com", 320, 320);
  // Asserting that the undamaged image decodes first means each empty result below comes from the
  // damage, not from an unreadable picture.
  ASSERT_EQ(decode_luma(good).size(), 1u);

  image::GreyImage short_buffer = good;
  // One byte short: width * height - 1 bytes, below what decode_luma requires.
  short_buffer.pixels.pop_back();
  EXPECT_TRUE(decode_luma(short_buffer).empty());
  EXPECT_FALSE(decode_still(short_buffer).has_value());

  // Each dimension is zeroed on its own while the buffer stays full size, so only the zero
  // dimension can cause the empty result.
  for (const auto& [w, h] : {std::pair{0u, 320u}, std::pair{320u, 0u}}) {
    image::GreyImage zero = good;
    zero.width = w;
    zero.height = h;
    EXPECT_TRUE(decode_luma(zero).empty());
  }
  EXPECT_TRUE(decode_luma(image::GreyImage{}).empty());
  // A valid, full-size buffer in which the decoder finds nothing also gives nullopt from
  // decode_still.
  EXPECT_FALSE(decode_still(frame_to_luma(sample_frame(2, 320, 240))).has_value());
}

TEST(DecodeLuma, AllCodesAreListed) {
  // Two codes side by side in one image.
  const image::GreyImage a = qr_luma("tel:+15550100", 300, 300);
  const image::GreyImage b = qr_luma("geo:52.52,13.40", 300, 300);
  // A 600 x 300 image, zero-filled; code a is copied into columns 0-299 and code b into columns
  // 300-599, row by row.
  image::GreyImage both{std::vector<std::uint8_t>(600 * 300), 600, 300};
  for (std::size_t y = 0; y < 300; ++y) {
    std::copy_n(a.pixels.begin() + static_cast<std::ptrdiff_t>(y * 300), 300,
                both.pixels.begin() + static_cast<std::ptrdiff_t>(y * 600));
    std::copy_n(b.pixels.begin() + static_cast<std::ptrdiff_t>(y * 300), 300,
                both.pixels.begin() + static_cast<std::ptrdiff_t>(y * 600 + 300));
  }
  const auto codes = decode_luma(both);
  ASSERT_EQ(codes.size(), 2u);
  // Compared as a set, so the test does not fix the order of the two codes.
  EXPECT_EQ((std::set<std::string>{codes[0].text, codes[1].text}),
            (std::set<std::string>{"tel:+15550100", "geo:52.52,13.40"}));

  EXPECT_EQ(codes[0].format, CodeFormat::QrCode);
}

// The card shows the code nearest the middle of the picture, wherever the decoder lists it.
TEST(DecodeLuma, StillTakesTheCodeNearestTheCentre) {
  const image::GreyImage a = qr_luma("tel:+15550100", 300, 300);
  const image::GreyImage b = qr_luma("geo:52.52,13.40", 300, 300);
  // A 900 x 300 white image: a fills x 0-299, b fills x 300-599, and the last third is blank. The
  // image centre is x = 450. b's centre is also 450 and a's is 150, so b is the nearest, even
  // though it is not in the middle of the codes shown.
  image::GreyImage row{std::vector<std::uint8_t>(900 * 300, 255), 900, 300};
  for (std::size_t y = 0; y < 300; ++y) {
    std::copy_n(a.pixels.begin() + static_cast<std::ptrdiff_t>(y * 300), 300,
                row.pixels.begin() + static_cast<std::ptrdiff_t>(y * 900));
    std::copy_n(b.pixels.begin() + static_cast<std::ptrdiff_t>(y * 300), 300,
                row.pixels.begin() + static_cast<std::ptrdiff_t>(y * 900 + 300));
  }
  const auto hit = decode_still(row);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->raw, "geo:52.52,13.40");
  EXPECT_EQ(hit->format, CodeFormat::QrCode);
  // The hit's kind must be whatever classify_payload gives for its text.
  EXPECT_EQ(hit->kind, classify_payload(hit->raw));
}

// What the payload's bytes become. Codes written by phones and web generators carry UTF-8
// without saying so, sometimes with a stray byte; the text must keep everything around it.
TEST(DecodeLuma, PayloadBytesBecomeUtf8KeepingEveryValidCharacter) {
  // U+FFFD, the replacement character, encoded in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  // ED A0 80 encodes a surrogate and F4 90 80 80 lies above U+10FFFF. Each of their bytes becomes
  // one U+FFFD, giving three and four respectively. A lone E9 or FF becomes one U+FFFD, while the
  // valid multi-byte characters in the last case come through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"abc\xED\xA0\x80"
       "def",
       "abc" + fffd + fffd + fffd + "def"},
      {"abc\xF4\x90\x80\x80"
       "def",
       "abc" + fffd + fffd + fffd + fffd + "def"},
      // One stray byte does not turn the whole payload into Latin-1.
      {"h\xC3\xA9llo \xFF", "h\xC3\xA9llo " + fffd},
      {"BEGIN:VCARD\nFN:Ana \xED\xA0\x80\nTEL:+15550100\nEND:VCARD",
       "BEGIN:VCARD\nFN:Ana " + fffd + fffd + fffd + "\nTEL:+15550100\nEND:VCARD"},
      {"caf\xE9", "caf" + fffd},
      {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const auto hit = decode_still(qr_luma(bytes, 400, 400));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->raw, text);
  }
}

// A QR code's Kanji segments are Shift_JIS by definition, not by guess: they still read as
// the characters they encode.
TEST(DecodeLuma, KanjiSegmentsReadAsTheirCharacters) {
  const std::string shift_jis = "\x93\xFA\x96\x7B abc";  // "日本 abc"
  // Version 0 lets libqrencode pick the smallest version that fits; the mode hint makes it store
  // the Shift_JIS pair as a Kanji segment.
  QRcode* code = QRcode_encodeString(shift_jis.c_str(), 0, QR_ECLEVEL_M, QR_MODE_KANJI, 1);
  ASSERT_NE(code, nullptr);
  constexpr std::uint32_t kModule = 6;
  // Six pixels per module, plus a four-module quiet zone on each side. A symbol 21 modules wide
  // gives (21 + 8) * 6 = 174 pixels.
  const auto side = static_cast<std::uint32_t>(code->width + 8) * kModule;
  image::GreyImage luma{std::vector<std::uint8_t>(std::size_t{side} * side, 255), side, side};
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // In libqrencode's output, bit 0 of each byte marks a dark module.
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      for (std::uint32_t dy = 0; dy < kModule; ++dy) {
        const std::size_t row = (static_cast<std::size_t>(y) + 4) * kModule + dy;
        std::fill_n(
            luma.pixels.begin() + static_cast<std::ptrdiff_t>(row * side + (static_cast<std::size_t>(x) + 4) * kModule),
            kModule, std::uint8_t{0});
      }
    }
  }
  QRcode_free(code);
  const auto hit = decode_still(luma);
  ASSERT_TRUE(hit.has_value());
  // The expected text is the UTF-8 form of the same two characters.
  EXPECT_EQ(hit->raw, "\xE6\x97\xA5\xE6\x9C\xAC abc");
}

// The picture enlarged `factor` times, sampled bilinearly, then blurred by a
// box of 13 x 13 pixels: a code close to the camera and a little out of focus.
image::GreyImage enlarged_soft(const image::GreyImage& in, float factor) {
  const auto w = static_cast<std::uint32_t>(static_cast<float>(in.width) * factor);
  const auto h = static_cast<std::uint32_t>(static_cast<float>(in.height) * factor);
  image::GreyImage out{std::vector<std::uint8_t>(std::size_t{w} * h), w, h};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Clamping to width - 2 keeps x0 + 1 inside the row, so the input must be at least 2 x 2.
      const float sx = std::clamp(static_cast<float>(x) / factor, 0.0f, static_cast<float>(in.width - 2));
      const float sy = std::clamp(static_cast<float>(y) / factor, 0.0f, static_cast<float>(in.height - 2));
      const auto x0 = static_cast<std::size_t>(sx);
      const auto y0 = static_cast<std::size_t>(sy);
      const float fx = sx - static_cast<float>(x0);
      const float fy = sy - static_cast<float>(y0);
      const auto at = [&](std::size_t xx, std::size_t yy) { return static_cast<float>(in.pixels[yy * in.width + xx]); };
      const float v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                      (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
      // Truncated, not rounded.
      out.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(v);
    }
  }
  constexpr std::int64_t kRadius = 6;
  // A separable box blur: a 13-tap pass along rows, then one along columns, together averaging a
  // 13 x 13 box.
  for (const bool along_rows : {true, false}) {
    std::vector<std::uint8_t> blurred(out.pixels.size());
    for (std::int64_t y = 0; y < h; ++y) {
      for (std::int64_t x = 0; x < w; ++x) {
        int sum = 0;
        int n = 0;
        for (std::int64_t d = -kRadius; d <= kRadius; ++d) {
          const std::int64_t xx = along_rows ? x + d : x;
          const std::int64_t yy = along_rows ? y : y + d;
          // Near the edges only pixels inside the image are counted. n is never 0, because d = 0
          // is always in range.
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          sum += out.pixels[static_cast<std::size_t>(yy * w + xx)];
          ++n;
        }
        blurred[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(sum / n);
      }
    }
    out.pixels = std::move(blurred);
  }
  return out;
}

void expect_corners_near(const std::array<CornerPoint, 4>& got, const std::array<CornerPoint, 4>& want,
                         float tolerance) {
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << "corner " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << "corner " << i;
  }
}

// A large soft code, which only a shrunk copy of the image reveals: its corners
// must still be those of the image that was passed in.
TEST(DecodeLuma, LargeSoftCodeCornersInFullSizeCoordinates) {
  const image::GreyImage small = qr_luma("https://example.com/large", 500, 375);
  const auto reference = decode_luma(small);
  ASSERT_EQ(reference.size(), 1u);
  constexpr float kFactor = 5.0f;
  // A 2500 x 1875 image, blurred.
  const auto codes = decode_luma(enlarged_soft(small, kFactor));
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].text, "https://example.com/large");
  std::array<CornerPoint, 4> want = reference[0].corners;
  // The reference corners are scaled by 5 into the enlarged image's coordinates. The tolerance
  // below is 4 * 5 = 20 pixels.
  for (CornerPoint& p : want) p = {p.x * kFactor, p.y * kFactor};
  expect_corners_near(codes[0].corners, want, 4 * kFactor);
}

// A sharp code squeezed into 40 grey levels: found, at the same place as the
// full-contrast original.
TEST(DecodeLuma, LowContrastCode) {
  const image::GreyImage original = qr_luma("tel:+15550100", 400, 300);
  image::GreyImage faint = original;
  // Maps 0 to 110 and 255 to 150 in integer arithmetic; for example, 128 becomes 110 + 5120 / 255
  // = 130.
  for (std::uint8_t& v : faint.pixels) v = static_cast<std::uint8_t>(110 + v * 40 / 255);
  const auto reference = decode_luma(original);
  const auto codes = decode_luma(faint);
  ASSERT_EQ(reference.size(), 1u);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].text, "tel:+15550100");
  // Both images have the same size, so the corners are compared without scaling.
  expect_corners_near(codes[0].corners, reference[0].corners, 2.0f);
}

}  // namespace
}  // namespace camera
