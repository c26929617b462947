/*
 * Checks decode_luma's guards against empty or short buffers, and that it returns every QR code in
 * an image while decode_still takes the first. The images are sample frames with a QR code,
 * converted to grey-scale.
 */
#include "apps/camera/src/scanner/decode.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "apps/camera/src/scanner/qr_sample.hpp"

namespace camera {
namespace {

// A w x h grey picture holding one QR code with the payload, taken from sample frame 0.
LumaFrame qr_luma(std::string_view payload, std::uint32_t w, std::uint32_t h) {
  return frame_to_luma(qr_sample_frame(0, w, h, payload).frame);
}

TEST(DecodeLuma, RejectsEmptyAndShortBuffers) {
  const LumaFrame good = qr_luma("https://example.com", 320, 320);
  ASSERT_EQ(decode_luma(good).size(), 1u);

  LumaFrame short_buffer = good;
  // One byte short of width * height.
  short_buffer.luma.pop_back();
  EXPECT_TRUE(decode_luma(short_buffer).empty());
  EXPECT_FALSE(decode_still(short_buffer).has_value());

  for (const auto& [w, h] : {std::pair{0u, 320u}, std::pair{320u, 0u}}) {
    LumaFrame zero = good;
    zero.width = w;
    zero.height = h;
    EXPECT_TRUE(decode_luma(zero).empty());
  }
  EXPECT_TRUE(decode_luma(LumaFrame{}).empty());
  EXPECT_FALSE(decode_still(frame_to_luma(sample_frame(2, 320, 240))).has_value());
}

TEST(DecodeLuma, AllCodesAndStillTakesTheFirst) {
  // Two codes side by side in one image.
  const LumaFrame a = qr_luma("tel:+15550100", 300, 300);
  const LumaFrame b = qr_luma("geo:52.52,13.40", 300, 300);
  // Two 300 x 300 pictures copied row by row into the left and right halves of a 600 x 300 image.
  LumaFrame both{std::vector<std::uint8_t>(600 * 300), 600, 300};
  for (std::size_t y = 0; y < 300; ++y) {
    std::copy_n(a.luma.begin() + static_cast<std::ptrdiff_t>(y * 300), 300,
                both.luma.begin() + static_cast<std::ptrdiff_t>(y * 600));
    std::copy_n(b.luma.begin() + static_cast<std::ptrdiff_t>(y * 300), 300,
                both.luma.begin() + static_cast<std::ptrdiff_t>(y * 600 + 300));
  }
  const auto codes = decode_luma(both);
  ASSERT_EQ(codes.size(), 2u);
  // The texts are compared as a set, so the test does not depend on detection order.
  EXPECT_EQ((std::set<std::string>{codes[0].text, codes[1].text}),
            (std::set<std::string>{"tel:+15550100", "geo:52.52,13.40"}));

  const auto hit = decode_still(both);
  ASSERT_TRUE(hit.has_value());
  // decode_still must match the first entry of decode_luma.
  EXPECT_EQ(hit->raw, codes[0].text);
  EXPECT_EQ(hit->corners, codes[0].corners);
  EXPECT_EQ(hit->format, "QR Code");
  EXPECT_EQ(hit->kind, classify_payload(codes[0].text));
}

}  // namespace
}  // namespace camera
