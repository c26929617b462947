/*
 * Draws named line icons with cairo. Each glyph is a function that builds paths on a 24-unit
 * design square through the Pen helpers, then strokes or fills them itself. draw() finds the glyph
 * by a linear search of the fixed table, then sets the transform, colour, line width and round
 * caps and joins before calling it. names() exposes the table's names in table order. A
 * translucent colour is drawn opaque into a clipped group and painted once with its alpha, so
 * overlapping parts keep one tone.
 */
#include "runtime/ui/paint/icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string_view>
#include <vector>

#include "runtime/ui/paint/painter.hpp"

namespace ui {

namespace {

// draw() scales by size / kGrid, so the 24-unit square spans size pixels.
constexpr double kGrid = 24.0;    // design units across a glyph's square
// The line width is set under that scale. With size 48 the scale is 2, so a stroke is 3.5 pixels
// wide.
constexpr double kStroke = 1.75;  // design units
constexpr double kPi = std::numbers::pi;

double rad(double degrees) { return degrees * kPi / 180.0; }

// Path helpers in design units. Glyphs build their strokes as one path where they can, so a
// translucent colour does not darken where strokes meet.
struct Pen {
  // Borrowed from the painter for one draw() call.
  cairo_t* cr;

  // Each line starts its own subpath, so consecutive lines never join.
  void line(double x0, double y0, double x1, double y1) const {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
  }

  // The first point moves and the rest draw lines. An empty list adds nothing, and closed adds the
  // segment back to the first point.
  void poly(std::initializer_list<Point> pts, bool closed = false) const {
    bool first = true;
    for (const Point& p : pts) {
      if (first) {
        cairo_move_to(cr, p.x, p.y);
        first = false;
      } else {
        cairo_line_to(cr, p.x, p.y);
      }
    }
    if (closed) cairo_close_path(cr);
  }

  // A polyline whose corners are rounded with radius r (shortened where the edges are short).
  void rounded(std::initializer_list<Point> list, double r, bool closed = false) const {
    // Each corner is cut back by re along both edges and replaced by a cubic. re is capped at half
    // of each adjacent edge, so two corners that share an edge never overlap. Example: r = 2.5
    // with 5-unit edges keeps re = 2.5, while 3-unit edges shrink it to 1.5.
    const std::vector<Point> p(list);
    const std::size_t n = p.size();
    // With fewer than two points there is no edge to draw.
    if (n < 2) return;
    auto corner = [&](Point prev, Point at, Point next, bool move) {
      const double lin = std::hypot(at.x - prev.x, at.y - prev.y);
      const double lout = std::hypot(next.x - at.x, next.y - at.y);
      const double re = std::min({r, lin / 2, lout / 2});
      const Point din{(at.x - prev.x) / lin, (at.y - prev.y) / lin};
      const Point dout{(next.x - at.x) / lout, (next.y - at.y) / lout};
      const Point a{at.x - din.x * re, at.y - din.y * re};
      const Point b{at.x + dout.x * re, at.y + dout.y * re};
      constexpr double k = 0.5523;  // cubic handle length of a quarter circle
      if (move) {
        cairo_move_to(cr, a.x, a.y);
      } else {
        cairo_line_to(cr, a.x, a.y);
      }
      // The handles run from a toward the corner along the incoming direction and from b back
      // along the outgoing one, each k·re long.
      cairo_curve_to(cr, a.x + din.x * re * k, a.y + din.y * re * k, b.x - dout.x * re * k, b.y - dout.y * re * k, b.x,
                     b.y);
    };
    if (closed) {
      // Closed: every point is a corner, with neighbours taken around the ring. For three points,
      // i = 0 uses p[2], p[0] and p[1]. Only the first corner moves, and close_path joins the last
      // curve back to its cut point.
      for (std::size_t i = 0; i < n; ++i) corner(p[(i + n - 1) % n], p[i], p[(i + 1) % n], i == 0);
      cairo_close_path(cr);
      return;
    }
    // Open: the two end points stay sharp and only interior points are rounded. Two points give a
    // straight line.
    cairo_move_to(cr, p[0].x, p[0].y);
    for (std::size_t i = 1; i + 1 < n; ++i) corner(p[i - 1], p[i], p[i + 1], false);
    cairo_line_to(cr, p[n - 1].x, p[n - 1].y);
  }

  void rect(double x0, double y0, double x1, double y1, double r) const {
    // Converts the corner pair to x, y, width and height for Painter::path_round.
    Painter::path_round(cr, Rect{x0, y0, x1 - x0, y1 - y0}, r);
  }

  void circle(double cx, double cy, double r) const {
    // A new subpath keeps the circle from being joined to the current point by a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  }

  // Clockwise on screen from a0 to a1, in degrees (0 = right, 90 = down).
  void arc(double cx, double cy, double r, double a0, double a1) const {
    cairo_new_sub_path(cr);
    // cairo_arc runs in increasing angle, which is clockwise on screen because y points down.
    cairo_arc(cr, cx, cy, r, rad(a0), rad(a1));
  }

  // An open arrowhead whose tip is `tip`, pointing along direction (dx, dy).
  void arrowhead(Point tip, double dx, double dy, double len) const {
    // Normalises the direction, then places two points len back from the tip, turned +42° and −42°
    // from the reversed direction. Example: tip (10, 10), direction (1, 0), len 3 gives about
    // (7.77, 7.99) and (7.77, 12.01).
    const double n = std::hypot(dx, dy);
    dx /= n;
    dy /= n;
    const double spread = rad(42);
    auto back = [&](double turn) {
      const double c = std::cos(turn);
      const double s = std::sin(turn);
      return Point{tip.x - len * (dx * c - dy * s), tip.y - len * (dx * s + dy * c)};
    };
    const Point l = back(spread);
    const Point r = back(-spread);
    poly({l, tip, r});
  }

  void stroke() const { cairo_stroke(cr); }
  void fill() const { cairo_fill(cr); }
  void fill_and_stroke() const {
    // fill_preserve keeps the path so the same outline can be stroked after the fill.
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
  }
};

// Ten points, 36° apart, alternating between outer and inner radius. The first is the outer point
// straight up at −90°.
std::vector<Point> star_points(double cx, double cy, double outer, double inner) {
  std::vector<Point> pts;
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    const double a = rad(-90 + 36 * i);
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return pts;
}

void star_path(const Pen& pen) {
  const auto pts = star_points(12, 12.6, 9.4, 4.1);
  // Built as one closed path so the fill and the outline share it.
  cairo_move_to(pen.cr, pts[0].x, pts[0].y);
  for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(pen.cr, pts[i].x, pts[i].y);
  cairo_close_path(pen.cr);
}

void bolt_path(const Pen& pen) {
  // A closed six-point outline, used as an outline by "flash" and filled by "bolt".
  pen.poly({{13.2, 2.5}, {4.6, 13.4}, {11.4, 13.4}, {10.8, 21.5}, {19.4, 10.6}, {12.6, 10.6}}, true);
}

// Eight teeth, 45° apart. Each tooth is a trapezoid from the inner circle at ±15.5° to the outer
// circle at ±8.5°. After each tooth an inner arc runs on to the next tooth's base. The final arc
// ends at 344.5°, which is the first point, so close_path adds no visible segment.
void gear_path(const Pen& pen) {
  constexpr double outer = 9.7;
  constexpr double inner = 7.3;
  cairo_t* cr = pen.cr;
  for (int k = 0; k < 8; ++k) {
    const double a = 45.0 * k;
    const std::array<std::pair<double, double>, 4> pts{
        {{inner, a - 15.5}, {outer, a - 8.5}, {outer, a + 8.5}, {inner, a + 15.5}}};
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double x = 12 + pts[i].first * std::cos(rad(pts[i].second));
      const double y = 12 + pts[i].first * std::sin(rad(pts[i].second));
      if (k == 0 && i == 0) {
        cairo_move_to(cr, x, y);
      } else {
        cairo_line_to(cr, x, y);
      }
    }
    // The valley follows the inner circle to the next tooth.
    cairo_arc(cr, 12, 12, inner, rad(a + 15.5), rad(a + 45 - 15.5));
  }
  cairo_close_path(cr);
}

void aperture_path(const Pen& pen) {
  constexpr double outer = 9.6;
  constexpr double inner = 4.4;
  // Draws the outer ring, then six blade edges that start at the corners of a hexagon of radius
  // inner.
  pen.circle(12, 12, outer);
  for (int k = 0; k < 6; ++k) {
    const double a0 = rad(60.0 * k - 90);
    const double a1 = rad(60.0 * (k + 1) - 90);
    const Point v{inner * std::cos(a0), inner * std::sin(a0)};
    const Point w{inner * std::cos(a1), inner * std::sin(a1)};
    const double len = std::hypot(w.x - v.x, w.y - v.y);
    const Point d{(w.x - v.x) / len, (w.y - v.y) / len};
    // Each blade edge runs from a vertex of the opening through the next one to the rim.
    const double vd = v.x * d.x + v.y * d.y;
    // t is the positive root of |v + t·d| = outer, which expands to t² + 2(v·d)t + |v|² − outer² =
    // 0. The line therefore stops exactly on the rim.
    const double t = -vd + std::sqrt(vd * vd - (v.x * v.x + v.y * v.y) + outer * outer);
    pen.line(12 + v.x, 12 + v.y, 12 + v.x + d.x * t, 12 + v.y + d.y * t);
  }
}

void switch_path(const Pen& pen) {
  constexpr double r = 7.6;
  // Two clockwise arcs, 205° to 330° and 25° to 150°. At each end, (−sin a, cos a) is the tangent
  // in the direction of travel, so the arrowhead points onward. A small centre circle completes
  // the glyph.
  pen.arc(12, 12, r, 205, 330);
  pen.arrowhead({12 + r * std::cos(rad(330)), 12 + r * std::sin(rad(330))}, -std::sin(rad(330)), std::cos(rad(330)),
                3.2);
  pen.arc(12, 12, r, 25, 150);
  pen.arrowhead({12 + r * std::cos(rad(150)), 12 + r * std::sin(rad(150))}, -std::sin(rad(150)), std::cos(rad(150)),
                3.2);
  pen.circle(12, 12, 2.2);
}

using Glyph = void (*)(const Pen&);

struct Entry {
  std::string_view name;
  Glyph glyph;
};

// The 35 entries, one per name, set the order that names() returns. Each glyph ends by stroking or
// filling its own path.
const std::array<Entry, 35> kGlyphs{{
    {"camera",
     [](const Pen& p) {
       // Body, a rounded bump on top and a lens, all stroked in one pass.
       p.rect(2.5, 7, 21.5, 19.5, 2.6);
       p.rounded({{7.6, 7}, {9.4, 4.5}, {14.6, 4.5}, {16.4, 7}}, 0.9);
       p.circle(12, 13.2, 3.6);
       p.stroke();
     }},
    {"scan",
     [](const Pen& p) {
       // Four corner brackets. Each has 5-unit edges, so the radius of 2.5 is used in full.
       p.rounded({{3.5, 8.5}, {3.5, 3.5}, {8.5, 3.5}}, 2.5);
       p.rounded({{15.5, 3.5}, {20.5, 3.5}, {20.5, 8.5}}, 2.5);
       p.rounded({{20.5, 15.5}, {20.5, 20.5}, {15.5, 20.5}}, 2.5);
       p.rounded({{8.5, 20.5}, {3.5, 20.5}, {3.5, 15.5}}, 2.5);
       p.line(7.5, 12, 16.5, 12);
       p.stroke();
     }},
    {"image",
     [](const Pen& p) {
       p.rect(3, 4.5, 21, 19.5, 2.6);
       p.circle(8.6, 9.6, 1.7);
       p.rounded({{3.4, 17.2}, {8.4, 12.4}, {13.2, 17.2}}, 1.2);
       p.rounded({{11.4, 15.4}, {15.2, 11.8}, {20.6, 16.8}}, 1.2);
       p.stroke();
     }},
    {"settings",
     [](const Pen& p) {
       gear_path(p);
       p.circle(12, 12, 3);
       p.stroke();
     }},
    {"flash",
     [](const Pen& p) {
       bolt_path(p);
       p.stroke();
     }},
    {"timer",
     [](const Pen& p) {
       p.circle(12, 13.5, 7.6);
       p.line(10, 2.5, 14, 2.5);
       p.line(12, 2.5, 12, 5.9);
       p.line(12, 13.5, 14.9, 10.6);
       p.line(18.4, 6.2, 19.6, 5);
       p.stroke();
     }},
    {"grid",
     [](const Pen& p) {
       p.rect(3.5, 3.5, 20.5, 20.5, 2.6);
       // a and b split the 17-unit square into thirds, at about 9.17 and 14.83.
       constexpr double a = 3.5 + 17.0 / 3;
       constexpr double b = 3.5 + 34.0 / 3;
       p.line(a, 3.5, a, 20.5);
       p.line(b, 3.5, b, 20.5);
       p.line(3.5, a, 20.5, a);
       p.line(3.5, b, 20.5, b);
       p.stroke();
     }},
    {"hdr",
     [](const Pen& p) {
       p.circle(12, 12, 8.6);
       // The stroke clears the path, so the half-disc below starts fresh.
       p.stroke();
       cairo_move_to(p.cr, 12, 3.4);
       // Starting at the top, the arc runs clockwise down the right side. close_path then returns
       // along the vertical diameter, so only the right half is filled.
       cairo_arc(p.cr, 12, 12, 8.6, rad(-90), rad(90));
       cairo_close_path(p.cr);
       p.fill();
     }},
    {"star",
     [](const Pen& p) {
       star_path(p);
       p.fill_and_stroke();
     }},
    {"star_o",
     [](const Pen& p) {
       star_path(p);
       p.stroke();
     }},
    {"trash",
     [](const Pen& p) {
       p.line(3.5, 6.5, 20.5, 6.5);
       p.rounded({{9, 6.5}, {9, 3.8}, {15, 3.8}, {15, 6.5}}, 1);
       p.rounded({{5.6, 6.5}, {6.6, 20.5}, {17.4, 20.5}, {18.4, 6.5}}, 2);
       p.line(10, 10.5, 10, 16.5);
       p.line(14, 10.5, 14, 16.5);
       p.stroke();
     }},
    {"copy",
     [](const Pen& p) {
       p.rect(8.5, 8.5, 20.5, 20.5, 2.6);
       p.rounded({{5, 15.5}, {3.5, 15.5}, {3.5, 3.5}, {15.5, 3.5}, {15.5, 5}}, 2.4);
       p.stroke();
     }},
    {"link",
     [](const Pen& p) {
       // Points are fixed in device space as they are added, so the rotated links keep their shape
       // after the restore.
       cairo_save(p.cr);
       cairo_translate(p.cr, 12, 12);
       cairo_rotate(p.cr, rad(-45));
       cairo_translate(p.cr, -12, -12);
       p.rect(2.2, 8.6, 13.4, 15.4, 3.4);
       p.rect(10.6, 8.6, 21.8, 15.4, 3.4);
       cairo_restore(p.cr);  // the path keeps its shape; the stroke uses the unrotated pen
       p.stroke();
     }},
    {"wifi",
     [](const Pen& p) {
       constexpr double cy = 17.4;
       p.arc(12, cy, 3.7, 225, 315);
       p.arc(12, cy, 7.6, 225, 315);
       p.arc(12, cy, 11.5, 225, 315);
       // The three arcs span 225° to 315° through straight up. The dot is filled separately after
       // the arcs are stroked, because the stroke clears the path.
       p.stroke();
       p.circle(12, cy, 1.35);
       p.fill();
     }},
    {"person",
     [](const Pen& p) {
       p.circle(12, 8, 3.9);
       cairo_move_to(p.cr, 4.5, 20.5);
       // The shoulders are two cubics that meet at the neck point (12, 14.4).
       cairo_curve_to(p.cr, 4.5, 16.4, 7.9, 14.4, 12, 14.4);
       cairo_curve_to(p.cr, 16.1, 14.4, 19.5, 16.4, 19.5, 20.5);
       p.stroke();
     }},
    {"switch",
     [](const Pen& p) {
       switch_path(p);
       p.stroke();
     }},
    {"play",
     [](const Pen& p) {
       // A closed, rounded triangle pointing right.
       p.rounded({{7.8, 4.6}, {19.2, 12}, {7.8, 19.4}}, 1.6, true);
       p.stroke();
     }},
    {"check",
     [](const Pen& p) {
       p.poly({{4.6, 12.6}, {9.6, 17.4}, {19.4, 6.8}});
       p.stroke();
     }},
    {"search",
     [](const Pen& p) {
       p.circle(10.6, 10.6, 6.6);
       p.line(15.5, 15.5, 20.2, 20.2);
       p.stroke();
     }},
    {"share",
     [](const Pen& p) {
       p.line(12, 14.2, 12, 3);
       p.poly({{8, 7}, {12, 3}, {16, 7}});
       p.rounded({{8.6, 10}, {5.5, 10}, {5.5, 20.8}, {18.5, 20.8}, {18.5, 10}, {15.4, 10}}, 2.2);
       p.stroke();
     }},
    {"phone",
     [](const Pen& p) {
       p.rect(6.5, 2.5, 17.5, 21.5, 2.8);
       p.line(10.6, 18, 13.4, 18);
       p.stroke();
     }},
    {"map",
     [](const Pen& p) {
       constexpr double cy = 9.8;
       constexpr double r = 6.9;
       cairo_new_sub_path(p.cr);
       // The arc runs clockwise from 150° over the top to 390° (30°), covering 240°. The line to
       // (12, 21.2) and close_path add the pin's point.
       cairo_arc(p.cr, 12, cy, r, rad(150), rad(390));
       cairo_line_to(p.cr, 12, 21.2);
       cairo_close_path(p.cr);
       p.circle(12, cy, 2.5);
       p.stroke();
     }},
    {"plus",
     [](const Pen& p) {
       p.line(12, 5, 12, 19);
       p.line(5, 12, 19, 12);
       p.stroke();
     }},
    {"chevron",
     [](const Pen& p) {
       p.poly({{8.8, 5.5}, {15.3, 12}, {8.8, 18.5}});
       p.stroke();
     }},
    {"back",
     [](const Pen& p) {
       p.line(19.5, 12, 4.8, 12);
       p.poly({{10.8, 6}, {4.8, 12}, {10.8, 18}});
       p.stroke();
     }},
    {"forward",
     [](const Pen& p) {
       p.line(4.5, 12, 19.2, 12);
       p.poly({{13.2, 6}, {19.2, 12}, {13.2, 18}});
       p.stroke();
     }},
    {"rotate",
     [](const Pen& p) {
       // A quarter turn clockwise: an open ring with its arrow head at the top.
       cairo_new_sub_path(p.cr);
       // 270° clockwise from −60° to 210°. The arrowhead polyline starts its own subpath with a
       // move.
       cairo_arc(p.cr, 12, 13, 7.5, rad(-60), rad(210));
       p.poly({{13.2, 2.8}, {16.6, 6.3}, {12.4, 8.8}});
       p.stroke();
     }},
    {"text",
     [](const Pen& p) {
       p.line(4, 5.5, 20, 5.5);
       p.line(12, 5.5, 12, 19.5);
       p.line(8.5, 19.5, 15.5, 19.5);
       p.stroke();
     }},
    {"crop",
     [](const Pen& p) {
       p.poly({{6.5, 2.5}, {6.5, 17.5}, {21.5, 17.5}});
       p.poly({{2.5, 6.5}, {17.5, 6.5}, {17.5, 21.5}});
       p.stroke();
     }},
    {"save",
     [](const Pen& p) {
       p.line(12, 3.5, 12, 14.5);
       p.poly({{7.5, 10}, {12, 14.5}, {16.5, 10}});
       p.rounded({{4, 14}, {4, 20}, {20, 20}, {20, 14}}, 2);
       p.stroke();
     }},
    {"document",
     [](const Pen& p) {
       // The outline is closed, and its top-right corner is rounded like the others. The fold is
       // stroked on top as a separate polyline.
       p.rounded({{14, 3}, {5.5, 3}, {5.5, 21}, {18.5, 21}, {18.5, 7.5}}, 1.8, true);
       p.poly({{14, 3}, {14, 7.5}, {18.5, 7.5}});
       p.line(8.8, 12, 15.2, 12);
       p.line(8.8, 15.8, 15.2, 15.8);
       p.stroke();
     }},
    {"close",
     [](const Pen& p) {
       p.line(6, 6, 18, 18);
       p.line(18, 6, 6, 18);
       p.stroke();
     }},
    {"aperture",
     [](const Pen& p) {
       aperture_path(p);
       p.stroke();
     }},
    {"bolt",
     [](const Pen& p) {
       bolt_path(p);
       p.fill_and_stroke();
     }},
    {"mic",
     [](const Pen& p) {
       p.rect(9, 2.5, 15, 14.5, 3);
       // 0° to 180° clockwise passes through 90°, so this is the lower half, the cradle under the
       // capsule.
       p.arc(12, 11, 6, 0, 180);
       p.line(12, 17, 12, 21);
       p.line(8.5, 21, 15.5, 21);
       p.stroke();
     }},
}};

// Filled once, during static initialisation, from the table, so it stays in the table's order.
const std::array<std::string_view, kGlyphs.size()> kNames = [] {
  std::array<std::string_view, kGlyphs.size()> names{};
  for (std::size_t i = 0; i < kGlyphs.size(); ++i) names[i] = kGlyphs[i].name;
  return names;
}();

// A linear scan that returns the first entry with a matching name, or nullptr.
const Entry* find(std::string_view name) {
  for (const Entry& e : kGlyphs) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> Icon::names() { return kNames; }

bool Icon::exists(std::string_view name) { return find(name) != nullptr; }

// Returns false only for an unknown name. A zero, negative or NaN size, or a colour with no alpha,
// draws nothing but still returns true; !(size > 0) is what catches NaN.
bool Icon::draw(Painter& painter, std::string_view name, Point center, double size, Color color) {
  const Entry* entry = find(name);
  if (entry == nullptr) return false;
  if (!(size > 0) || color.a <= 0) return true;

  cairo_t* cr = painter.cairo();
  // The save and restore bracket every change made here, including the clip.
  cairo_save(cr);
  const bool translucent = color.a < 1;
  if (translucent) {
    // Draw opaque into a group the size of the glyph and lay it down once, so parts that
    // overlap (a fill under its outline) do not come out darker.
    cairo_rectangle(cr, center.x - size / 2 - 1, center.y - size / 2 - 1, size + 2, size + 2);
    cairo_clip(cr);
    cairo_push_group(cr);
  }
  // Example: size 48 at centre (100, 100) moves the origin to (76, 76) and scales by 2, so design
  // point (12, 12) lands on (100, 100).
  cairo_translate(cr, center.x - size / 2, center.y - size / 2);
  cairo_scale(cr, size / kGrid, size / kGrid);
  // Inside the group the source is opaque, and the alpha is applied once when the group is
  // painted.
  cairo_set_source_rgba(cr, color.r, color.g, color.b, translucent ? 1.0 : color.a);
  cairo_set_line_width(cr, kStroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Clears any path the caller left, so the glyph's first segment cannot attach to it.
  cairo_new_path(cr);
  entry->glyph(Pen{cr});
  cairo_new_path(cr);
  if (translucent) {
    cairo_pop_group_to_source(cr);  // also undoes the glyph's transform
    cairo_paint_with_alpha(cr, color.a);
  }
  cairo_restore(cr);
  return true;
}

bool Icon::draw_in(Painter& painter, std::string_view name, Rect box, Color color, double size_factor) {
  // Example: a 40×30 box with factor 1 gives size 15, centred in the box.
  const double size = std::min(box.w, box.h) / 2 * size_factor;
  return draw(painter, name, box.center(), size, color);
}

}  // namespace ui
