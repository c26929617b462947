/*
 * Grows small drawn rectangles into touch targets and looks up registered controls by pointer
 * position or semantic id. Controls are kept in registration order, which is paint order, so a hit
 * test walks from the back to find what lies on top.
 */
#include "runtime/ui/widgets/controls.hpp"

#include <algorithm>

namespace ui {
namespace {

// The minimum side of a touch target, in logical pixels.
constexpr double kTouchSide = 44;

// Half-open on both axes: the left and top edges are inside, the right and bottom edges are not,
// so adjacent controls never both claim a point.
bool holds(Rect r, Point p) { return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h; }

}  // namespace

// Drawn {100, 100, 20, 10} becomes 44 × 44 at x = 100 − 12 = 88, y = 100 − 17 = 83. Near a content
// edge the grown box is cut back, so it may end up smaller than 44 on that side.
Rect touch_target(Rect drawn, Rect content) {
  const double w = std::max(drawn.w, kTouchSide);
  const double h = std::max(drawn.h, kTouchSide);
  Rect grown{drawn.x + (drawn.w - w) / 2, drawn.y + (drawn.h - h) / 2, w, h};
  const double left = std::max(grown.x, content.x);
  const double top = std::max(grown.y, content.y);
  const double right = std::min(grown.x + grown.w, content.x + content.w);
  const double bottom = std::min(grown.y + grown.h, content.y + content.h);
  // Non-overlapping rectangles clamp to zero size rather than a negative one.
  return {left, top, std::max(right - left, 0.0), std::max(bottom - top, 0.0)};
}

void ControlList::add_touch_target(Control control, Rect content) {
  control.bounds = touch_target(control.bounds, content);
  controls_.push_back(std::move(control));
}

const Control* ControlList::topmost_at(Point point) const {
  // Walking in reverse makes the most recently registered, and so topmost, control win.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if (holds(it->bounds, point)) return &*it;
  }
  return nullptr;
}

const Control* ControlList::find(std::string_view id) const {
  // Linear search in registration order; with duplicate ids the earliest registered wins.
  const auto it = std::ranges::find(controls_, id, &Control::id);
  return it == controls_.end() ? nullptr : &*it;
}

}  // namespace ui
