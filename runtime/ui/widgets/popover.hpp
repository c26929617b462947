#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ui/access/access.hpp"
#include "runtime/ui/paint/geometry.hpp"

namespace ui {

class Painter;
struct Event;

// What an event or a semantic action did to a popover.
struct PopoverResponse {
  enum class Kind : std::uint8_t {
    Ignored,    // the popover is closed; the event is the application's
    Consumed,   // the popover used the event and stays open
    Chose,      // an entry was chosen; the popover has closed
    Dismissed,  // closed without a choice
  };
  Kind kind = Kind::Ignored;
  std::size_t index = 0;  // the chosen entry, for Chose

  std::optional<std::size_t> chosen() const {
    return kind == Kind::Chose ? std::optional<std::size_t>(index) : std::nullopt;
  }
  friend bool operator==(const PopoverResponse&, const PopoverResponse&) = default;
};

// Where a popover lands in the content rectangle.
struct PopoverLayout {
  Rect frame;              // the whole popover
  Rect list;               // the rows' viewport, under the title
  double rows_height = 0;  // all rows; more than list.h when the list scrolls
  bool above = false;      // opened above its anchor for want of room below
  friend bool operator==(const PopoverLayout&, const PopoverLayout&) = default;
};

// A titled list of choices that floats next to the control that opened it, the current
// choice marked. While open it takes every event first, is drawn after everything else and
// closes on a choice, Escape or a press outside it. A press outside only closes it: it does
// not also reach what lies under the pointer.
//
// Painting is immediate-mode: draw() lays the popover out for the content rectangle of that
// frame, and pointer events are read against the layout of the last draw.
class Popover {
 public:
  static constexpr double kRowHeight = 44;  // a touch target
  static constexpr double kTitleHeight = 38;
  static constexpr double kPadding = 6;     // above the title and below the last row
  static constexpr double kMinWidth = 240;  // wider anchors give their width
  static constexpr double kMaxWidth = 360;
  static constexpr double kGap = 6;     // between the anchor and the popover
  static constexpr double kMargin = 8;  // kept free at the content's edges

  // `id` is the base of the semantic identifiers: "<id>.choose:<index>" chooses an entry,
  // "<id>.dismiss" closes the popover.
  explicit Popover(std::string id = "popover");

  // Opens (or reopens) the popover below `anchor` listing `labels`; `current`, when it
  // names an entry, is marked and starts highlighted.
  void open_at(Rect anchor, std::string title, std::vector<std::string> labels,
               std::optional<std::size_t> current = std::nullopt);
  void close();
  bool is_open() const { return open_; }

  void draw(Painter& painter, Rect content);
  PopoverResponse handle_event(const Event& event);
  PopoverResponse perform_action(std::string_view id);
  // The list with one item per entry, for the accessibility tree while the popover is
  // open; the current entry is the selected one. Bounds are those of the last draw.
  AccessNode access_node() const;

  // The entry under the keyboard and pointer, which Enter chooses.
  std::optional<std::size_t> highlighted() const { return highlight_; }
  double scroll_offset() const { return scroll_; }

  // Below the anchor when the whole list fits there, else above it when it fits there,
  // else on the roomier side, shortened to scroll; always inside `content` less kMargin.
  static PopoverLayout place(Rect anchor, std::size_t rows, Rect content);

 private:
  PopoverResponse choose(std::size_t index);
  PopoverResponse dismiss();
  PopoverResponse handle_key(const Event& event);
  PopoverResponse handle_press(const Event& event);
  void move_highlight(std::ptrdiff_t step);
  void scroll_by(double delta);
  void reveal_highlight();
  std::optional<std::size_t> row_at(Point point) const;
  Rect row_rect(std::size_t index) const;
  void draw_rows(Painter& painter);

  std::string id_;
  bool open_ = false;
  Rect anchor_;
  std::string title_;
  std::vector<std::string> labels_;
  std::optional<std::size_t> current_;
  std::optional<std::size_t> highlight_;
  double scroll_ = 0;
  bool reveal_on_draw_ = false;
  std::optional<PopoverLayout> layout_;
};

}  // namespace ui
