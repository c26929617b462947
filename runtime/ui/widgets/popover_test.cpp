/*
 * Exercises Popover only through its public calls: static placement against hand-worked frames,
 * then pointer, key, wheel and semantic-action responses. Pointer tests recompute the layout with
 * Popover::place from the same anchor, row count and content the popover was drawn with, so their
 * points land where it last laid itself out. The key test opens without drawing, covering input
 * before any layout exists.
 */
#include "runtime/ui/widgets/popover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/ui/loop/event.hpp"
#include "runtime/ui/paint/test_support/canvas.hpp"

namespace ui {
namespace {

using Kind = PopoverResponse::Kind;
using testing::Canvas;

// The default content; less kMargin the usable room is x 8..792 and y 8..592, which the placement
// cases are measured against.
constexpr Rect kContent{0, 0, 800, 600};

Event press(Point at, PointerButton button = PointerButton::Primary) {
  return {.kind = Event::Kind::PointerPress, .position = at, .button = button};
}
Event key(Key k) { return {.kind = Event::Kind::KeyPress, .key = k}; }

std::vector<std::string> numbered(int count) {
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) labels.push_back("Entry " + std::to_string(i));
  return labels;
}

// A popover opened at `anchor` and drawn once, as the frame after the opening click does.
struct Drawn {
  Canvas canvas{800, 600};
  Popover popover;
  // Drawn once right after opening because pointer presses are read against the last draw's
  // layout.
  Drawn(Rect anchor, int rows, std::optional<std::size_t> current = std::nullopt, Rect content = kContent) {
    popover.open_at(anchor, "Scan resolution", numbered(rows), current);
    popover.draw(canvas.painter(), content);
  }
};

TEST(Popover, PlacementStaysInsideTheContent) {
  // Each further row adds 44, so three rows are 94 + 88 = 182 tall.
  const double one_row = 2 * Popover::kPadding + Popover::kTitleHeight + Popover::kRowHeight;  // 94
  struct Case {
    const char* what;
    Rect anchor;
    std::size_t rows;
    Rect content;
    Rect frame;
    bool above;
  };
  // Worked through for kContent: the first anchor ends at y 144, so the frame starts 6 lower at
  // 150 with the 240 minimum width; at y 500 only 42 px remain below, so it flips to end at 494.
  // Twenty rows need 930 px: under an anchor at y 250, 292 remain below against 236 above, while
  // at y 340 above (326) beats below (202). The right-edge anchor slides to 792 - 240 = 552.
  const Case cases[] = {
      {"below a narrow anchor, at least the minimum width",
       {100, 100, 120, 44},
       3,
       kContent,
       {100, 150, 240, one_row + 88},
       false},
      {"a wide anchor gives its width, up to the maximum",
       {100, 100, 500, 44},
       1,
       kContent,
       {100, 150, 360, one_row},
       false},
      {"no room below: flips above the anchor",
       {100, 500, 120, 44},
       3,
       kContent,
       {100, 494 - (one_row + 88), 240, one_row + 88},
       true},
      {"at the right edge: slides left", {700, 100, 120, 44}, 1, kContent, {552, 150, 240, one_row}, false},
      {"too tall for either side: the roomier side, shortened",
       {100, 250, 120, 44},
       20,
       kContent,
       {100, 300, 240, 292},
       false},
      {"roomier above", {100, 340, 120, 44}, 20, kContent, {100, 8, 240, 326}, true},
      {"an anchor off screen still lands inside",
       {-400, 900, 120, 44},
       2,
       kContent,
       {8, 592 - (one_row + 44), 240, one_row + 44},
       true},
      {"content narrower than the popover", {10, 10, 120, 20}, 1, {0, 0, 200, 400}, {8, 36, 184, one_row}, false},
      {"content shorter than one row", {10, 10, 120, 20}, 5, {0, 0, 400, 60}, {10, 8, 240, 44}, false},
  };
  for (const Case& c : cases) {
    const PopoverLayout layout = Popover::place(c.anchor, c.rows, c.content);
    EXPECT_EQ(layout.frame, c.frame) << c.what;
    EXPECT_EQ(layout.above, c.above) << c.what;
    // Besides the exact frame, each case must keep the frame inside the content less kMargin on
    // all four sides.
    const Rect room = c.content.inset(Popover::kMargin);
    EXPECT_GE(layout.frame.x, room.x) << c.what;
    EXPECT_GE(layout.frame.y, room.y) << c.what;
    EXPECT_LE(layout.frame.right(), room.right()) << c.what;
    EXPECT_LE(layout.frame.bottom(), room.bottom()) << c.what;
  }
}

TEST(Popover, AClickOnARowChoosesItAndClosesThePopover) {
  Drawn d({100, 100, 120, 44}, 3, 0);
  const PopoverLayout layout = Popover::place({100, 100, 120, 44}, 3, kContent);
  // Half-way down the second row of the viewport (1.5 × 44 past list.y), so with no scroll the
  // point hits entry 1.
  const Point row1{layout.list.x + 40, layout.list.y + Popover::kRowHeight * 1.5};

  // A secondary-button press and a hover over a row are consumed without choosing; the primary
  // press below is what chooses.
  EXPECT_EQ(d.popover.handle_event(press(row1, PointerButton::Secondary)).kind, Kind::Consumed);
  EXPECT_EQ(d.popover.handle_event({.kind = Event::Kind::PointerMove, .position = row1}).kind, Kind::Consumed);
  EXPECT_EQ(d.popover.highlighted(), 1u);  // hover highlights
  // y + 20 falls in the padding and title band (6 + 38) above the first row.
  EXPECT_EQ(d.popover.handle_event(press({layout.frame.x + 30, layout.frame.y + 20})).kind, Kind::Consumed)
      << "the title is part of the popover";
  EXPECT_TRUE(d.popover.is_open());

  EXPECT_EQ(d.popover.handle_event(press(row1)), (PopoverResponse{Kind::Chose, 1}));
  EXPECT_FALSE(d.popover.is_open());
  // Once closed, the same press passes through as Ignored.
  EXPECT_EQ(d.popover.handle_event(press(row1)).kind, Kind::Ignored) << "closed: events are the application's";
}

TEST(Popover, PressOutsideOrEscapeDismisses) {
  {
    Drawn d({100, 100, 120, 44}, 3);
    // (110, 110) lies on the anchor, above the frame that starts at y 150, so it counts as
    // outside.
    EXPECT_EQ(d.popover.handle_event(press({110, 110})).kind, Kind::Dismissed) << "a press on the anchor itself";
    EXPECT_FALSE(d.popover.is_open());
  }
  {
    Drawn d({100, 100, 120, 44}, 3);
    EXPECT_EQ(d.popover.handle_event(key(Key::Character)).kind, Kind::Consumed) << "other keys stay with it";
    EXPECT_EQ(d.popover.handle_event(key(Key::Escape)).kind, Kind::Dismissed);
    EXPECT_FALSE(d.popover.is_open());
  }
}

TEST(Popover, ArrowKeysMoveTheHighlightAndEnterChooses) {
  Popover popover;
  // Opened with current 1 and never drawn, so key handling here runs without a layout.
  popover.open_at({100, 100, 120, 44}, "Paper source", {"Flatbed", "Feeder", "Duplex feeder"}, 1);
  EXPECT_EQ(popover.highlighted(), 1u) << "starts at the current entry";
  // Keys work before the first draw as well.
  popover.handle_event(key(Key::Down));
  popover.handle_event(key(Key::Down));
  EXPECT_EQ(popover.highlighted(), 2u) << "stops at the last entry";
  for (int i = 0; i < 4; ++i) popover.handle_event(key(Key::Up));
  EXPECT_EQ(popover.highlighted(), 0u);
  popover.handle_event(key(Key::End));
  EXPECT_EQ(popover.handle_event(key(Key::Enter)), (PopoverResponse{Kind::Chose, 2}));

  // Without a current entry, nothing is highlighted: Enter does nothing, Down starts at the top.
  popover.open_at({100, 100, 120, 44}, "Document scanner", {"A", "B"}, 7);
  // Index 7 is past the two labels, so it names no entry and nothing starts highlighted.
  EXPECT_EQ(popover.highlighted(), std::nullopt);
  EXPECT_EQ(popover.handle_event(key(Key::Enter)).kind, Kind::Consumed);
  popover.handle_event(key(Key::Down));
  // Space chooses like Enter.
  EXPECT_EQ(popover.handle_event(key(Key::Space)), (PopoverResponse{Kind::Chose, 0}));
}

TEST(Popover, ATallListScrollsToKeepTheHighlightInView) {
  const Rect anchor{100, 250, 120, 44};
  Drawn d(anchor, 20, 0);
  const PopoverLayout layout = Popover::place(anchor, 20, kContent);
  // The largest scroll offset: the rows' total height less the viewport's.
  const double most = layout.rows_height - layout.list.h;
  ASSERT_GT(most, 0);

  // End moves to entry 19 and scrolls just far enough to reveal it, which is the bottom.
  d.popover.handle_event(key(Key::End));
  EXPECT_DOUBLE_EQ(d.popover.scroll_offset(), most);
  // The row at the bottom of the viewport is now the last entry.
  EXPECT_EQ(d.popover.handle_event(press({layout.list.x + 40, layout.list.bottom() - 4})),
            (PopoverResponse{Kind::Chose, 19}));

  Drawn w(anchor, 20, 0);
  // A negative wheel y scrolls toward the end and clamps at most; the +1 step after it moves back
  // 48, so one wheel unit is 48 px of scroll.
  w.popover.handle_event({.kind = Event::Kind::Wheel, .wheel_delta = {0, -1000}});
  EXPECT_DOUBLE_EQ(w.popover.scroll_offset(), most) << "the wheel stops at the end";
  w.popover.handle_event({.kind = Event::Kind::Wheel, .wheel_delta = {0, 1}});
  EXPECT_DOUBLE_EQ(w.popover.scroll_offset(), most - 48);
}

TEST(Popover, RowsAreAccessibleListItemsThatCanBeChosenByIdentifier) {
  Drawn d({100, 100, 120, 44}, 3, 1);
  const AccessNode node = d.popover.access_node();
  EXPECT_EQ(node.role, Role::List);
  EXPECT_EQ(node.label, "Scan resolution");
  EXPECT_EQ(node.bounds, Popover::place({100, 100, 120, 44}, 3, kContent).frame);
  ASSERT_EQ(node.children.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(node.children[i].role, Role::ListItem);
    EXPECT_EQ(node.children[i].label, "Entry " + std::to_string(i));
    EXPECT_EQ(node.children[i].selected, i == 1);
    EXPECT_EQ(node.children[i].id, "popover.choose:" + std::to_string(i));
  }

  // Rejected: an index past the three entries, an empty index, characters after the number,
  // another base, and the bare base with no action.
  for (const char* id : {"popover.choose:3", "popover.choose:", "popover.choose:1x", "other.choose:1", "popover"}) {
    EXPECT_EQ(d.popover.perform_action(id).kind, Kind::Ignored) << id;
  }
  EXPECT_EQ(d.popover.perform_action("popover.choose:2"), (PopoverResponse{Kind::Chose, 2}));
  // The first choice closed the popover, so the same identifier is now Ignored.
  EXPECT_EQ(d.popover.perform_action("popover.choose:2").kind, Kind::Ignored) << "closed";

  // A custom id changes the base of every identifier, here giving "camera.popover.dismiss"; it
  // works without any draw.
  Popover named("camera.popover");
  named.open_at({}, "Text language", {"English"});
  EXPECT_EQ(named.perform_action("camera.popover.dismiss").kind, Kind::Dismissed);
}

}  // namespace
}  // namespace ui
