/*
 * Immediate-mode painters for small controls and floating surfaces: each function draws straight
 * into the Painter it is handed for the rectangle given and keeps no state between calls. Colours
 * come from the painter's theme; Button and Toggle share the accent and raised fills and lift a
 * hovered raised fill by 0.45, and the toast builds on surface::shadow and
 * chrome::shell::panel_border. Button and Toggle draw nothing into an empty rectangle, the toast
 * nothing for empty text or zero opacity.
 */
#include "runtime/ui/widgets/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/ui/paint/icon.hpp"
#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/paint/text.hpp"

namespace ui {

namespace {

constexpr Color kWhite{1, 1, 1, 1};

}  // namespace

// ---- Button ----

void Button::paint(Painter& p, Rect r, std::string_view label, const ButtonStyle& style) {
  if (r.empty()) return;
  const Colors& c = p.colors();
  const bool primary = style.kind == ButtonKind::Primary;
  // A disabled button never shows hover, whatever style.hovered says.
  const bool hovered = style.hovered && !style.disabled;

  Color fill;
  Color ink;
  if (style.disabled) {
    fill = c.raised.scale_alpha(0.5);
    ink = c.text_disabled;
  } else if (primary) {
    fill = hovered ? c.accent_pressed : c.accent;
    ink = kWhite;
  } else {
    fill = hovered ? Colors::lift(c.raised, 0.45) : c.raised;
    ink = c.text_primary;
  }
  p.fill_round(r, style.radius, fill);
  // The outline is picked against the fill actually used, so it follows the accent, raised and
  // faded grounds alike.
  p.stroke_round(r, style.radius, 1, surface::edge_on(p.theme(), fill));

  // An icon name that Icon::exists rejects is treated as no icon.
  const bool has_icon = !style.icon.empty() && Icon::exists(style.icon);
  if (label.empty()) {
    if (has_icon) {
      // An icon-only button gets an icon half its shorter side, kept within 14..22; on the tests'
      // 80 × 40 buttons that is 20.
      const double size = std::clamp(std::min(r.w, r.h) * 0.5, 14.0, 22.0);
      Icon::draw(p, style.icon, r.center(), size, ink);
    }
    return;
  }

  TextRenderer& text = p.text();
  const TextStyle ts{style.text_size, primary ? FontWeight::SemiBold : FontWeight::Medium, ink, TextAlign::Start};
  // Padding is a third of the height up to 14; at the default 13.5 text the icon is round(17.55) =
  // 18 px.
  double pad = std::min(14.0, r.h / 3);
  bool with_icon = has_icon;
  const double icon_size = std::round(style.text_size * 1.3);
  constexpr double kGap = 7;
  // Narrow buttons give up their padding first, then the icon when that lets the whole label
  // show or leaves the label too little room, and only then elide the label.
  const double full = text.measure(label, ts).width;
  // Padding drops to at most 8 only when icon, gap and full label overflow the padded width.
  if ((with_icon ? icon_size + kGap : 0) + full > r.w - 2 * pad) pad = std::min(pad, 8.0);
  const double room_beside_icon = r.w - 2 * pad - icon_size - kGap;
  // Example: a 100 × 40 button with an icon and a 70 px label. 18 + 7 + 70 exceeds 100 − 26.7, so
  // pad becomes 8; beside the icon 100 − 16 − 25 = 59 px remain, too few, but 70 fits in 84
  // without it, so the icon goes and the label shows whole.
  if (with_icon && full > room_beside_icon && (full <= r.w - 2 * pad || room_beside_icon < 3 * style.text_size)) {
    with_icon = false;
  }
  const double lead = with_icon ? icon_size + kGap : 0;
  const std::string shown = text.elide_to_width(label, ts, std::max(0.0, r.w - 2 * pad - lead));
  // When even the elided label is empty, the icon, if any, is centred alone, no larger than 60% of
  // the shorter side.
  if (shown.empty()) {
    if (has_icon) Icon::draw(p, style.icon, r.center(), std::min(icon_size, std::min(r.w, r.h) * 0.6), ink);
    return;
  }
  const double label_w = text.measure(shown, ts).width;
  const double group = lead + label_w;
  // Icon and label are centred as one group; x starts at the group's left edge.
  double x = r.x + (r.w - group) / 2;
  if (with_icon) {
    Icon::draw(p, style.icon, {x + icon_size / 2, r.y + r.h / 2}, icon_size, ink);
    x += lead;
  }
  text.draw_text_in(p, shown, Rect{x, r.y, label_w, r.h}, ts);
}

// ---- Toggle ----

void Toggle::paint(Painter& p, Rect r, bool on, bool hovered, bool disabled) {
  if (r.empty()) return;
  const Colors& c = p.colors();
  const double fade = disabled ? 0.45 : 1.0;
  const bool hot = hovered && !disabled;
  // Half the height as radius makes the track a pill.
  const double radius = r.h / 2;

  Color track = on ? (hot ? c.accent_pressed : c.accent) : (hot ? Colors::lift(c.raised, 0.45) : c.raised);
  track = track.scale_alpha(fade);
  p.fill_round(r, radius, track);
  // Only the off track is outlined; the on track is the accent.
  if (!on) p.stroke_round(r, radius, 1, surface::edge_on(p.theme(), c.raised).scale_alpha(fade));

  const double inset = std::max(2.0, r.h * 0.115);
  const double knob = std::max(1.0, radius - inset);
  // At the natural 46 × 26: inset = max(2, 2.99) = 2.99 and knob radius 13 − 2.99 = 10.01, so the
  // centre is x 13 when off and 46 − 2.99 − 10.01 = 33 when on.
  const double cx = on ? r.right() - inset - knob : r.x + inset + knob;
  const Point center{cx, r.y + r.h / 2};
  // A shadow circle half a pixel larger and one pixel lower, painted before the knob so it shows
  // only at its edge.
  p.fill_circle({center.x, center.y + 1}, knob + 0.5, Color{0, 0, 0, 0.28 * fade});
  p.fill_circle(center, knob, (on ? kWhite : Color::rgb(0xE6E6EA)).scale_alpha(fade));
}

// ---- surface ----

namespace surface {

void card(Painter& p, Rect r, double radius) { card(p, r, radius, p.colors().card); }

void card(Painter& p, Rect r, double radius, Color fill) {
  p.fill_round(r, radius, fill);
  p.stroke_round(r, radius, 1, p.colors().hairline_on(fill).scale_alpha(0.8));
}

void shadow(Painter& p, Rect r, double radius, double spread, double alpha) {
  constexpr int kSteps = 8;
  // Rings go from the widest inward, each at alpha/8, so the eight fills stack to alpha where all
  // overlap and thin out towards the edge; every ring is shifted down 0.35 × spread, so the shadow
  // falls below the shape.
  for (int i = kSteps; i >= 1; --i) {
    const double grow = spread * i / kSteps;
    const Rect s{r.x - grow, r.y - grow + spread * 0.35, r.w + 2 * grow, r.h + 2 * grow};
    p.fill_round(s, radius + grow, Color{0, 0, 0, alpha / kSteps});
  }
}

void separator(Painter& p, double x0, double x1, double y) { separator(p, x0, x1, y, p.colors().card); }

void separator(Painter& p, double x0, double x1, double y, Color ground) {
  // Written as !(x1 > x0) so a NaN endpoint draws nothing, as do zero and reversed spans.
  if (!(x1 > x0)) return;
  // A whole pixel row keeps the line crisp instead of two half-covered rows.
  p.fill_rect(Rect{x0, std::floor(y), x1 - x0, 1}, p.colors().hairline_on(ground));
}

Color edge_on(const Theme& theme, Color ground) {
  // Light grounds (luminance above 0.35) get a fixed dark edge; dark ones take the hairline with
  // its alpha raised by 40%, capped at 1.
  if (Colors::luminance(ground) > 0.35) return Color{0, 0, 0, 0.16};
  const Color line = theme.colors.hairline;
  return line.with_alpha(std::min(1.0, line.a * 1.4));
}

}  // namespace surface

// ---- chrome ----

namespace chrome::shell {

Color panel_border(const Theme& theme) { return theme.colors.hairline.with_alpha(0.12); }

Color panel_ground(const Theme& theme) { return Colors::lift(theme.colors.panel, 0.2).with_alpha(0.98); }

}  // namespace chrome::shell

// ---- toast ----

namespace toast {

namespace {

constexpr double kTextSize = 13;
constexpr double kPadX = 18;
constexpr double kMarkSpace = 16;  // the tone mark and its gap before the text

TextStyle toast_text(const Theme& theme) {
  return TextStyle{kTextSize, FontWeight::Medium, theme.colors.text_primary, TextAlign::Start};
}

// Plain toasts have no mark: 36 px of fixed width, 52 with a mark.
double fixed_width(Tone tone) { return 2 * kPadX + (tone == Tone::Plain ? 0 : kMarkSpace); }

}  // namespace

Rect transient_rect(Painter& p, Rect content, std::string_view text, Tone tone) {
  const double max_w = std::max(0.0, content.w - 32);
  const double text_w = p.text().measure(text, toast_text(p.theme())).width;
  // The text's rounded-up width plus the fixed part, capped at the content width less 32; the
  // test's 300 'W's hit that cap at 368 in 400.
  const double w = std::min(max_w, std::ceil(text_w) + fixed_width(tone));
  const double bottom = content.bottom() - kLift;
  // Example: content {0, 50, 400, 60} puts the ideal top at 110 − 96 − 38 = −24, so the pill is
  // clamped down to 58 and then reaches below the lift line.
  const double y = std::max(content.y + 8, bottom - kHeight);
  return Rect{content.x + (content.w - w) / 2, y, w, kHeight};
}

void paint_transient(Painter& p, Rect content, std::string_view text, Tone tone, double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (text.empty() || opacity <= 0) return;
  const Rect r = transient_rect(p, content, text, tone);
  // Content so narrow that the cap leaves less than the paddings and mark gets no toast at all.
  if (r.w < fixed_width(tone)) return;

  const Colors& c = p.colors();
  cairo_t* cr = p.cairo();
  const bool fade = opacity < 1;
  // When fading, the toast is painted into a group composited once at the opacity, so the
  // overlapping shadow rings and the pill fade as one layer rather than each fading on its own.
  if (fade) {
    cairo_save(cr);
    // 16 past each side covers the 10 px shadow spread and its 3.5 px downward shift.
    cairo_rectangle(cr, r.x - 16, r.y - 16, r.w + 32, r.h + 32);  // room for the shadow
    cairo_clip(cr);
    cairo_push_group(cr);
  }

  const double radius = r.h / 2;
  Color mark = c.text_primary;
  Color outline = chrome::shell::panel_border(p.theme());
  if (tone == Tone::Caution) {
    mark = c.warning;
    outline = c.warning.scale_alpha(0.45);
  } else if (tone == Tone::Failure) {
    mark = c.recording;
    outline = c.recording.scale_alpha(0.5);
  }
  surface::shadow(p, r, radius, 10, 0.3);
  p.fill_round(r, radius, Colors::lift(c.surface, 0.35).with_alpha(0.97));
  p.stroke_round(r, radius, 1, outline);

  double x = r.x + kPadX;
  if (tone != Tone::Plain) {
    p.fill_circle({x + 4, r.y + r.h / 2}, 4, mark);
    x += kMarkSpace;
  }
  const TextStyle ts = toast_text(p.theme());
  // Elided to the room between the mark (or left padding) and the right padding.
  const std::string shown = p.text().elide_to_width(text, ts, r.right() - kPadX - x);
  p.text().draw_text_in(p, shown, Rect{x, r.y, r.right() - kPadX - x, r.h}, ts);

  if (fade) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
    // Pop, paint and restore undo the group, clip and save in reverse order.
    cairo_restore(cr);
  }
}

}  // namespace toast

}  // namespace ui
