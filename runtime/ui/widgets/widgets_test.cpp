/*
 * Pixel-level checks of the widget painters on small test canvases: each test paints, then samples
 * a few pixels or the painted extent and compares them with the geometry the painters compute.
 */
#include "runtime/ui/widgets/widgets.hpp"

#include <gtest/gtest.h>

#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/paint/test_support/canvas.hpp"

namespace {

using ui::testing::Canvas;

TEST(Toggle, KnobSitsOnTheSideOfItsState) {
  for (const bool on : {false, true}) {
    Canvas canvas(46, 26);
    ui::Toggle::paint(canvas.painter(), {0, 0, 46, 26}, on, false);
    // 13 and 33 are the knob centres for off and on at the natural 46 × 26 size (inset 2.99, knob
    // radius 10.01).
    const auto left = canvas.at(13, 13);
    const auto right = canvas.at(33, 13);
    const auto& knob = on ? right : left;
    const auto& track = on ? left : right;
    // The knob sample must be near-white (channel sum over 660) and the track sample must not,
    // with green under 200.
    EXPECT_GT(knob.r + knob.g + knob.b, 3 * 220) << on;
    EXPECT_LT(track.g, 200) << on;
    // The pill's rounded corner leaves the canvas corner untouched.
    EXPECT_EQ(canvas.at(0, 0).a, 0);
  }
}

TEST(Button, StylesAreTellableApart) {
  auto fill_of = [](ui::ButtonKind kind, bool hovered, bool disabled) {
    ui::ButtonStyle style;
    style.kind = kind;
    style.hovered = hovered;
    style.disabled = disabled;
    Canvas canvas(80, 40);
    // An empty label with no icon paints only fill and outline, so (6, 20), just inside the left
    // edge, reads the plain fill.
    ui::Button::paint(canvas.painter(), {0, 0, 80, 40}, "", style);
    return canvas.at(6, 20);
  };
  const auto primary = fill_of(ui::ButtonKind::Primary, false, false);
  const auto secondary = fill_of(ui::ButtonKind::Secondary, false, false);
  const auto disabled = fill_of(ui::ButtonKind::Primary, false, true);
  const auto hovered = fill_of(ui::ButtonKind::Secondary, true, false);
  EXPECT_GT(primary.r, secondary.r + 100);  // the accent stands out
  EXPECT_LT(disabled.r, primary.r - 100);   // a disabled call to action loses it
  EXPECT_GT(hovered.r, secondary.r);
}

TEST(Toast, SitsAboveTheBottomStripAndStaysInsideItsContent) {
  Canvas canvas(400, 300);
  ui::Painter& p = canvas.painter();
  const ui::Rect content{0, 0, 400, 300};
  const ui::Rect r = ui::toast::transient_rect(p, content, "Photo saved");
  // With kLift at 96, the bottom lands at 204 in 300-high content.
  EXPECT_DOUBLE_EQ(r.bottom(), content.bottom() - ui::toast::kLift);
  EXPECT_NEAR(r.center().x, 200, 0.01);

  const std::string long_text(300, 'W');
  const ui::Rect wide = ui::toast::transient_rect(p, content, long_text, ui::toast::Tone::Failure);
  EXPECT_DOUBLE_EQ(wide.w, 400 - 32);

  // Content 60 high at y 50: the pill is clamped to content.y + 8 instead of rising above it.
  const ui::Rect tiny = ui::toast::transient_rect(p, {0, 50, 400, 60}, "Photo saved");
  EXPECT_GE(tiny.y, 58);

  ui::toast::paint_transient(p, content, "");
  EXPECT_TRUE(canvas.ink().empty());
  ui::toast::paint_transient(p, content, long_text, ui::toast::Tone::Caution);
  const auto ink = canvas.ink();
  ASSERT_FALSE(ink.empty());
  // The painted ink, shadow included, stays within 12 px of the pill sideways and 16 below it.
  EXPECT_GE(ink.x0, wide.x - 12);
  EXPECT_LE(ink.x1, wide.right() + 12);
  EXPECT_LE(ink.y1, wide.bottom() + 16);
}

}  // namespace
