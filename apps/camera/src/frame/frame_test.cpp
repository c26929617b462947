#include "apps/camera/src/frame/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

namespace camera {
namespace {

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) {
    h = (h ^ b) * 0x100000001b3ull;
  }
  return h;
}

std::array<std::uint8_t, 4> pixel(const Frame& f, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]};
}

// Checksums from a separate single-precision model of the scenes (hills,
// sun, skyline, lights, grain and vignette). Any drift in rounding, operation
// order or integer wrapping changes them.
TEST(SampleFrame, MatchesReferenceChecksums) {
  struct Case {
    std::uint8_t scene;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t fnv;
  };
  const Case cases[] = {
      {0, 64, 40, 0x5885da13a88e37ecull},   {1, 64, 40, 0xe444765f4009e2feull},
      {2, 64, 40, 0x3f94e6d87077cb18ull},   {3, 64, 40, 0xd1c6ad51216efc04ull},
      {4, 64, 40, 0x1ddfd0e008d62961ull},   {5, 64, 40, 0x4b4103981ea7e8faull},
      {6, 64, 40, 0x9b7d89619266bf51ull},   {255, 64, 40, 0xd1ee304f2562df4full},
      {0, 200, 120, 0x31bd1de822864c6bull}, {1, 200, 120, 0xefc422db5fd68bd2ull},
      {2, 200, 120, 0x37273479c0d179dfull}, {3, 200, 120, 0x08a39434c0b57b47ull},
      {4, 200, 120, 0x2038c63cdfc68479ull}, {5, 200, 120, 0xb9a7690b757d61eeull},
      {6, 200, 120, 0x899b7508da24fdcfull}, {255, 200, 120, 0x0ca61fca571dcba4ull},
      {1, 333, 177, 0x8750a902c6416a66ull}, {2, 333, 177, 0x44abb00f8cb5ba58ull},
      {3, 333, 177, 0xd1000245931c1e61ull}, {4, 333, 177, 0x8bf0a83612eeeb84ull},
      {5, 333, 177, 0xdb61378677bf59c6ull}, {0, 960, 640, 0xa1ad852276ef0cefull},
      {1, 960, 640, 0x2889d5d470a4e36eull}, {2, 960, 640, 0xcc93c9db901b9a03ull},
      {3, 960, 640, 0x74170065cf37f5b5ull}, {4, 960, 640, 0xe8b8da76c8b0446bull},
      {5, 960, 640, 0x2a561fc7f9a97923ull}, {2, 7, 3, 0xf16085d79ece100eull},
      {3, 7, 3, 0x4bb83324a4f724b3ull},     {0, 1, 1, 0xeed7dd6d36d7ee13ull},
      {5, 1, 1, 0x8865a2087f5c3e3aull},
  };
  for (const Case& c : cases) {
    const Frame f = sample_frame(c.scene, c.width, c.height);
    EXPECT_EQ(fnv1a(f.pixels), c.fnv) << "scene " << int{c.scene} << " at " << c.width << "x" << c.height;
  }
}

TEST(SampleFrame, OpaqueDeterministicAndSeededByWholeScene) {
  for (std::uint8_t scene = 0; scene < 7; ++scene) {
    const Frame f = sample_frame(scene, 97, 61);
    ASSERT_EQ(f.width, 97u);
    ASSERT_EQ(f.height, 61u);
    ASSERT_EQ(f.pixels.size(), 97u * 61u * 4u);
    for (std::size_t i = 3; i < f.pixels.size(); i += 4) {
      ASSERT_EQ(f.pixels[i], 255) << "scene " << int{scene} << " byte " << i;
    }
    EXPECT_EQ(f, sample_frame(scene, 97, 61));
  }
  // Same palette, different grain and hill phase.
  EXPECT_NE(sample_frame(6, 97, 61), sample_frame(0, 97, 61));
}

TEST(SampleFrame, EmptySizesGiveEmptyFrames) {
  for (const auto& [w, h] : {std::pair{0u, 0u}, std::pair{0u, 50u}, std::pair{50u, 0u}}) {
    const Frame f = sample_frame(2, w, h);
    EXPECT_TRUE(f.pixels.empty());
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
  }
}

TEST(FrameToLuma, Rec601Weights) {
  Frame f = Frame::blank(6, 1);
  put_pixel(f, 0, 0, 255, 255, 255);
  put_pixel(f, 1, 0, 255, 0, 0);
  put_pixel(f, 2, 0, 0, 255, 0);
  put_pixel(f, 3, 0, 0, 0, 255);
  put_pixel(f, 4, 0, 0, 0, 0);
  f.pixels[4 * 5 + 3] = 0;  // alpha is ignored: a transparent white is still white
  f.pixels[4 * 5 + 0] = f.pixels[4 * 5 + 1] = f.pixels[4 * 5 + 2] = 255;
  const image::GreyImage l = frame_to_luma(f);
  EXPECT_EQ(l.width, 6u);
  EXPECT_EQ(l.height, 1u);
  EXPECT_EQ(l.pixels, (std::vector<std::uint8_t>{255, 76, 149, 29, 0, 255}));
}

// Every colour, against the weighted sum in exact integer arithmetic, and
// within one step of the single-precision sum.
TEST(FrameToLuma, EveryColourRoundsTheExactSumDown) {
  Frame f = Frame::blank(256, 256);
  image::GreyImage l;
  for (std::uint32_t r = 0; r < 256; ++r) {
    for (std::uint32_t i = 0; i < 256 * 256; ++i) {
      f.pixels[4 * i] = static_cast<std::uint8_t>(r);
      f.pixels[4 * i + 1] = static_cast<std::uint8_t>(i >> 8);
      f.pixels[4 * i + 2] = static_cast<std::uint8_t>(i);
    }
    frame_to_luma(f, l);
    for (std::uint32_t i = 0; i < 256 * 256; ++i) {
      const std::uint32_t g = i >> 8;
      const std::uint32_t b = i & 0xFF;
      const std::uint32_t exact = (299 * r + 587 * g + 114 * b) / 1000;
      ASSERT_EQ(l.pixels[i], exact) << r << " " << g << " " << b;
      const float single =
          0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) + 0.114f * static_cast<float>(b);
      const auto truncated = static_cast<std::uint32_t>(single);
      ASSERT_LE(exact - truncated, 1u) << r << " " << g << " " << b;
    }
  }
}

TEST(FrameToLuma, ShortOrEmptyBuffers) {
  EXPECT_TRUE(frame_to_luma(Frame::blank(0, 0)).pixels.empty());

  // A buffer holding 1.5 pixels of a 2x2 frame: only the whole pixel is read.
  Frame f{{255, 255, 255, 255, 255, 255}, 2, 2};
  EXPECT_EQ(frame_to_luma(f).pixels, (std::vector<std::uint8_t>{255, 0, 0, 0}));

  // Into a buffer left from a larger, brighter frame: the missing pixels are
  // zeros, not what the buffer held.
  Frame white = Frame::blank(3, 3);
  std::fill(white.pixels.begin(), white.pixels.end(), std::uint8_t{255});
  image::GreyImage reused = frame_to_luma(white);
  frame_to_luma(f, reused);
  EXPECT_EQ(reused, frame_to_luma(f));
}

TEST(Drawing, OutOfRangePixelsAreSkipped) {
  Frame empty = Frame::blank(0, 0);
  put_pixel(empty, 0, 0, 1, 2, 3);
  blend_pixel(empty, 0, 0, 1, 2, 3, 1.0f);
  fill_rect(empty, -5, -5, 5, 5, 0xFFFFFF);
  EXPECT_TRUE(empty.pixels.empty());

  Frame f = Frame::blank(4, 3);
  const Frame before = f;
  for (const auto& [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{4, 0}, std::pair{0, 3},
                             std::pair{INT_MIN, INT_MIN}, std::pair{INT_MAX, 0}}) {
    put_pixel(f, x, y, 9, 9, 9);
    blend_pixel(f, x, y, 9, 9, 9, 1.0f);
  }
  fill_rect(f, 2, 2, 1, 3, 0xFFFFFF);  // inverted
  fill_rect(f, 0, 1, 4, 1, 0xFFFFFF);  // empty
  EXPECT_EQ(f, before);

  // Overhanging rectangle: only the part inside is drawn.
  fill_rect(f, -2, -2, 2, 2, pack_rgb(1, 2, 3));
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const bool inside = x < 2 && y < 2;
      EXPECT_EQ(pixel(f, x, y),
                inside ? (std::array<std::uint8_t, 4>{1, 2, 3, 255}) : (std::array<std::uint8_t, 4>{0, 0, 0, 0}))
          << x << "," << y;
    }
  }

  // A buffer shorter than its dimensions claim: pixels past its end are skipped.
  Frame short_frame{std::vector<std::uint8_t>(8, 0), 2, 2};
  fill_rect(short_frame, 0, 0, 2, 2, pack_rgb(7, 7, 7));
  put_pixel(short_frame, 1, 1, 7, 7, 7);
  blend_pixel(short_frame, 1, 1, 7, 7, 7, 1.0f);
  EXPECT_EQ(short_frame.pixels, (std::vector<std::uint8_t>{7, 7, 7, 255, 7, 7, 7, 255}));
}

TEST(Drawing, BlendAndLerpClampAndTruncate) {
  struct Case {
    float alpha;
    std::array<std::uint8_t, 4> expected;
  };
  // Blend 255/0/100 over 0/255/100 with alpha 0x00.
  const Case blends[] = {
      {0.5f, {127, 127, 100, 255}},  // 127.5 truncates
      {2.0f, {255, 0, 100, 255}},    // clamped to 1
      {-1.0f, {0, 255, 100, 255}},   // clamped to 0, still made opaque
  };
  for (const Case& c : blends) {
    Frame f = Frame::blank(1, 1);
    f.pixels = {0, 255, 100, 0};
    blend_pixel(f, 0, 0, 255, 0, 100, c.alpha);
    EXPECT_EQ(pixel(f, 0, 0), c.expected) << "alpha " << c.alpha;
  }

  EXPECT_EQ(lerp_color(0x0000FF, 0xFF0000, 0.5f), 0x7F007Fu);
  EXPECT_EQ(lerp_color(0x102030, 0xFFFFFF, -3.0f), 0x102030u);
  EXPECT_EQ(lerp_color(0x102030, 0xFFFFFF, 7.0f), 0xFFFFFFu);
  EXPECT_EQ(lerp_color(0xAB000000, 0xCD000000, 0.5f), 0u);  // bits above 23 are ignored
}

TEST(HashNoise, WrapsAtThirtyTwoBits) {
  EXPECT_EQ(hash_noise(0), -0.28179097175598145f);
  EXPECT_EQ(hash_noise(1), -0.2263730764389038f);
  EXPECT_EQ(hash_noise(-1), 0.9001262784004211f);
  EXPECT_EQ(hash_noise(12345), -0.892892599105835f);
  // The shift drops the sign bit, so INT_MIN hashes like 0 and INT_MAX like -1.
  EXPECT_EQ(hash_noise(INT_MIN), hash_noise(0));
  EXPECT_EQ(hash_noise(INT_MAX), hash_noise(-1));
}

TEST(FrameLimits, DeliveryCaptureAndPhotoChecks) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t len;
    bool capture, photo;
  };
  const Case cases[] = {
      {2, 2, 16, true, true},
      {0, 2, 0, false, false},
      {2, 0, 0, false, false},
      {2, 2, 15, false, false},
      {4096, 2160, 4096ull * 2160 * 4, true, true},
      {4097, 2160, 4097ull * 2160 * 4, false, true},
      {8192, 4096, 8192ull * 4096 * 4, false, true},
      {8193, 4096, 8193ull * 4096 * 4, false, false},
      // 2^32 x 2^32 pixels must not wrap to a small product
      {0xFFFFFFFFu, 0xFFFFFFFFu, 16, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_capture_buffer_ok(c.w, c.h, c.len), c.capture) << c.w << "x" << c.h;
    EXPECT_EQ(frame_shape_ok(c.w, c.h, c.len, kMaxPhotoPixels), c.photo) << c.w << "x" << c.h;
  }
  EXPECT_TRUE(is_deliverable(Frame::blank(4096, 2160)));
  EXPECT_TRUE(is_encodable_photo(Frame::blank(3, 1)));
  EXPECT_FALSE(is_deliverable(Frame{std::vector<std::uint8_t>(16), 2, 3}));
  EXPECT_FALSE(is_deliverable(Frame::blank(0, 0)));
}

// Odd and even widths, and a single column: each row is reversed pixel by pixel, the
// camera's JPEG no longer matches and is dropped, and mirroring twice gives the frame back.
TEST(MirrorFrame, ReversesEveryRowAndDropsTheCamerasJpeg) {
  for (const std::uint32_t width : {1u, 2u, 3u, 4u}) {
    Frame frame = Frame::blank(width, 2);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<std::uint8_t>(i);
    frame.jpeg = std::make_shared<const std::vector<std::uint8_t>>(3, 0);
    const Frame original = frame;
    mirror_frame(frame);
    EXPECT_TRUE(frame.mirrored);
    EXPECT_FALSE(frame.jpeg);
    for (std::uint32_t y = 0; y < 2; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t at = (y * width + x) * 4;
        const std::size_t from = (y * width + (width - 1 - x)) * 4;
        EXPECT_TRUE(std::equal(frame.pixels.begin() + at, frame.pixels.begin() + at + 4,
                               original.pixels.begin() + from))
            << width << " " << x << "," << y;
      }
    }
    mirror_frame(frame);
    EXPECT_FALSE(frame.mirrored);
    EXPECT_EQ(frame.pixels, original.pixels);
  }
}

}  // namespace
}  // namespace camera
