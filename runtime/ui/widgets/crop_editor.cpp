/*
 * Edits a crop selection over an image, held in normalised 0..1 coordinates in a LocalState.
 * Pointer presses pick a grip by where they land against the selection's edges, and moves either
 * shift the selection whole or drag those edges. Arrow keys, with Shift to resize, and named
 * semantic actions nudge it by a fixed step. Painting records the rectangle it was given for the
 * accessibility node, then draws the image fitted into that rectangle, dims outside the selection,
 * and adds a thirds grid, frame and handles. Handles take the accent colour for the grip being
 * dragged or, failing that, the one hovered.
 */
#include "runtime/ui/widgets/crop_editor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "runtime/ui/loop/event.hpp"

namespace ui {
namespace {

constexpr Color kWhite{1, 1, 1, 1};
constexpr Color kDim{0, 0, 0, 0.58};
constexpr double kFrameWidth = 1.5;
constexpr double kCornerLength = 18;
constexpr double kCornerWidth = 3.5;
constexpr double kEdgeLength = 24;
constexpr double kEdgeWidth = 4;

struct NamedNudge {
  std::string_view suffix;
  CropNudge nudge;
};
// The suffixes appended to options_.id to name each nudge; perform_action and access_node both
// read this one table, so the advertised and accepted actions stay the same set.
constexpr std::array<NamedNudge, 8> kNamedNudges{{
    {".move-left", CropNudge::MoveLeft},
    {".move-right", CropNudge::MoveRight},
    {".move-up", CropNudge::MoveUp},
    {".move-down", CropNudge::MoveDown},
    {".wider", CropNudge::Wider},
    {".narrower", CropNudge::Narrower},
    {".taller", CropNudge::Taller},
    {".shorter", CropNudge::Shorter},
}};
constexpr std::string_view kSelectAll = ".select-all";

// NaN takes the fallback; anything else is forced into 0..1.
double usable(double value, double fallback) { return std::isnan(value) ? fallback : std::clamp(value, 0.0, 1.0); }

// Where a pointer coordinate lies against one axis of the selection: near its low edge,
// near its high edge, or between them. Outside, edges answer within kHandleReach; inside,
// within a third of the selection at most, so that the middle always moves it whole.
struct AxisHit {
  bool within = false;
  bool near_low = false;
  bool near_high = false;
};

// The negated test also rejects a NaN coordinate, since every comparison with NaN is false.
AxisHit hit_axis(double p, double low, double high) {
  constexpr double kReach = ImageCropEditor::kHandleReach;
  if (!(p >= low - kReach && p <= high + kReach)) return {};
  // For a 30-pixel selection, inner is at most 10, so a pointer more than 10 pixels from both
  // edges always falls between them and moves the whole selection.
  const double inner = std::min(kReach, (high - low) / 3);
  const bool near_low = p <= low + inner;
  // Low wins when both edges qualify, so a point is never near both ends of one axis.
  return {true, near_low, !near_low && p >= high - inner};
}

// Rounds to the nearest whole percent: 0.125 gives lround(12.5) = 13, "13%".
std::string percent(double v) { return std::to_string(std::lround(v * 100)) + "%"; }

}  // namespace

CropSelection CropSelection::sanitized() const {
  // Missing sides default to the full image: {0.8, NaN, 0.2, 2} becomes {0.8, 0, 0.2, 1} and then,
  // after the swap, {0.2, 0, 0.8, 1}.
  CropSelection s{usable(left, 0), usable(top, 0), usable(right, 1), usable(bottom, 1)};
  if (s.left > s.right) std::swap(s.left, s.right);
  if (s.top > s.bottom) std::swap(s.top, s.bottom);
  return s;
}

ImageCropEditor::ImageCropEditor(Image image, std::uint32_t width, std::uint32_t height,
                                 LocalState<CropSelection> selection)
    : ImageCropEditor(std::move(image), width, height, std::move(selection), Options{}) {}

ImageCropEditor::ImageCropEditor(Image image, std::uint32_t width, std::uint32_t height,
                                 LocalState<CropSelection> selection, Options options)
    : image_(std::move(image)),
      width_(std::max<std::uint32_t>(width, 1)),
      height_(std::max<std::uint32_t>(height, 1)),
      state_(std::move(selection)),
      options_(std::move(options)) {
  // Whatever selection the caller handed in is normalised once at construction, so geometry below
  // can assume ordered sides within 0..1.
  state_.set(state_.get().sanitized());
}

// ---- geometry ----

double ImageCropEditor::min_width() const { return std::min(1.0, std::max(kMinSideFraction, 1 / width_)); }
double ImageCropEditor::min_height() const { return std::min(1.0, std::max(kMinSideFraction, 1 / height_)); }

// Fits the image into the inset room with its aspect ratio kept, centred on whichever axis has
// space left over.
Rect ImageCropEditor::image_rect(Rect rect) const {
  const Rect room = rect.inset(kInset);
  const double scale = std::min(room.w / width_, room.h / height_);
  const double w = width_ * scale;
  const double h = height_ * scale;
  return {room.x + (room.w - w) / 2, room.y + (room.h - h) / 2, w, h};
}

Rect ImageCropEditor::selection_rect(Rect rect) const {
  const Rect img = image_rect(rect);
  const CropSelection s = selection();
  return {img.x + s.left * img.w, img.y + s.top * img.h, (s.right - s.left) * img.w, (s.bottom - s.top) * img.h};
}

std::optional<ImageCropEditor::Grip> ImageCropEditor::grip_at(Point point, Rect rect) const {
  // An empty fitted image has nothing to grab, and its zero size would otherwise divide into drag
  // deltas.
  if (image_rect(rect).empty()) return std::nullopt;
  const Rect sel = selection_rect(rect);
  const AxisHit x = hit_axis(point.x, sel.x, sel.right());
  const AxisHit y = hit_axis(point.y, sel.y, sel.bottom());
  if (!x.within || !y.within) return std::nullopt;
  // Two axis flags set together make a corner grip, one makes an edge grip, and none means the
  // pointer lies inside and moves the whole selection.
  return Grip{x.near_low, y.near_low, x.near_high, y.near_high};
}

// ---- editing ----

CropSelection ImageCropEditor::moved(CropSelection s, double dx, double dy) const {
  // Limits the shift so neither side leaves 0..1: with left 0.1 and right 0.9, a dx of 0.3 becomes
  // 0.1.
  dx = std::clamp(dx, -s.left, 1 - s.right);
  dy = std::clamp(dy, -s.top, 1 - s.bottom);
  return {s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
}

CropSelection ImageCropEditor::resized(CropSelection s, Grip grip, double dx, double dy) const {
  // Written with min/max rather than clamp: a selection below the minimum (from a crop
  // made elsewhere) would give clamp bounds in the wrong order.
  if (grip.left) s.left = std::max(0.0, std::min(s.left + dx, s.right - min_width()));
  if (grip.right) s.right = std::min(1.0, std::max(s.right + dx, s.left + min_width()));
  if (grip.top) s.top = std::max(0.0, std::min(s.top + dy, s.bottom - min_height()));
  if (grip.bottom) s.bottom = std::min(1.0, std::max(s.bottom + dy, s.top + min_height()));
  return s;
}

CropSelection ImageCropEditor::dragged(const Drag& drag, Point to, Rect image_on_screen) const {
  // Deltas run from the press point and apply to the selection as it was at the press, so every
  // move recomputes from the same start and rounding never accumulates.
  const double dx = (to.x - drag.start.x) / image_on_screen.w;
  const double dy = (to.y - drag.start.y) / image_on_screen.h;
  if (drag.grip.moves_whole()) return moved(drag.from, dx, dy);
  return resized(drag.from, drag.grip, dx, dy);
}

// Resizing nudges move only the right or bottom edge, so the top-left corner stays fixed while the
// selection grows or shrinks.
void ImageCropEditor::nudge(CropNudge nudge) {
  const CropSelection s = selection();
  constexpr double kStep = kNudgeStep;
  const Grip right{.right = true};
  const Grip bottom{.bottom = true};
  switch (nudge) {
    case CropNudge::MoveLeft: state_.set(moved(s, -kStep, 0)); break;
    case CropNudge::MoveRight: state_.set(moved(s, kStep, 0)); break;
    case CropNudge::MoveUp: state_.set(moved(s, 0, -kStep)); break;
    case CropNudge::MoveDown: state_.set(moved(s, 0, kStep)); break;
    case CropNudge::Wider: state_.set(resized(s, right, kStep, 0)); break;
    case CropNudge::Narrower: state_.set(resized(s, right, -kStep, 0)); break;
    case CropNudge::Taller: state_.set(resized(s, bottom, 0, kStep)); break;
    case CropNudge::Shorter: state_.set(resized(s, bottom, 0, -kStep)); break;
  }
}

void ImageCropEditor::select_all() { state_.set(CropSelection{}); }

// ---- events ----

bool ImageCropEditor::handle_event_at(const Event& event, Rect rect) {
  switch (event.kind) {
    case Event::Kind::PointerPress: {
      // Only the primary button starts a drag; a press away from every grip is left unconsumed for
      // other handlers.
      if (event.button != PointerButton::Primary) return false;
      const auto grip = grip_at(event.position, rect);
      if (!grip) return false;
      drag_ = Drag{*grip, event.position, selection()};
      // Hover follows the pressed grip, so its handle stays highlighted once the drag ends.
      hover_ = grip;
      return true;
    }
    case Event::Kind::PointerMove:
      if (!drag_) return track_hover(event.position, rect);
      // A move during a drag is consumed even when the image rectangle is empty and nothing
      // changes.
      if (const Rect img = image_rect(rect); !img.empty()) state_.set(dragged(*drag_, event.position, img));
      return true;
    case Event::Kind::PointerRelease: {
      const bool dragging = drag_.has_value();
      drag_.reset();
      // A release counts as handled only if it ended a drag.
      return dragging;
    }
    case Event::Kind::PointerLeave: {
      // The window lost the pointer; a release may never come.
      const bool changed = drag_ || hover_;
      drag_.reset();
      hover_.reset();
      return changed;
    }
    case Event::Kind::KeyPress: return handle_key(event);
    // Wheel events are never consumed here.
    case Event::Kind::Wheel: break;
  }
  return false;
}

bool ImageCropEditor::track_hover(Point point, Rect rect) {
  const auto grip = grip_at(point, rect);
  // Returns true only when the hovered grip changes, so moves within one grip report nothing to
  // redraw.
  if (grip == hover_) return false;
  hover_ = grip;
  return true;
}

bool ImageCropEditor::handle_key(const Event& event) {
  // Shift turns moves into resizes: Left narrows, Right widens, Up shortens and Down heightens,
  // always through the right and bottom edges.
  const bool resize = event.modifiers.shift;
  switch (event.key) {
    case Key::Left: nudge(resize ? CropNudge::Narrower : CropNudge::MoveLeft); return true;
    case Key::Right: nudge(resize ? CropNudge::Wider : CropNudge::MoveRight); return true;
    case Key::Up: nudge(resize ? CropNudge::Shorter : CropNudge::MoveUp); return true;
    case Key::Down: nudge(resize ? CropNudge::Taller : CropNudge::MoveDown); return true;
    default: return false;
  }
}

// ---- semantic actions and accessibility ----

bool ImageCropEditor::perform_action(std::string_view id) {
  // With an empty options_.id every id passes this prefix test, and only the suffix decides.
  if (!id.starts_with(options_.id)) return false;
  const std::string_view rest = id.substr(options_.id.size());
  if (rest == kSelectAll) {
    select_all();
    return true;
  }
  const auto* named = std::ranges::find(kNamedNudges, rest, &NamedNudge::suffix);
  if (named == kNamedNudges.end()) return false;
  nudge(named->nudge);
  return true;
}

AccessNode ImageCropEditor::access_node() const {
  const CropSelection s = selection();
  // The value reads the four sides as whole percentages; bounds is the rectangle of the most
  // recent paint, which stays at its initial value until the first paint.
  AccessNode node{.role = Role::Editor,
                  .label = options_.label,
                  .value = "Left " + percent(s.left) + ", top " + percent(s.top) + ", right " + percent(s.right) +
                           ", bottom " + percent(s.bottom),
                  .bounds = painted_,
                  .id = options_.id};
  // Advertises the eight nudges in table order and then select-all, the same ids perform_action
  // accepts.
  for (const NamedNudge& named : kNamedNudges) node.actions.push_back(options_.id + std::string(named.suffix));
  node.actions.push_back(options_.id + std::string(kSelectAll));
  return node;
}

// ---- painting ----

void ImageCropEditor::paint_at(Painter& p, Rect rect) {
  // Stored before the empty check so the accessibility bounds track even an empty paint.
  painted_ = rect;
  if (rect.empty()) return;
  const Colors& c = p.colors();
  p.fill_round(rect, 5, c.background);
  const Rect img = image_rect(rect);
  if (image_.empty()) {
    // Without an image, a raised-colour block stands in so the selection still has something to
    // sit on.
    p.fill_rect(img, c.raised);
  } else {
    p.draw_image(image_, img);
  }

  const Rect sel = selection_rect(rect);
  // Darkens only the part of the image outside the selection, leaving the crop at full brightness.
  p.fill_rect_around(img, sel, kDim);

  // Frame and handles are drawn last so they stay on top of the dimming.
  paint_frame(p, sel);
  paint_handles(p, sel);
}

void ImageCropEditor::paint_frame(Painter& p, Rect sel) {
  const Color thirds = kWhite.with_alpha(0.38);
  for (const double f : {1.0 / 3, 2.0 / 3}) {
    p.line({sel.x + sel.w * f, sel.y}, {sel.x + sel.w * f, sel.bottom()}, 1, thirds);
    p.line({sel.x, sel.y + sel.h * f}, {sel.right(), sel.y + sel.h * f}, 1, thirds);
  }
  const bool moving = drag_ && drag_->grip.moves_whole();
  const Color frame = moving ? p.colors().accent : kWhite.with_alpha(0.9);
  // The stroke is centred on its path, so growing the rectangle by half the width puts the
  // stroke's inner edge on the selection's edge and leaves the cropped area uncovered.
  p.stroke_round({sel.x - kFrameWidth / 2, sel.y - kFrameWidth / 2, sel.w + kFrameWidth, sel.h + kFrameWidth}, 0,
                 kFrameWidth, frame);
}

void ImageCropEditor::paint_handles(Painter& p, Rect sel) {
  // A drag's grip outranks hover, so while dragging only the grabbed handle is highlighted even if
  // the pointer drifts over another.
  const std::optional<Grip> active = drag_ ? std::optional<Grip>(drag_->grip) : hover_;
  const auto ink = [&](Grip handle) { return active == handle ? p.colors().accent : kWhite; };
  // A dark halo keeps white handles visible on white paper.
  constexpr Color kHalo{0, 0, 0, 0.45};
  constexpr double kHaloWidth = 2;

  // Corners: brackets along both edges, just outside the frame.
  const double arm = std::min(kCornerLength, std::min(sel.w, sel.h) / 2 + kCornerWidth);
  const double out = kCornerWidth / 2;
  struct Corner {
    Grip grip;
    double x, y, sx, sy;  // the corner and the directions its arms run in
  };
  const std::array<Corner, 4> corners{{
      {{.left = true, .top = true}, sel.x - out, sel.y - out, 1, 1},
      {{.top = true, .right = true}, sel.right() + out, sel.y - out, -1, 1},
      {{.right = true, .bottom = true}, sel.right() + out, sel.bottom() + out, -1, -1},
      {{.left = true, .bottom = true}, sel.x - out, sel.bottom() + out, 1, -1},
  }};
  for (const Corner& k : corners) {
    const std::array<Point, 3> bracket{{{k.x, k.y + k.sy * arm}, {k.x, k.y}, {k.x + k.sx * arm, k.y}}};
    // The wider dark stroke goes first and the coloured one on top of it, leaving a thin halo on
    // each side.
    p.stroke_polyline(bracket, kCornerWidth + kHaloWidth, kHalo, LineJoin::Miter, LineCap::Butt);
    p.stroke_polyline(bracket, kCornerWidth, ink(k.grip), LineJoin::Miter, LineCap::Butt);
  }

  // Edges: short bars at the middle of each side.
  const double across = std::min(kEdgeLength, sel.w / 3);
  const double down = std::min(kEdgeLength, sel.h / 3);
  const Point mid = sel.center();
  const auto bar = [&](Point a, Point b, Grip grip) {
    p.line(a, b, kEdgeWidth + kHaloWidth, kHalo, LineCap::Round);
    p.line(a, b, kEdgeWidth, ink(grip), LineCap::Round);
  };
  bar({mid.x - across / 2, sel.y}, {mid.x + across / 2, sel.y}, {.top = true});
  bar({mid.x - across / 2, sel.bottom()}, {mid.x + across / 2, sel.bottom()}, {.bottom = true});
  bar({sel.x, mid.y - down / 2}, {sel.x, mid.y + down / 2}, {.left = true});
  bar({sel.right(), mid.y - down / 2}, {sel.right(), mid.y + down / 2}, {.right = true});
}

}  // namespace ui
