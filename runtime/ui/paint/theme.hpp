#pragma once

#include <string>

#include "runtime/ui/paint/geometry.hpp"

namespace ui {

// The palette by role. Grounds get lighter as they rise: background < surface < panel < card
// < raised. Colours are straight RGBA.
struct Colors {
  Color background;      // the window's ground
  Color surface;         // overlays on the viewfinder, result cards, tooltips
  Color panel;           // side panels and sheets
  Color card;            // grouped rows inside a panel
  Color raised;          // controls standing on a card: buttons, segmented tracks
  Color accent;          // the one call to action; carries white text
  Color accent_pressed;  // accent under the pointer
  Color highlight;       // guides drawn over the picture (the level bar)
  Color success;
  Color warning;
  Color recording;
  Color text_primary;
  Color text_secondary;
  Color text_disabled;
  Color hairline;  // default thin separating lines on dark grounds
  Color scrim;     // dims whatever lies under a modal sheet

  // Raises a ground: mixes the colour towards white. `amount` 0..1 is the elevation, 1 being
  // the highest step a control reaches (a 20% white mix); alpha is kept.
  static Color lift(Color c, double amount);
  // Mixes `a` towards `b` by `t` (0..1), alpha included.
  static Color mix(Color a, Color b, double t);
  // Relative luminance (sRGB, WCAG), alpha ignored.
  static double luminance(Color c);

  // A thin line that separates without shouting on the given ground: light on dark grounds,
  // dark on light ones.
  Color hairline_on(Color ground) const;
};

struct Theme {
  Colors colors;
  double scale = 1.0;  // logical-to-device factor; 1.5 and up selects the large layouts
  std::string font_family = "Inter";

  static Theme dark(double scale = 1.0);
};

}  // namespace ui
