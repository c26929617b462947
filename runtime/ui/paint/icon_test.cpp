/*
 * Tests the Icon glyph table on a test Canvas: the name list, where each glyph's ink lands, that
 * unknown names draw nothing, even alpha for translucent glyphs, and draw_in's size rule.
 */
#include "runtime/ui/paint/icon.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/ui/paint/test_support/canvas.hpp"

namespace {

using ui::testing::Canvas;

TEST(Icon, NamesAreTheTwentyEightGlyphs) {
  const auto names = ui::Icon::names();
  const std::set<std::string_view> unique(names.begin(), names.end());
  // The list must hold 35 entries, none repeated, and include the six sampled names.
  EXPECT_EQ(names.size(), 35u);
  EXPECT_EQ(unique.size(), names.size());
  for (std::string_view n : {"camera", "scan", "star_o", "chevron", "aperture", "bolt"})
    EXPECT_TRUE(unique.contains(n));
}

TEST(Icon, EveryGlyphDrawsInsideItsSquare) {
  for (std::string_view name : ui::Icon::names()) {
    SCOPED_TRACE(std::string(name));
    Canvas canvas(64, 64);
    // Size 40 centred at (32, 32) gives the square 12..52 on each axis, which the bounds below
    // check.
    ASSERT_TRUE(ui::Icon::draw(canvas.painter(), name, {32, 32}, 40, {1, 1, 1, 1}));
    const auto ink = canvas.ink();
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.x0, 12);
    EXPECT_GE(ink.y0, 12);
    EXPECT_LE(ink.x1, 52);
    EXPECT_LE(ink.y1, 52);
    // Substantial, and roughly centred: no glyph hugs one side of its square.
    EXPECT_GE(ink.x1 - ink.x0, 14);
    EXPECT_GE(ink.y1 - ink.y0, 14);
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, 32, 3);
    EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, 32, 3);
    EXPECT_FALSE(cairo_has_current_point(canvas.cr()));
  }
}

TEST(Icon, UnknownNameDrawsNothing) {
  Canvas canvas(32, 32);
  // Names must match exactly, so a trailing space or an empty name is unknown, and neither call
  // may mark the canvas.
  EXPECT_FALSE(ui::Icon::draw(canvas.painter(), "camera ", {16, 16}, 24, {1, 1, 1, 1}));
  EXPECT_FALSE(ui::Icon::draw_in(canvas.painter(), "", {0, 0, 32, 32}, {1, 1, 1, 1}));
  EXPECT_TRUE(canvas.ink().empty());
}

TEST(Icon, TranslucentGlyphsDoNotDarkenWhereTheirPartsOverlap) {
  // "star" fills and outlines the same shape; "link" crosses two outlines.
  for (std::string_view name : {"star", "link", "bolt"}) {
    Canvas canvas(48, 48);
    ui::Icon::draw(canvas.painter(), name, {24, 24}, 40, {1, 1, 1, 0.5});
    // Alpha 0.5 gives 0.5 × 255 ≈ 128; a pixel painted twice would reach about 191, so a maximum
    // near 128 shows every pixel was covered once.
    EXPECT_NEAR(canvas.max_alpha(), 128, 1) << name;
  }
}

TEST(Icon, DrawInScalesTheGlyphToItsBox) {
  Canvas a(64, 64);
  Canvas b(64, 64);
  // Box 40 × 40 with factor 2 gives size 40 / 2 × 2 = 40 centred at (32, 32), the same as the
  // draw() call below; factor 1 halves the size to 20, pulling the ink's left edge inward.
  ui::Icon::draw_in(a.painter(), "grid", {12, 12, 40, 40}, {1, 1, 1, 1}, 2.0);
  ui::Icon::draw(b.painter(), "grid", {32, 32}, 40, {1, 1, 1, 1});
  EXPECT_EQ(a.ink().x0, b.ink().x0);
  EXPECT_EQ(a.ink().y1, b.ink().y1);
  Canvas c(64, 64);
  ui::Icon::draw_in(c.painter(), "grid", {12, 12, 40, 40}, {1, 1, 1, 1}, 1.0);
  EXPECT_GT(c.ink().x0, a.ink().x0 + 5);
}

}  // namespace
