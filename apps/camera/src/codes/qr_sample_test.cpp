/*
 * These tests render a real QR code into a sample frame with qr_sample_frame and check that the
 * scan reads back the same payload and kind. They also check that modules and card land on pixels
 * worked out from the module size, that a code larger than the frame is clipped to it, and that a
 * payload which cannot be encoded leaves the plain sample frame with no scan.
 */
#include "apps/camera/src/codes/qr_sample.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace camera {
namespace {

constexpr std::string_view kWifi = "WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;";

// Reads the RGBA bytes at (x, y) from a row-major buffer of 4 bytes per pixel, with no bounds
// check.
std::array<std::uint8_t, 4> pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]};
}

// These are the opaque card and module colours qr_sample_frame fills.
constexpr std::array<std::uint8_t, 4> kCard{0xFA, 0xFA, 0xFA, 255};
constexpr std::array<std::uint8_t, 4> kDark{0x11, 0x11, 0x11, 255};

TEST(QrSampleFrame, WifiRoundTripAndPlacement) {
  const QrSample s = qr_sample_frame(4, 900, 640, kWifi);
  ASSERT_EQ(s.frame.width, 900u);
  ASSERT_EQ(s.frame.height, 640u);
  ASSERT_TRUE(s.scan.has_value());
  EXPECT_EQ(s.scan->raw, kWifi);
  EXPECT_EQ(s.scan->format, CodeFormat::QrCode);
  EXPECT_EQ(s.scan->kind, PayloadKind(payload::Wifi{"Zuvo Lounge", "WPA2", "harbor-evening", false}));

  // 52 bytes at level M need version 4 (33 modules): module 256 / 41 = 6 px,
  // code 246 px at left 327, top 197 - 29 = 168; modules start 4 modules in.
  EXPECT_EQ(pixel(s.frame, 351, 192), kDark);  // finder corner
  // One pixel up and left of the first dark module lies in the four-module quiet zone, which keeps
  // the card colour.
  EXPECT_EQ(pixel(s.frame, 350, 191), kCard);  // quiet zone
  // The card reaches two modules (12 px) past the quiet zone: 327 - 12 = 315 and 168 - 12 = 156.
  // One pixel further left is outside the card.
  EXPECT_EQ(pixel(s.frame, 315, 156), kCard);  // card corner
  EXPECT_NE(pixel(s.frame, 314, 156), kCard);
  // The module area starts 4 × 6 = 24 px inside the quiet zone at (351, 192) and spans 33 × 6 =
  // 198 px, to 549 and 390. The decoder's corners must fall within 3 px of these.
  const std::array<std::array<float, 2>, 4> corners{{{351, 192}, {549, 192}, {549, 390}, {351, 390}}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(s.scan->corners[i].x, corners[i][0], 3.0f) << "corner " << i;
    EXPECT_NEAR(s.scan->corners[i].y, corners[i][1], 3.0f) << "corner " << i;
  }
}

// At height 30, 0.4 × 30 = 12 divided by 41 gives 0, so the module size becomes 2. The card then
// covers the whole 40 × 30 frame and paints over the shadow.
TEST(QrSampleFrame, CodeLargerThanFrameIsClipped) {
  // Module size is forced to 2 and the card overhangs every edge, so every
  // pixel is card or module.
  const QrSample s = qr_sample_frame(0, 40, 30, kWifi);
  ASSERT_EQ(s.frame.pixels.size(), 40u * 30u * 4u);
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const auto p = pixel(s.frame, x, y);
      ASSERT_TRUE(p == kCard || p == kDark) << x << "," << y;
    }
  }
  // A zero-sized frame yields empty pixels instead of failing.
  EXPECT_TRUE(qr_sample_frame(3, 0, 0, kWifi).frame.pixels.empty());
}

// An empty payload, and 4000 bytes that are more than a level-M code holds, both make the encoder
// return nothing.
TEST(QrSampleFrame, UnencodablePayloadGivesPlainFrame) {
  for (const std::string& payload : {std::string(), std::string(4000, 'x')}) {
    const QrSample s = qr_sample_frame(1, 120, 80, payload);
    EXPECT_EQ(s.frame, sample_frame(1, 120, 80)) << payload.size();
    EXPECT_FALSE(s.scan.has_value());
  }
}

// Multibyte UTF-8 goes through 8-bit encoding byte for byte and is classified as plain text.
TEST(QrSampleFrame, KeepsUtf8Payloads) {
  const std::string payload =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xC2\xB7 caf\xC3\xA9";
  const QrSample s = qr_sample_frame(5, 640, 480, payload);
  ASSERT_TRUE(s.scan.has_value());
  EXPECT_EQ(s.scan->raw, payload);
  EXPECT_EQ(s.scan->kind, PayloadKind(payload::PlainText{}));
}

}  // namespace
}  // namespace camera
