#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/ui/paint/geometry.hpp"

namespace ui {

class Painter;
struct Theme;

enum class FontWeight : std::uint8_t { Regular, Medium, SemiBold, Bold };

// Horizontal placement of a line against its anchor x: Start puts its left edge there, Center
// its middle, End its right edge.
enum class TextAlign : std::uint8_t { Start, Center, End };

struct TextStyle {
  double size = 14;  // logical pixels (the em size)
  FontWeight weight = FontWeight::Regular;
  Color color{1, 1, 1, 1};
  TextAlign align = TextAlign::Start;
};

struct TextSize {
  double width = 0;
  double height = 0;  // the line's logical height: ascent, descent and line gap
};

// Lays out and draws single lines of text with Pango. Every text is one line: line breaks,
// tabs and other control characters show as spaces, and invalid UTF-8 is repaired first.
// Keeps one layout and its font descriptions across calls; use it from one thread.
class TextRenderer {
 public:
  explicit TextRenderer(std::string font_family = "Inter");
  explicit TextRenderer(const Theme& theme);
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  const std::string& font_family() const;

  TextSize measure(std::string_view text, const TextStyle& style);

  // Draws with the line's top at anchor.y; anchor.x is read according to style.align.
  // Returns the size of the line drawn.
  TextSize draw_text(Painter& painter, std::string_view text, Point anchor, const TextStyle& style);

  // Draws the line vertically centred in `box`, placed horizontally by style.align against the
  // box's left edge, centre or right edge. Does not elide or clip.
  TextSize draw_text_in(Painter& painter, std::string_view text, Rect box, const TextStyle& style);

  // The text unchanged when it fits max_width; otherwise its longest start that fits with a
  // trailing "…", cut between whole characters (never inside a UTF-8 sequence or a combined
  // character). Empty when not even "…" fits.
  std::string elide_to_width(std::string_view text, const TextStyle& style, double max_width);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
