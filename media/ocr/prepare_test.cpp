#include <gtest/gtest.h>

#include <cmath>

#include "media/ocr/ocr.hpp"
#include "media/ocr/test_support/page.hpp"

namespace {

using namespace ocr;

image::GreyImage grey_of(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  return image::GreyImage{std::move(pixels), width, height};
}

image::RgbaImage rgba_of(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba) {
  return image::RgbaImage{std::move(rgba), width, height};
}

const std::string kProse =
    "Every scanned page arrives slightly turned, and the lines of text then cross the rows of "
    "pixels at a small angle. Straightening the page first gives the recogniser clean lines to "
    "read, which matters most for long lines and for narrow columns set close together. The "
    "search tries angles in half degree steps and keeps the one whose rows are sharpest.";

image::GreyImage prepared_grey(const image::RgbaImage& page) {
  image::GreyImage grey = to_grey(page);
  raise_contrast(grey);
  return grey;
}

TEST(OcrPrepare, SizeBounds) {
  struct Case {
    std::uint32_t width, height;
    bool accepted;
  };
  const Case cases[] = {{10'000, 6'000, true}, {6'000, 10'000, true}, {10'001, 10, false},  {10, 10'001, false},
                        {8'000, 8'000, false}, {7'745, 7'745, true},  {7'746, 7'746, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(within_ocr_bounds(c.width, c.height), c.accepted);
  }
  // Refused from the size alone, before a pixel is read.
  const auto refused = prepare_for_ocr(rgba_of(10'001, 10, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OcrErrorKind::ImageTooLarge);
}

TEST(OcrPrepare, GreyLevelsAndContrast) {
  // Rec. 709 weights; a translucent pixel is seen over white.
  const auto grey = to_grey(rgba_of(6, 1, {255, 255, 255, 255, 0, 0, 0,   255, 255, 0, 0, 255,  //
                                           0,   255, 0,   255, 0, 0, 255, 255, 0,   0, 0, 128}));
  EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{255, 0, 54, 182, 18, 127}));

  // ((v / 255 - 0.5) * 1.22^2 + 0.5) * 255, clamped, truncated.
  auto levels = grey_of(7, 1, {0, 30, 100, 128, 200, 230, 255});
  raise_contrast(levels);
  EXPECT_EQ(levels.pixels, (std::vector<std::uint8_t>{0, 0, 86, 128, 235, 255, 255}));
}

TEST(OcrPrepare, OtsuThreshold) {
  // Two levels: every threshold between them separates equally well, the first is kept.
  std::vector<std::uint8_t> two(100, 220);
  std::fill(two.begin(), two.begin() + 30, 20);
  EXPECT_EQ(otsu_threshold(grey_of(10, 10, two)), 20);
  // One level: nothing to separate, the default stays.
  EXPECT_EQ(otsu_threshold(grey_of(10, 10, std::vector<std::uint8_t>(100, 40))), 127);
}

TEST(OcrPrepare, ProjectionScoreSquaresRowCounts) {
  // A dark row of four: one bin of 4 at 0 degrees; turned a quarter, four bins of 1.
  std::vector<std::uint8_t> row(16, 255);
  std::fill(row.begin() + 4, row.begin() + 8, 100);
  const auto image = grey_of(4, 4, row);
  EXPECT_EQ(projection_score(image, 100, 0), 16u);  // level == threshold counts as dark
  EXPECT_EQ(projection_score(image, 99, 0), 0u);
  EXPECT_EQ(projection_score(image, 100, 90), 4u);
  // A diagonal spreads over five rows at 0 degrees and gathers into one at -45.
  std::vector<std::uint8_t> diagonal(25, 255);
  for (std::size_t i = 0; i < 5; ++i) diagonal[i * 6] = 0;
  EXPECT_EQ(projection_score(grey_of(5, 5, diagonal), 0, 0), 5u);
  EXPECT_EQ(projection_score(grey_of(5, 5, diagonal), 0, -45), 25u);
}

TEST(OcrPrepare, RotateAboutCenter) {
  std::vector<std::uint8_t> numbers(25);
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::uint8_t>(i);
  const auto image = grey_of(5, 5, numbers);
  EXPECT_EQ(rotate_about_center(image, 0).pixels, image.pixels);
  // A quarter turn: out(x, y) = in(y, 4 - x) inside (the border may round either way).
  const auto quarter = rotate_about_center(image, 90);
  for (std::uint32_t y = 1; y < 4; ++y) {
    for (std::uint32_t x = 1; x < 4; ++x) EXPECT_EQ(quarter.at(x, y), image.at(y, 4 - x)) << x << "," << y;
  }
  // Corners brought in from outside the picture are white; the centre stays.
  const auto turned = rotate_about_center(grey_of(7, 7, std::vector<std::uint8_t>(49, 0)), 45);
  for (const auto& [x, y] : {std::pair{0u, 0u}, {6u, 0u}, {0u, 6u}, {6u, 6u}}) EXPECT_EQ(turned.at(x, y), 255);
  EXPECT_EQ(turned.at(3, 3), 0);
  EXPECT_EQ(turned.width, 7u);
}

TEST(OcrPrepare, SkewIsFoundOnlyWhereThereIsSomethingToStraighten) {
  // The page is drawn turned clockwise by `skew`; the straightening angle turns it back.
  struct Case {
    const char* name;
    std::uint32_t width, height;
    double skew;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"straight", 800, 1000, 0, std::nullopt},
      {"below the correction", 800, 1000, 0.3, std::nullopt},
      {"two degrees", 800, 1000, 2, -2},
      {"minus two degrees", 800, 1000, -2, 2},
      {"three degrees on a page past the work size", 1240, 1754, 3, -3},
      {"minus three degrees, landscape", 1754, 1240, -3, 3},
      // The search reaches 5 degrees either way; a page turned further is brought as close as
      // the limit allows.
      {"five degrees", 800, 1000, 5, -5},
      {"minus five degrees", 800, 1000, -5, 5},
      {"past five degrees", 800, 1000, 6, -5},
      {"past minus five degrees", 800, 1000, -6, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = test_pages::render_page({c.width, c.height, {kProse + " " + kProse}, 30, c.skew});
    const auto found = estimate_skew(prepared_grey(page));
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << found.value_or(0);
    if (c.expected) {
      EXPECT_EQ(*found, *c.expected);
    }
  }
}

TEST(OcrPrepare, NothingToJudgeOnTinyBlankOrDarkPages) {
  const auto text = prepared_grey(test_pages::render_page({400, 400, {kProse}, 16, 3}));
  ASSERT_TRUE(estimate_skew(text));  // the same text does show its skew
  image::GreyImage tiny{std::vector<std::uint8_t>(31 * 400), 31, 400};
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 31; ++x) tiny.pixels[y * 31 + x] = text.at(x + 180, y);
  }
  EXPECT_FALSE(estimate_skew(tiny));
  EXPECT_FALSE(estimate_skew(grey_of(400, 400, std::vector<std::uint8_t>(160'000, 255))));
  // More than 40 % dark: the text drawn on a page that is mostly black.
  image::GreyImage dark = text;
  for (std::size_t i = 0; i < dark.pixels.size() / 2; ++i) dark.pixels[i] = 0;
  EXPECT_FALSE(estimate_skew(dark));
}

TEST(OcrPrepare, PrepareStraightensAndReportsTheAngle) {
  const auto page = test_pages::render_page({1000, 1300, {kProse}, 30, 2.5});
  const auto prepared = prepare_for_ocr(page);
  ASSERT_TRUE(prepared);
  ASSERT_TRUE(prepared->deskew_angle);
  EXPECT_EQ(*prepared->deskew_angle, -2.5);
  EXPECT_EQ(prepared->image.width, 1000u);
  EXPECT_EQ(prepared->image.height, 1300u);
  EXPECT_FALSE(estimate_skew(prepared->image)) << "already straight";

  const auto straight = prepare_for_ocr(test_pages::render_page({1000, 1300, {kProse}, 30, 0}));
  ASSERT_TRUE(straight);
  EXPECT_FALSE(straight->deskew_angle);
}

}  // namespace
