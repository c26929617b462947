/*
 * Shows a titled, scrollable list of labelled choices anchored to a rectangle, as a modal popover.
 * `open_at` stores the entries and resets the highlight, scroll and layout. Each `draw` recomputes
 * the layout with `place`, clamps the scroll and paints. Presses, hover, paging and scrolling all
 * read the layout kept from the last draw, so until the first draw nothing can be pressed or
 * scrolled. Choosing or dismissing, by key, press or semantic action, closes the popover and
 * reports it. Other events are consumed while the popover is open; a closed popover returns an
 * empty response.
 */
#include "runtime/ui/widgets/popover.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/ui/loop/event.hpp"
#include "runtime/ui/paint/icon.hpp"
#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/paint/text.hpp"
#include "runtime/ui/widgets/widgets.hpp"

namespace ui {
namespace {

constexpr double kRadius = 14;
constexpr double kRowInset = 6;  // rows stand this far inside the popover's sides
constexpr double kRowRadius = 10;
constexpr double kTextInset = 12;   // label start inside a row
constexpr double kCheckSpace = 36;  // the current entry's mark at the row's end
constexpr double kWheelStep = 48;   // as the application's own scrolling

// Semantic identifiers are "<id>.choose:<index>" and "<id>.dismiss"; with id "scan",
// "scan.choose:2" chooses the third entry.
constexpr std::string_view kChoosePrefix = ".choose:";
constexpr std::string_view kDismissSuffix = ".dismiss";

// Accepts only 1 to 9 decimal digits, with no sign or spaces, so the value stays below 10^9 and
// fits a 32-bit size_t. Leading zeros are allowed: "007" gives 7.
std::optional<std::size_t> parse_index(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::size_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

Popover::Popover(std::string id) : id_(std::move(id)) {}

PopoverLayout Popover::place(Rect anchor, std::size_t rows, Rect content) {
  // `shortest` keeps room for the title and one row (none when there are no rows), but never more
  // than the room itself holds.
  const Rect room = content.inset(kMargin);
  const double chrome = 2 * kPadding + kTitleHeight;
  const double rows_height = static_cast<double>(rows) * kRowHeight;
  const double full = chrome + rows_height;
  // Never shorter than the title and one row, unless the content itself is.
  const double shortest = std::min(chrome + std::min(rows_height, kRowHeight), room.h);

  // Matches the anchor's width within kMinWidth..kMaxWidth, then pulls x left so the frame ends
  // inside the room but never starts before it.
  const double w = std::min(std::clamp(anchor.w, kMinWidth, kMaxWidth), room.w);
  const double x = std::max(room.x, std::min(anchor.x, room.right() - w));

  const double below = room.bottom() - (anchor.bottom() + kGap);
  const double above = (anchor.y - kGap) - room.y;
  // Opens above only when the full list does not fit below and either fits above or has more space
  // there. With full = 200, below = 120 and above = 100 it stays below, 120 tall, and scrolls.
  const bool go_above = full > below && (full <= above || above > below);
  const double h = std::max(std::min(full, go_above ? above : below), shortest);
  double y = go_above ? anchor.y - kGap - h : anchor.bottom() + kGap;
  // The final clamp keeps the frame inside the room even when `shortest` forced it taller than the
  // chosen side's space, so it may then overlap the anchor.
  y = std::max(room.y, std::min(y, room.bottom() - h));

  const Rect frame{x, y, w, h};
  // The list sits under the title and padding; its height is never negative, and rows_height is
  // returned so scrolling knows the list's full length.
  const Rect list{x, y + kPadding + kTitleHeight, w, std::max(0.0, h - chrome)};
  return {frame, list, rows_height, go_above};
}

void Popover::open_at(Rect anchor, std::string title, std::vector<std::string> labels,
                      std::optional<std::size_t> current) {
  open_ = true;
  anchor_ = anchor;
  title_ = std::move(title);
  labels_ = std::move(labels);
  // An out-of-range current entry is dropped rather than kept, so no row shows the check.
  current_ = current && *current < labels_.size() ? current : std::nullopt;
  highlight_ = current_;
  scroll_ = 0;
  // Scrolling to the highlight needs the list's height, which is known only after `draw` computes
  // the layout.
  reveal_on_draw_ = true;
  // Clearing the layout keeps presses from hitting a frame left from a previous opening.
  layout_.reset();
}

void Popover::close() {
  open_ = false;
  layout_.reset();
}

PopoverResponse Popover::choose(std::size_t index) {
  close();
  return {PopoverResponse::Kind::Chose, index};
}

PopoverResponse Popover::dismiss() {
  close();
  return {PopoverResponse::Kind::Dismissed};
}

// ---- events ----

PopoverResponse Popover::handle_event(const Event& event) {
  if (!open_) return {};
  const PopoverResponse consumed{PopoverResponse::Kind::Consumed};
  switch (event.kind) {
    case Event::Kind::KeyPress: return handle_key(event);
    case Event::Kind::PointerPress: return handle_press(event);
    case Event::Kind::PointerMove:
      // Leaving the rows keeps the last highlight instead of clearing it.
      if (const auto row = row_at(event.position)) highlight_ = row;
      return consumed;
    // Positive wheel y lowers the scroll offset, moving back toward the first row, by 48 px a
    // unit.
    case Event::Kind::Wheel: scroll_by(-event.wheel_delta.y * kWheelStep); return consumed;
    case Event::Kind::PointerRelease:
    case Event::Kind::PointerLeave: break;
  }
  return consumed;
}

PopoverResponse Popover::handle_press(const Event& event) {
  // Before the first draw nothing is on screen to press, inside or out.
  if (!layout_) return {PopoverResponse::Kind::Consumed};
  // A press outside the frame dismisses. Inside it, the title, padding or a non-primary button is
  // only consumed.
  if (!layout_->frame.contains(event.position)) return dismiss();
  const auto row = row_at(event.position);
  if (row && event.button == PointerButton::Primary) return choose(*row);
  return {PopoverResponse::Kind::Consumed};
}

PopoverResponse Popover::handle_key(const Event& event) {
  // Counts whole rows in the visible list, at least 1, so PageUp and PageDown always move the
  // highlight.
  const auto visible_rows = [this] {
    const double h = layout_ ? layout_->list.h : 0;
    return std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(h / kRowHeight));
  };
  const auto count = static_cast<std::ptrdiff_t>(labels_.size());
  switch (event.key) {
    case Key::Escape: return dismiss();
    case Key::Enter:
    case Key::Space:
      if (highlight_) return choose(*highlight_);
      break;
    case Key::Up: move_highlight(-1); break;
    case Key::Down: move_highlight(1); break;
    case Key::PageUp: move_highlight(-visible_rows()); break;
    case Key::PageDown: move_highlight(visible_rows()); break;
    // A step as long as the list, clamped, always lands on the first or last entry.
    case Key::Home: move_highlight(-count); break;
    case Key::End: move_highlight(count); break;
    default: break;
  }
  return {PopoverResponse::Kind::Consumed};
}

void Popover::move_highlight(std::ptrdiff_t step) {
  if (labels_.empty()) return;
  const auto last = static_cast<std::ptrdiff_t>(labels_.size()) - 1;
  // With nothing highlighted yet, Down starts at the first entry and Up at the last.
  const std::ptrdiff_t from = highlight_ ? static_cast<std::ptrdiff_t>(*highlight_) : (step > 0 ? -1 : last + 1);
  highlight_ = static_cast<std::size_t>(std::clamp(from + step, std::ptrdiff_t{0}, last));
  reveal_highlight();
}

void Popover::scroll_by(double delta) {
  if (!layout_) return;
  // The farthest the list can scroll; 0 when every row fits.
  const double most = std::max(0.0, layout_->rows_height - layout_->list.h);
  scroll_ = std::clamp(scroll_ + delta, 0.0, most);
}

void Popover::reveal_highlight() {
  if (!layout_ || !highlight_) {
    reveal_on_draw_ = true;
    return;
  }
  // Scrolls just far enough: up so the row's top meets the list's top, or down so its bottom meets
  // the list's bottom.
  const double top = static_cast<double>(*highlight_) * kRowHeight;
  if (top < scroll_) scroll_by(top - scroll_);
  if (top + kRowHeight > scroll_ + layout_->list.h) scroll_by(top + kRowHeight - scroll_ - layout_->list.h);
}

std::optional<std::size_t> Popover::row_at(Point point) const {
  if (!layout_ || !layout_->list.contains(point)) return std::nullopt;
  // Converts the point's y to an offset in the whole list, including the scrolled-away part, then
  // to a row by floor division.
  const double offset = point.y - layout_->list.y + scroll_;
  const auto index = static_cast<std::size_t>(std::floor(offset / kRowHeight));
  if (index >= labels_.size()) return std::nullopt;
  return index;
}

// Dereferences the layout, so it may be called only after a draw.
Rect Popover::row_rect(std::size_t index) const {
  const Rect& list = layout_->list;
  return {list.x + kRowInset, list.y + static_cast<double>(index) * kRowHeight - scroll_, list.w - 2 * kRowInset,
          kRowHeight};
}

// ---- semantic actions and accessibility ----

PopoverResponse Popover::perform_action(std::string_view id) {
  // Closed popovers and identifiers without this id as prefix are not this popover's; an empty
  // response tells the caller so.
  if (!open_ || !id.starts_with(id_)) return {};
  const std::string_view rest = id.substr(id_.size());
  if (rest == kDismissSuffix) return dismiss();
  if (!rest.starts_with(kChoosePrefix)) return {};
  const auto index = parse_index(rest.substr(kChoosePrefix.size()));
  // Indexes past the end are refused like malformed ones.
  if (!index || *index >= labels_.size()) return {};
  return choose(*index);
}

AccessNode Popover::access_node() const {
  const Rect frame = layout_ ? layout_->frame : Rect{};
  std::vector<AccessNode> items;
  items.reserve(labels_.size());
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    // Each item's id is the exact string `perform_action` parses; before the first draw, items
    // have empty bounds.
    items.push_back({.role = Role::ListItem,
                     .label = labels_[i],
                     .bounds = layout_ ? row_rect(i) : Rect{},
                     .id = id_ + std::string(kChoosePrefix) + std::to_string(i),
                     .selected = current_ == i});
  }
  return AccessNode{
      .role = Role::List, .label = title_, .bounds = frame, .actions = {id_ + std::string(kDismissSuffix)}}
      .with_children(std::move(items));
}

// ---- drawing ----

void Popover::draw(Painter& p, Rect content) {
  if (!open_) return;
  // Laid out again each frame from the current content, so window size changes reposition it.
  layout_ = place(anchor_, labels_.size(), content);
  scroll_by(0);  // a smaller window may have shortened the list
  // Done once, for an opening or a highlight move that came before a layout existed.
  if (reveal_on_draw_) {
    reveal_on_draw_ = false;
    reveal_highlight();
  }

  const Colors& c = p.colors();
  const Rect& frame = layout_->frame;
  const Color ground = chrome::shell::panel_ground(p.theme());
  surface::shadow(p, frame, kRadius, 14, 0.45);
  p.fill_round(frame, kRadius, ground);
  p.stroke_round(frame, kRadius, 1, chrome::shell::panel_border(p.theme()));

  const TextStyle title_style{12.5, FontWeight::SemiBold, c.text_secondary, TextAlign::Start};
  const Rect title_box{frame.x + kRowInset + kTextInset, frame.y + kPadding, frame.w - 2 * (kRowInset + kTextInset),
                       kTitleHeight};
  p.text().draw_text_in(p, p.text().elide_to_width(title_, title_style, title_box.w), title_box, title_style);
  // Drawn one pixel above the list's top, between it and the title.
  surface::separator(p, frame.x + kRowInset, frame.right() - kRowInset, layout_->list.y - 1, ground);

  draw_rows(p);
}

void Popover::draw_rows(Painter& p) {
  const Colors& c = p.colors();
  const Rect& list = layout_->list;
  if (list.empty()) return;
  // Clipping keeps partly scrolled rows from spilling over the title or the frame's edges.
  const ClipScope clip = p.clip_round(list, 0);
  // The first row that is at least partly visible; with a scroll of 70 and 44 px rows this is row
  // 1.
  const auto first = static_cast<std::size_t>(scroll_ / kRowHeight);
  for (std::size_t i = first; i < labels_.size(); ++i) {
    const Rect row = row_rect(i);
    // Rows are in order, so the first one starting below the list ends the loop.
    if (row.y >= list.bottom()) break;
    const bool current = current_ == i;
    if (highlight_ == i) p.fill_round(row.inset(2), kRowRadius, Colors::lift(c.raised, 0.45));
    const TextStyle style{14, current ? FontWeight::SemiBold : FontWeight::Regular, c.text_primary, TextAlign::Start};
    // The label stops kCheckSpace before the row's end, leaving room for the current entry's
    // check.
    const Rect text_box{row.x + kTextInset, row.y, row.w - kTextInset - kCheckSpace, row.h};
    p.text().draw_text_in(p, p.text().elide_to_width(labels_[i], style, text_box.w), text_box, style);
    if (current) Icon::draw(p, "check", {row.right() - kCheckSpace / 2, row.y + row.h / 2}, 18, c.accent);
  }

  const double hidden = layout_->rows_height - list.h;
  // The 0.5 px margin keeps rounding from showing a bar when every row fits.
  if (hidden > 0.5) {
    // A thin bar along the right edge shows where the visible rows lie in the list.
    const Rect track = list.inset(4);
    // The bar's length follows the visible share of the list, but is never shorter than 24. With
    // rows_height 300, list height 150 and track 142, it is 71 long; at half the hidden scroll its
    // top sits 35.5 below the track's top.
    const double bar = std::max(24.0, track.h * list.h / layout_->rows_height);
    const double top = track.y + (track.h - bar) * std::clamp(scroll_ / hidden, 0.0, 1.0);
    p.fill_round({list.right() - 5, top, 3, bar}, 1.5, c.text_secondary.scale_alpha(0.55));
  }
}

}  // namespace ui
