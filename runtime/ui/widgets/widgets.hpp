#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/ui/paint/geometry.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace ui {

class Painter;

enum class ButtonKind : std::uint8_t {
  Secondary,  // a raised control on a card
  Primary,    // the accent-filled call to action
};

struct ButtonStyle {
  ButtonKind kind = ButtonKind::Secondary;
  std::string_view icon;  // a name of Icon::names() drawn before the label; empty for none
  bool hovered = false;
  bool disabled = false;
  double text_size = 13.5;
  double radius = 12;
};

// A push button: the icon and the label centred as a group, the label elided to fit. With an
// empty label the icon alone is centred.
struct Button {
  static void paint(Painter& painter, Rect r, std::string_view label, const ButtonStyle& style = {});
};

// An on/off switch: a pill track with a round knob, drawn to fill `r` (46 × 26 is its natural size).
struct Toggle {
  static void paint(Painter& painter, Rect r, bool on, bool hovered, bool disabled = false);
};

namespace surface {

// A grouped-rows card: the card colour (or `fill`) with a hairline outline inside its edge.
void card(Painter& painter, Rect r, double radius);
void card(Painter& painter, Rect r, double radius, Color fill);

// A soft drop shadow under a floating rounded shape (toasts, popovers): widening, fading
// rings reaching `spread` past the shape and a little lower, `alpha` dark where all overlap.
void shadow(Painter& painter, Rect r, double radius, double spread, double alpha);

// A 1 px line between two rows, from x0 to x1, occupying the pixel row that starts at y
// (rounded down); coloured for a ground of the card colour unless `ground` says otherwise.
void separator(Painter& painter, double x0, double x1, double y);
void separator(Painter& painter, double x0, double x1, double y, Color ground);

// The outline colour of a control filled with `ground`: a little brighter than a hairline on
// dark fills, dark on light ones.
Color edge_on(const Theme& theme, Color ground);

}  // namespace surface

namespace chrome::shell {

// Outline of sheets and floating panels.
Color panel_border(const Theme& theme);
// Ground of floating lists and menus: the panel colour, one step raised, nearly opaque.
Color panel_ground(const Theme& theme);

}  // namespace chrome::shell

namespace toast {

enum class Tone : std::uint8_t { Plain = 1, Caution = 2, Failure = 3 };

// Where a toast with this text lands: a pill centred horizontally whose bottom edge sits
// kLift above the bottom of `content`, high enough to clear a bottom strip of controls (a
// shutter row with a mode switch above it), and never above content.y + 8. Its width follows
// the text, at most content.w - 32.
inline constexpr double kLift = 96;
inline constexpr double kHeight = 38;
Rect transient_rect(Painter& painter, Rect content, std::string_view text, Tone tone = Tone::Plain);

// Paints the status toast for `text`: a floating pill, with a coloured mark for caution and
// failure tones; the text is elided to the pill. Opacity fades the whole toast (0..1).
void paint_transient(Painter& painter, Rect content, std::string_view text, Tone tone = Tone::Plain,
                     double opacity = 1.0);

}  // namespace toast

}  // namespace ui
