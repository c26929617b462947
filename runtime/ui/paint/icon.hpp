#pragma once

#include <span>
#include <string_view>

#include "runtime/ui/paint/geometry.hpp"

namespace ui {

class Painter;

// The toolkit's line icons: stroked glyphs with round caps and joins, designed on a 24-unit
// grid with a 2-unit margin, so a glyph stays inside its size × size square. The stroke is
// 1.75 units, thickening with the size.
struct Icon {
  // Draws the glyph centred on `center` in a size × size square. Returns false, drawing
  // nothing, for a name that is not in names().
  static bool draw(Painter& painter, std::string_view name, Point center, double size, Color color);

  // Draws the glyph centred in `box` at size min(box.w, box.h) / 2 × size_factor: factor 2 fills
  // the box, 1.8 leaves a little air around the glyph.
  static bool draw_in(Painter& painter, std::string_view name, Rect box, Color color, double size_factor = 2.0);

  static std::span<const std::string_view> names();
  static bool exists(std::string_view name);
};

}  // namespace ui
