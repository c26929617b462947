/*
 * Checks touch-target growth and clamping on a 400 × 300 content area, and that hit tests send a
 * press to the topmost control. The expected rectangles follow from growing about the centre to 44
 * and cutting back at the content's edges.
 */
#include "runtime/ui/widgets/controls.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(TouchTarget, GrowsSmallControlsAboutTheirCentreAndStaysInsideTheContent) {
  const Rect content{0, 0, 400, 300};
  struct Case {
    const char* what;
    Rect drawn;
    Rect expected;
  };
  // Corner case: {0, 0, 20, 20} grows to x = −12, is clamped to 0, and its right edge at 32 gives
  // a width of 32. Bottom-right: x = 373 plus 44 reaches 417, which is cut to 400, giving 27.
  const Case cases[] = {
      {"small, in the open", {100, 100, 20, 10}, {88, 83, 44, 44}},
      {"large enough already", {100, 100, 60, 50}, {100, 100, 60, 50}},
      {"one side short", {100, 100, 80, 30}, {100, 93, 80, 44}},
      {"at the top-left corner", {0, 0, 20, 20}, {0, 0, 32, 32}},
      {"at the bottom-right corner", {390, 290, 10, 10}, {373, 273, 27, 27}},
  };
  for (const Case& c : cases) EXPECT_EQ(touch_target(c.drawn, content), c.expected) << c.what;
}

TEST(ControlList, APressGoesToTheTopmostControlUnderThePointer) {
  ControlList list;
  list.add_exact({.bounds = {0, 0, 100, 100}, .action = 1, .id = "under"});
  // "over" is drawn at {40, 40, 10, 10} and grows to {23, 23, 44, 44}, so (24, 24) is inside it
  // and (22, 22) falls through to "under".
  list.add_touch_target({.bounds = {40, 40, 10, 10}, .action = 2, .id = "over"}, {0, 0, 100, 100});
  ASSERT_TRUE(list.topmost_at({45, 45}));
  EXPECT_EQ(list.topmost_at({45, 45})->action, 2u);
  EXPECT_EQ(list.topmost_at({24, 24})->action, 2u);  // inside the grown target
  EXPECT_EQ(list.topmost_at({22, 22})->action, 1u);  // outside it
  // x = 100 is the right edge of "under", outside by the half-open rule.
  EXPECT_EQ(list.topmost_at({100, 50}), nullptr);    // right and bottom edges are outside
  EXPECT_EQ(list.find("under")->action, 1u);
  EXPECT_EQ(list.find("missing"), nullptr);
  list.clear();
  EXPECT_TRUE(list.all().empty());
}

}  // namespace
}  // namespace ui
