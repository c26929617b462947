/*
 * Plain value types for layout and drawing: points in logical pixels, unsigned sizes, and
 * rectangles with half-open hit testing and clamped insetting. Colours are straight alpha and can
 * be built from 0xRRGGBB integers. Each type compares member-wise through defaulted equality.
 */
#pragma once

#include <algorithm>
#include <cstdint>

namespace ui {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Window coordinates in logical pixels; x, y is the top-left corner.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  double right() const { return x + w; }
  double bottom() const { return y + h; }
  Point center() const { return {x + w / 2, y + h / 2}; }
  // Half-open test: a point on the right or bottom edge is outside, so two rects that touch never
  // both claim it.
  bool contains(Point p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  bool empty() const { return w <= 0 || h <= 0; }
  // Example: w = 10 and d = 6 give w = 0 rather than -2, while x still moves by 6.
  Rect inset(double d) const { return {x + d, y + d, std::max(0.0, w - 2 * d), std::max(0.0, h - 2 * d)}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Straight (not premultiplied) RGBA, components 0..1.
struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  static constexpr Color rgb(std::uint32_t hex, double alpha = 1.0) {
    // Example: 0xFF8000 gives r = 1, g = 128/255 ≈ 0.502 and b = 0. Bits above 24 are ignored.
    return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0, alpha};
  }
  constexpr Color with_alpha(double alpha) const { return {r, g, b, alpha}; }
  constexpr Color scale_alpha(double factor) const { return {r, g, b, a * factor}; }
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace ui
