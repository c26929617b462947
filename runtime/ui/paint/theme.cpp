/*
 * Computes the palette's colour arithmetic: linear mixing, lifting a ground towards white, WCAG
 * relative luminance, and the choice of hairline for a ground. It also builds the dark theme's
 * fixed palette. Mixing and lifting clamp their factors to 0..1, so out-of-range inputs saturate
 * rather than overshoot.
 */
#include "runtime/ui/paint/theme.hpp"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// The sRGB transfer curve undone: small channel values are linear, the rest follow the 2.4 power,
// giving the linear light luminance needs.
double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

Color Colors::mix(Color a, Color b, double t) {
  // Clamped so t = 1.5 gives b exactly and t = -1 gives a, never a colour past either end.
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Color Colors::lift(Color c, double amount) {
  constexpr double kTopStep = 0.2;
  // The white target carries c's own alpha, so alpha stays put. An amount of 0.5 mixes 0.5 × 0.2 =
  // 10% towards white.
  const Color lifted = mix(c, Color{1, 1, 1, c.a}, std::clamp(amount, 0.0, 1.0) * kTopStep);
  return lifted;
}

double Colors::luminance(Color c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

Color Colors::hairline_on(Color ground) const {
  // Mid greys and lighter read a dark line better than a light one.
  if (luminance(ground) > 0.35) return Color{0, 0, 0, 0.14};
  return hairline;
}

Theme Theme::dark(double scale) {
  Theme theme;
  // A zero or negative scale falls back to 1, so layouts never divide by or scale to nothing.
  theme.scale = scale > 0 ? scale : 1.0;
  Colors& c = theme.colors;
  c.background = Color::rgb(0x0A0A0C);
  c.surface = Color::rgb(0x161619);
  c.panel = Color::rgb(0x1B1B1F);
  c.card = Color::rgb(0x222227);
  c.raised = Color::rgb(0x2E2E35);
  c.accent = Color::rgb(0xFF7A1A);
  c.accent_pressed = Color::rgb(0xFF9240);
  c.highlight = Color::rgb(0xFFD426);
  c.success = Color::rgb(0x30C85E);
  c.warning = Color::rgb(0xFFB224);
  c.recording = Color::rgb(0xFF3B30);
  c.text_primary = Color::rgb(0xF4F4F6);
  c.text_secondary = Color::rgb(0x9C9CA6);
  c.text_disabled = Color::rgb(0x5E5E66);
  c.hairline = Color{1, 1, 1, 0.10};
  c.scrim = Color{0, 0, 0, 0.45};
  return theme;
}

}  // namespace ui
