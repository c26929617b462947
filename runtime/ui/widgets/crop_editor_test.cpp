/*
 * Tests ImageCropEditor by feeding it synthetic events through `handle_event_at` and reading back
 * the shared LocalState the application would read. A Fixture builds the editor over a 200 × 100
 * generated page shown at scale 1 and counts the state's wakes. The tests cover dragging handles
 * and the whole selection, the size and edge limits, hover, key and semantic nudges, and the
 * sanitizing of unusable selections. A last test paints the editor under an open Popover, writes
 * the picture as a PNG and samples its pixels.
 */
#include "runtime/ui/widgets/crop_editor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "runtime/ui/loop/event.hpp"
#include "runtime/ui/paint/test_support/canvas.hpp"
#include "runtime/ui/widgets/popover.hpp"
#include "runtime/ui/widgets/widgets.hpp"

namespace ui {
namespace {

using testing::Canvas;

// Non-finite values for the sanitizing cases: NaN takes an edge's default, and infinity is clamped
// like any other out-of-range value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 200 × 100 image in a rectangle that shows it at scale 1 from (12, 12): a screen pixel
// is 1/200 of the width and 1/100 of the height.
constexpr Rect kRect{0, 0, 200 + 2 * ImageCropEditor::kInset, 100 + 2 * ImageCropEditor::kInset};
// kRect is the image plus kInset on every side, so the image's top-left corner lands here and one
// screen pixel is one image pixel.
constexpr double kX0 = ImageCropEditor::kInset;
constexpr double kY0 = ImageCropEditor::kInset;

// A page: light paper with a header band and lines of dark "text" in every third of
// sixty rows, between 10% and 80% of the width.
Image paper(std::uint32_t w, std::uint32_t h) {
  // Row-major RGBA, four bytes a pixel; reserving the exact size up front avoids regrowth on large
  // pages such as 620 × 877.
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Strict bounds: for w = 200 the text column runs over x = 21..159.
      const bool in_column = x > w / 10 && x < w * 8 / 10;
      // Maps each row to one of sixty bands; for h = 100, rows 5 and 6 fall in band 3.
      const std::uint32_t line = y * 60 / h;
      std::array<std::uint8_t, 3> c{244, 244, 238};
      if ((line == 3 || line == 4) && in_column)
        c = {176, 99, 52};
      else if (line > 6 && line % 3 == 2 && in_column)
        c = {67, 59, 55};
      // Alpha is always 255, so every pixel is opaque.
      rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    }
  }
  return Image::from_rgba(rgba, w, h);
}

struct Fixture {
  // Members are built in declaration order: `wakes` exists before `state` can call the lambda, and
  // `editor` is made after `state` so it can share it.
  explicit Fixture(CropSelection start = {0.2, 0.2, 0.8, 0.8}, ImageCropEditor::Options options = {})
      : state(start, WakeHandle([this] { ++wakes; })), editor(paper(200, 100), 200, 100, state, std::move(options)) {}

  // Converts image fractions to screen points; for example, (0.2, 0.2) becomes (52, 32).
  Point screen(double fx, double fy) const { return {kX0 + fx * 200, kY0 + fy * 100}; }

  bool press(Point at) { return editor.handle_event_at({.kind = Event::Kind::PointerPress, .position = at}, kRect); }
  bool move(Point to) { return editor.handle_event_at({.kind = Event::Kind::PointerMove, .position = to}, kRect); }
  bool release(Point at) {
    return editor.handle_event_at({.kind = Event::Kind::PointerRelease, .position = at}, kRect);
  }
  // If the press is refused, the ASSERT returns from this helper, so the move and release are
  // skipped and the case fails only on its expected selection.
  void drag(Point from, Point to) {
    ASSERT_TRUE(press(from));
    EXPECT_TRUE(move(to));
    EXPECT_TRUE(release(to));
  }
  bool key(Key k, bool shift = false) {
    return editor.handle_event_at({.kind = Event::Kind::KeyPress, .key = k, .modifiers = {.shift = shift}}, kRect);
  }

  int wakes = 0;
  LocalState<CropSelection> state;
  ImageCropEditor editor;
};

// Fractions come from pixels divided by 200 or 100, which binary doubles rarely hold exactly,
// hence the tolerance instead of ==.
void expect_near(const CropSelection& got, const CropSelection& want, const std::string& what) {
  EXPECT_NEAR(got.left, want.left, 1e-9) << what;
  EXPECT_NEAR(got.top, want.top, 1e-9) << what;
  EXPECT_NEAR(got.right, want.right, 1e-9) << what;
  EXPECT_NEAR(got.bottom, want.bottom, 1e-9) << what;
}

TEST(ImageCropEditor, DraggingAHandleMovesExactlyItsEdges) {
  // Each handle dragged 10 px right and down: 0.05 of the width, 0.1 of the height.
  struct Case {
    const char* handle;
    double fx, fy;  // where it is grabbed, relative to the image
    CropSelection want;
  };
  // The grab at fx = 0.16 is 8 px left of the left edge at x = 52, inside kHandleReach (22), so it
  // still takes the left edge.
  const Case cases[] = {
      {"top-left", 0.2, 0.2, {0.25, 0.3, 0.8, 0.8}},
      {"top-right", 0.8, 0.2, {0.2, 0.3, 0.85, 0.8}},
      {"bottom-right", 0.8, 0.8, {0.2, 0.2, 0.85, 0.9}},
      {"bottom-left", 0.2, 0.8, {0.25, 0.2, 0.8, 0.9}},
      {"top", 0.5, 0.2, {0.2, 0.3, 0.8, 0.8}},
      {"right", 0.8, 0.5, {0.2, 0.2, 0.85, 0.8}},
      {"bottom", 0.5, 0.8, {0.2, 0.2, 0.8, 0.9}},
      {"left", 0.2, 0.5, {0.25, 0.2, 0.8, 0.8}},
      {"left, grabbed just outside", 0.16, 0.5, {0.25, 0.2, 0.8, 0.8}},
      {"inside: the whole selection", 0.5, 0.5, {0.25, 0.3, 0.85, 0.9}},
  };
  for (const Case& c : cases) {
    Fixture f;
    const Point from = f.screen(c.fx, c.fy);
    f.drag(from, {from.x + 10, from.y + 10});
    expect_near(f.state.get(), c.want, c.handle);
  }
}

TEST(ImageCropEditor, DragsStayInsideTheImageAndAboveTheMinimumSize) {
  const double min_w = ImageCropEditor::kMinSideFraction;
  struct Case {
    const char* what;
    double fx, fy;
    double dx, dy;  // screen pixels
    CropSelection want;
  };
  // The minimum is kMinSideFraction of each side, so the same fraction serves for width and
  // height. A whole move of a 0.6-wide selection far right ends at left = 1 − 0.6 = 0.4.
  const Case cases[] = {
      {"moved far past the bottom-right keeps its size", 0.5, 0.5, 1000, 1000, {0.4, 0.4, 1, 1}},
      {"moved far past the top-left keeps its size", 0.5, 0.5, -1000, -1000, {0, 0, 0.6, 0.6}},
      {"left edge past the right edge stops at the minimum", 0.2, 0.5, 1000, 0, {0.8 - min_w, 0.2, 0.8, 0.8}},
      {"bottom edge past the top stops at the minimum", 0.5, 0.8, 0, -1000, {0.2, 0.2, 0.8, 0.2 + min_w}},
      {"corner dragged out of the image stops at its corner", 0.8, 0.8, 1000, 1000, {0.2, 0.2, 1, 1}},
  };
  for (const Case& c : cases) {
    Fixture f;
    const Point from = f.screen(c.fx, c.fy);
    f.drag(from, {from.x + c.dx, from.y + c.dy});
    expect_near(f.state.get(), c.want, c.what);
  }
}

TEST(ImageCropEditor, OnlyPressesOnTheSelectionStartADrag) {
  Fixture f;
  // At fx = 0.05 the press is at x = 22, which is 30 px from the left edge at 52 and beyond the 22
  // px reach.
  EXPECT_FALSE(f.press(f.screen(0.05, 0.5))) << "far left of the selection";
  // At y = 152 the press is 40 px below the image bottom (112) and 60 px below the selection.
  EXPECT_FALSE(f.press({kX0 + 100, kY0 + 100 + 40})) << "below the image";
  EXPECT_FALSE(f.editor.handle_event_at(
      {.kind = Event::Kind::PointerPress, .position = f.screen(0.5, 0.5), .button = PointerButton::Secondary}, kRect));
  // Point (212, 12) is 40 px left and 20 px above the nearest corner handle at (172, 32), so it is
  // out of reach.
  EXPECT_FALSE(f.move(f.screen(1, 0))) << "no drag under way, no handle under the pointer";
  EXPECT_FALSE(f.release(f.screen(1, 0)));
  EXPECT_EQ(f.state.get(), (CropSelection{0.2, 0.2, 0.8, 0.8}));
  // Refused events must leave the state unwritten, so nothing wakes the application.
  EXPECT_EQ(f.wakes, 0);

  // Hovering a handle is worth a repaint; moving within it is not.
  EXPECT_TRUE(f.move(f.screen(0.2, 0.2)));
  // A 1 px move stays on the same handle, so the hover does not change and the editor reports the
  // event as not its own.
  EXPECT_FALSE(f.move({f.screen(0.2, 0.2).x + 1, f.screen(0.2, 0.2).y}));
}

TEST(ImageCropEditor, KeysNudgeTheSelectionAndShiftResizesIt) {
  Fixture f({0.5, 0.5, 0.97, 0.8});
  const double step = ImageCropEditor::kNudgeStep;
  EXPECT_TRUE(f.key(Key::Left));
  expect_near(f.state.get(), {0.5 - step, 0.5, 0.97 - step, 0.8}, "left");
  EXPECT_TRUE(f.key(Key::Down));
  expect_near(f.state.get(), {0.5 - step, 0.5 + step, 0.97 - step, 0.8 + step}, "down");
  EXPECT_TRUE(f.key(Key::Right, true));
  expect_near(f.state.get(), {0.5 - step, 0.5 + step, 0.97, 0.8 + step}, "shift right: wider");
  EXPECT_TRUE(f.key(Key::Up, true));
  expect_near(f.state.get(), {0.5 - step, 0.5 + step, 0.97, 0.8}, "shift up: shorter");
  // One wake for each of the four changes.
  EXPECT_EQ(f.wakes, 4);

  // Right reaches 1 after three steps (0.97 → 0.98 → 0.99 → 1). Later presses keep the width of
  // 0.48, so left stops at 0.52.
  for (int i = 0; i < 10; ++i) f.key(Key::Right);
  expect_near(f.state.get(), {0.52, 0.5 + step, 1, 0.8}, "stops at the right edge, same size");
  const int wakes = f.wakes;
  f.key(Key::Right);
  EXPECT_EQ(f.wakes, wakes) << "nothing changed, nothing to wake for";

  // A hundred Shift+Left steps would take right far past left; it stops at kMinSideFraction from
  // left instead.
  for (int i = 0; i < 100; ++i) f.key(Key::Left, true);
  EXPECT_NEAR(f.state.get().right - f.state.get().left, ImageCropEditor::kMinSideFraction, 1e-9);

  EXPECT_FALSE(f.key(Key::Enter));
  EXPECT_FALSE(f.key(Key::Escape));
}

TEST(ImageCropEditor, SemanticActionsStepTheSelectionUnderTheGivenIdentifier) {
  Fixture f({0.2, 0.2, 0.8, 0.8}, {.id = "camera.document.crop", .label = "Page crop"});
  EXPECT_TRUE(f.editor.perform_action("camera.document.crop.move-right"));
  EXPECT_TRUE(f.editor.perform_action("camera.document.crop.taller"));
  // move-right shifts both horizontal edges by 0.01; taller then moves only the bottom edge by
  // 0.01.
  expect_near(f.state.get(), {0.21, 0.2, 0.81, 0.81}, "moved right, then taller");
  EXPECT_TRUE(f.editor.perform_action("camera.document.crop.select-all"));
  EXPECT_EQ(f.state.get(), (CropSelection{0, 0, 1, 1}));
  // The application's own controls beside the editor are not the editor's to take.
  for (const char* id : {"camera.document.crop.apply", "camera.document.crop.cancel", "camera.document.crop",
                         "crop.move-left", "camera.document.crop.move-left.x"}) {
    EXPECT_FALSE(f.editor.perform_action(id)) << id;
  }

  // The accessibility node's bounds come from the last paint, so the editor is painted before it
  // is queried.
  Canvas canvas(static_cast<int>(kRect.w), static_cast<int>(kRect.h));
  f.editor.paint_at(canvas.painter(), kRect);
  const AccessNode node = f.editor.access_node();
  EXPECT_EQ(node.role, Role::Editor);
  EXPECT_EQ(node.label, "Page crop");
  EXPECT_EQ(node.value, "Left 0%, top 0%, right 100%, bottom 100%");
  EXPECT_EQ(node.bounds, kRect);
  EXPECT_EQ(node.id, "camera.document.crop");
  // Eight nudges plus select-all. Starting from {0.3, 0.3, 0.7, 0.7}, each one has room to change
  // something.
  ASSERT_EQ(node.actions.size(), 9u);
  for (const std::string& id : node.actions) {
    Fixture g({0.3, 0.3, 0.7, 0.7}, {.id = "camera.document.crop"});
    EXPECT_TRUE(g.editor.perform_action(id)) << id;
    EXPECT_NE(g.state.get(), (CropSelection{0.3, 0.3, 0.7, 0.7})) << id << " changed nothing";
  }
}

TEST(ImageCropEditor, UnusableSelectionsAreSanitizedNotTrusted) {
  struct Case {
    const char* what;
    CropSelection given;
    CropSelection want;
  };
  const Case cases[] = {
      {"not numbers take the image's edges", {kNaN, kNaN, kNaN, kNaN}, {0, 0, 1, 1}},
      {"one bad value keeps the others", {0.3, kNaN, 0.6, 0.9}, {0.3, 0, 0.6, 0.9}},
      {"outside 0..1 is clamped", {-0.5, -kInf, 1.5, kInf}, {0, 0, 1, 1}},
      {"swapped edges are put back in order", {0.8, 0.9, 0.1, 0.2}, {0.1, 0.2, 0.8, 0.9}},
      {"a usable selection is left alone, even if tiny", {0.5, 0.5, 0.5001, 0.5}, {0.5, 0.5, 0.5001, 0.5}},
  };
  for (const Case& c : cases) {
    Fixture f(c.given);
    // The constructor writes the sanitized selection back into the shared state.
    EXPECT_EQ(f.state.get(), c.want) << c.what << ": written back when the editor is made";
    // A bad value the application stores later is sanitized before it is edited.
    f.state.set(c.given);
    EXPECT_EQ(f.editor.selection(), c.want) << c.what;
    // A nudge on what was stored must still give a finite, ordered result. The paint that follows
    // must cope with the same input.
    f.key(Key::Right, true);
    EXPECT_TRUE(std::isfinite(f.state.get().right)) << c.what;
    EXPECT_GE(f.state.get().right, f.state.get().left) << c.what;
    Canvas canvas(static_cast<int>(kRect.w), static_cast<int>(kRect.h));
    f.editor.paint_at(canvas.painter(), kRect);
  }

  // Sides of 0 and an image too large to show still give a working editor.
  LocalState<CropSelection> state;
  ImageCropEditor blank(Image{}, 0, 0, state);
  Canvas canvas(100, 100);
  blank.paint_at(canvas.painter(), {0, 0, 100, 100});
  // The key is still the editor's and is reported as handled, even though nothing changes: a
  // one-pixel image has a one-pixel minimum.
  EXPECT_TRUE(blank.handle_event_at({.kind = Event::Kind::KeyPress, .key = Key::Left, .modifiers = {.shift = true}},
                                    {0, 0, 100, 100}));
  EXPECT_EQ(state.get(), (CropSelection{0, 0, 1, 1})) << "a 1-pixel image cannot be cropped smaller";
  // A zero-sized rectangle leaves nothing to grab.
  EXPECT_FALSE(blank.handle_event_at({.kind = Event::Kind::PointerPress, .position = {50, 50}}, {0, 0, 0, 0}));
}

// Paints the crop editor on a Documents-like page area with a popover open over it, writes
// the picture for a look by eye and checks the parts that must show.
TEST(ImageCropEditor, PaintsWithAPopoverOverIt) {
  const Rect content{0, 0, 560, 720};
  Canvas canvas(560, 720);
  Painter& p = canvas.painter();
  p.fill_rect(content, p.colors().background);
  const Rect page_area{16, 110, 528, 560};
  surface::card(p, page_area, 16);
  // A 330-wide view centred in the page area; the editor fits the 620 × 877 page inside it with
  // kInset margins.
  const Rect view{page_area.x + (page_area.w - 330) / 2, 150, 330, 418};

  LocalState<CropSelection> state({0.12, 0.18, 0.82, 0.74});
  ImageCropEditor editor(paper(620, 877), 620, 877, state);
  editor.paint_at(p, view);
  p.stroke_round(view, 5, 1, p.colors().hairline);

  Popover popover;
  popover.open_at({34, 60, 120, 44}, "Scan resolution", {"150 DPI", "300 DPI", "600 DPI"}, 1);
  // Down moves the highlight from entry 1 to entry 2 before any layout exists, so revealing it
  // waits for the draw.
  popover.handle_event({.kind = Event::Kind::KeyPress, .key = Key::Down});
  popover.draw(p, content);

  // CAMERA_BINARY_DIR must be defined by the build; the PNG is written only for inspection by eye.
  const auto dir = std::filesystem::path(CAMERA_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(cairo_surface_write_to_png(cairo_get_target(canvas.cr()), (dir / "crop_editor_popover.png").c_str()),
            CAIRO_STATUS_SUCCESS);

  // Paper inside the selection is bright; outside it, dimmed.
  const Rect sel = editor.selection_rect(view);
  const Rect img = editor.image_rect(view);
  // Samples the canvas at a fraction of the image's on-screen rectangle, not of the view.
  const auto paper_at = [&](double fx, double fy) {
    return canvas.at(static_cast<int>(img.x + fx * img.w), static_cast<int>(img.y + fy * img.h));
  };
  // Band 21 is neither header nor text (21 % 3 is 0), so this is plain paper well inside the
  // selection.
  const auto inside = paper_at(0.5, 21.5 / 60);  // the middle of a paper line
  // Below the selection's bottom (0.74) and left of its left edge (0.12); x = 0.05 is also outside
  // the text column, so the pixel is plain paper, dimmed.
  const auto outside = paper_at(0.05, 0.9);
  EXPECT_GT(inside.g, 200);
  EXPECT_LT(outside.g, 140);
  EXPECT_GT(outside.g, 40) << "dimmed, not hidden";
  // The popover covers the bright selection where they overlap.
  const Point overlap{200, 260};
  // `place` is static and takes the same anchor, row count and content as `draw`, so it yields the
  // frame that was painted.
  ASSERT_TRUE(Popover::place({34, 60, 120, 44}, 3, content).frame.contains(overlap));
  ASSERT_TRUE(sel.contains(overlap));
  EXPECT_LT(canvas.at(200, 260).g, 80);
}

}  // namespace
}  // namespace ui
