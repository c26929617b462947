/*
 * Checks Painter and Image by reading back pixels of a small Canvas: rounded corners, inset
 * strokes, holes, gradient alpha, RGBA conversion and its input checks, scaling and fit, clip
 * scopes, and the cap and join left on the context afterwards.
 */
#include "runtime/ui/paint/painter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/ui/paint/test_support/canvas.hpp"

namespace {

using ui::Color;
using ui::Rect;
using ui::testing::Canvas;

constexpr Color kRed{1, 0, 0, 1};

TEST(Painter, RoundedShapesKeepTheirCornersAndStrokesStayInside) {
  Canvas canvas(64, 64);
  ui::Painter& p = canvas.painter();
  // Radius 12 on a 40 × 40 square leaves the corner pixels (0, 0) and (39, 39) outside the arcs,
  // while the middle of the top edge at (20, 0) is covered.
  p.fill_round({0, 0, 40, 40}, 12, kRed);
  EXPECT_EQ(canvas.at(0, 0).a, 0);
  EXPECT_EQ(canvas.at(39, 39).a, 0);
  EXPECT_EQ(canvas.at(20, 20).a, 255);
  EXPECT_EQ(canvas.at(20, 20).r, 255);
  EXPECT_EQ(canvas.at(20, 0).a, 255);  // straight edges reach the rectangle's side

  // A 2 px outline of a square occupies its two outermost pixel rows and nothing else.
  p.stroke_round({44, 44, 16, 16}, 0, 2, kRed);
  EXPECT_EQ(canvas.at(43, 50).a, 0);
  EXPECT_EQ(canvas.at(44, 50).a, 255);
  EXPECT_EQ(canvas.at(45, 50).a, 255);
  EXPECT_EQ(canvas.at(46, 50).a, 0);
  EXPECT_EQ(canvas.at(59, 50).a, 255);
  EXPECT_EQ(canvas.at(60, 50).a, 0);
}

TEST(Painter, FillAroundAHoleLeavesTheHoleAndNoSeams) {
  Canvas canvas(40, 40);
  // The hole reaches past the filled rectangle and its edges fall between pixels.
  canvas.painter().fill_rect_around({0, 0, 20, 20}, {5.5, 5.5, 30, 30}, kRed);
  EXPECT_EQ(canvas.at(2, 2).a, 255);
  EXPECT_EQ(canvas.at(2, 5).a, 255) << "beside the hole's edge, fully covered";
  EXPECT_NEAR(canvas.at(5, 10).a, 128, 1);
  EXPECT_EQ(canvas.at(10, 10).a, 0);
  EXPECT_EQ(canvas.at(25, 25).a, 0) << "the hole outside the rectangle is not filled";
}

TEST(Painter, LinearGradientRunsBetweenItsEndpointAlphas) {
  Canvas canvas(8, 100);
  const std::array<ui::GradientStop, 2> stops{{{0, Color{0, 0, 0, 0.42}}, {1, Color{0, 0, 0, 0}}}};
  // Alpha falls from 0.42 × 255 ≈ 107 at the top to 0 at the bottom, passing 0.21 × 255 ≈ 54
  // halfway, and never rises going down.
  canvas.painter().fill_linear_gradient({0, 0, 8, 100}, {0, 0}, {0, 100}, stops);
  EXPECT_NEAR(canvas.at(4, 0).a, 0.42 * 255, 2);
  EXPECT_LE(canvas.at(4, 99).a, 2);
  EXPECT_NEAR(canvas.at(4, 50).a, 0.21 * 255, 3);
  for (int y = 1; y < 100; ++y) EXPECT_LE(canvas.at(4, y).a, canvas.at(4, y - 1).a) << y;
}

TEST(Image, ConvertsStraightRgbaToPremultipliedNativeWords) {
  // Four pixels: opaque red, green at alpha 128 (premultiplied to 128), a transparent pixel whose
  // colour must drop to 0, and opaque (200, 100, 50).
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 128, 10, 20, 30, 0, 200, 100, 50, 255};
  const ui::Image image = ui::Image::from_rgba(rgba, 2, 2);
  ASSERT_FALSE(image.empty());
  cairo_surface_flush(image.surface());
  const unsigned char* data = cairo_image_surface_get_data(image.surface());
  const int stride = cairo_image_surface_get_stride(image.surface());
  auto word = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]; };
  EXPECT_EQ(word(0, 0), 0xFFFF0000u);
  EXPECT_EQ(word(1, 0), 0x80008000u);
  EXPECT_EQ(word(0, 1), 0x00000000u);
  EXPECT_EQ(word(1, 1), 0xFFC86432u);
}

TEST(Image, RefusesBuffersThatDoNotMatchTheSize) {
  struct Case {
    std::size_t bytes;
    std::uint32_t w, h;
  };
  // The last case exceeds kMaxSide on both sides, so it is refused before the size product is
  // computed.
  const Case cases[] = {
      {15, 2, 2},                      // one byte short
      {0, 0, 0},                       // nothing
      {16, 0, 4},                      // zero width
      {16, 40000, 1},                  // wider than cairo allows
      {16, 0x80000000u, 0x80000000u},  // size overflows
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> rgba(c.bytes, 255);
    const ui::Image image = ui::Image::from_rgba(rgba, c.w, c.h);
    EXPECT_TRUE(image.empty()) << c.bytes << " " << c.w << "x" << c.h;
    Canvas canvas(8, 8);
    // An empty Image must paint nothing.
    image.paint_at(canvas.painter(), {0, 0, 8, 8});
    EXPECT_TRUE(canvas.ink().empty());
  }
}

TEST(Image, ScalesIntoTheDestinationWithCrispEdges) {
  // red green / blue transparent
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};
  const ui::Image image = ui::Image::from_rgba(rgba, 2, 2);
  Canvas canvas(60, 60);
  // The 2 × 2 image is scaled 20× into {10, 10, 40, 40}; padded edges keep full colour at the
  // border pixels, and nothing spills outside the destination.
  image.paint_at(canvas.painter(), {10, 10, 40, 40});

  const auto red = canvas.at(10, 10);  // the very edge keeps the full colour
  EXPECT_EQ(red.a, 255);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(canvas.at(49, 10).g, 255);
  EXPECT_EQ(canvas.at(10, 49).b, 255);
  EXPECT_EQ(canvas.at(49, 49).a, 0);
  EXPECT_EQ(canvas.at(9, 20).a, 0);
  EXPECT_EQ(canvas.at(20, 9).a, 0);
  EXPECT_EQ(canvas.at(50, 20).a, 0);
  EXPECT_EQ(canvas.at(20, 50).a, 0);
}

TEST(Image, FitsByCoverOrContain) {
  // Under Contain the 2 × 1 strip becomes 40 × 20, inking rows 10..30. Under Cover it becomes 80 ×
  // 40 but is cropped to the destination 10..50.
  const std::vector<std::uint8_t> wide(4 * 2, 255);  // a 2 × 1 white strip
  const ui::Image image = ui::Image::from_rgba(wide, 2, 1);
  {
    Canvas canvas(40, 40);
    canvas.painter().draw_image(image, {0, 0, 40, 40}, ui::ImageFit::Contain);
    const auto ink = canvas.ink();
    EXPECT_EQ(ink.x0, 0);
    EXPECT_EQ(ink.x1, 40);
    EXPECT_EQ(ink.y0, 10);
    EXPECT_EQ(ink.y1, 30);
  }
  {
    Canvas canvas(60, 60);
    canvas.painter().draw_image(image, {10, 10, 40, 40}, ui::ImageFit::Cover);
    const auto ink = canvas.ink();
    EXPECT_EQ(ink.x0, 10);
    EXPECT_EQ(ink.x1, 50);
    EXPECT_EQ(ink.y0, 10);
    EXPECT_EQ(ink.y1, 50);
  }
}

TEST(Painter, RoundedClipHoldsOnlyWhileItsScopeLives) {
  Canvas canvas(40, 40);
  ui::Painter& p = canvas.painter();
  {
    // The radius-16 clip leaves the square's corners empty; once the scope ends, a fill at (0, 0)
    // lands again.
    const ui::ClipScope clip = p.clip_round({0, 0, 40, 40}, 16);
    p.fill_rect({0, 0, 40, 40}, kRed);
  }
  EXPECT_EQ(canvas.at(0, 0).a, 0);
  EXPECT_EQ(canvas.at(39, 0).a, 0);
  EXPECT_EQ(canvas.at(20, 20).a, 255);
  p.fill_rect({0, 0, 2, 2}, kRed);
  EXPECT_EQ(canvas.at(0, 0).a, 255);
}

TEST(Painter, LeavesNoPathOrStateBehind) {
  Canvas canvas(20, 20);
  ui::Painter& p = canvas.painter();
  const std::array<ui::Point, 3> pts{{{1, 1}, {18, 1}, {9, 18}}};
  // A closed round polyline and a round-capped line must leave no current point and restore butt
  // caps and miter joins.
  p.stroke_polyline(pts, 2, kRed, ui::LineJoin::Round, ui::LineCap::Round, true);
  p.line({0, 0}, {20, 20}, 1, kRed, ui::LineCap::Round);
  EXPECT_FALSE(cairo_has_current_point(canvas.cr()));
  EXPECT_EQ(cairo_get_line_cap(canvas.cr()), CAIRO_LINE_CAP_BUTT);
  EXPECT_EQ(cairo_get_line_join(canvas.cr()), CAIRO_LINE_JOIN_MITER);
}

}  // namespace
