/*
 * Draws shapes, gradients and images onto a cairo context, and turns straight RGBA buffers into
 * premultiplied ARGB32 surfaces. Each Painter method builds a path, sets the source, fills or
 * strokes, and puts any cap, join or fill rule it changed back to cairo's default, so later calls
 * start from a known state. Image owns its surface and is move-only; draw_image positions it with
 * image_placement and a pattern matrix. clip_round pairs a cairo_save with the cairo_restore that
 * its ClipScope runs when destroyed.
 */
#include "runtime/ui/paint/painter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

namespace {

constexpr std::uint32_t kMaxSide = 32767;  // cairo's limit for image surfaces

void set_color(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Butt and any value outside the enum both fall through to the butt cap.
cairo_line_cap_t to_cairo(LineCap cap) {
  switch (cap) {
    case LineCap::Round: return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square: return CAIRO_LINE_CAP_SQUARE;
    case LineCap::Butt: break;
  }
  return CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t to_cairo(LineJoin join) {
  switch (join) {
    case LineJoin::Round: return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel: return CAIRO_LINE_JOIN_BEVEL;
    case LineJoin::Miter: break;
  }
  return CAIRO_LINE_JOIN_MITER;
}

// Rounded x·a/255 without a division.
inline std::uint32_t mul_div255(std::uint32_t x, std::uint32_t a) {
  // Exact for every x, a in 0..255, and t stays at most 65153, far from overflow. Example: x =
  // 255, a = 128 gives t = 32768, then (32768 + 128) >> 8 = 128, which is 255 × 128 / 255.
  const std::uint32_t t = x * a + 128;
  return (t + (t >> 8)) >> 8;
}


}  // namespace

// ---- Image ----

Image::~Image() {
  // A moved-from or failed Image holds null, so only a live surface is released.
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

// The source is left empty so its destructor releases nothing and the surface has a single owner.
Image::Image(Image&& other) noexcept : surface_(other.surface_), width_(other.width_), height_(other.height_) {
  other.surface_ = nullptr;
  other.width_ = other.height_ = 0;
}

Image& Image::operator=(Image&& other) noexcept {
  // Without this guard a self-move would destroy the surface and then adopt the dangling pointer.
  if (this != &other) {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
    surface_ = other.surface_;
    width_ = other.width_;
    height_ = other.height_;
    other.surface_ = nullptr;
    other.width_ = other.height_ = 0;
  }
  return *this;
}

Image Image::from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  Image image;
  // Bounding each side by kMaxSide also keeps the casts to int below in range; the test's
  // 0x80000000 sides stop here.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return image;
  // With both sides at most 32767, pixels × 4 is at most 4,294,705,156, which fits even in a
  // 32-bit size_t.
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // A longer buffer is accepted and the bytes past width × height × 4 are ignored.
  if (rgba.size() < pixels * 4) return image;

  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // A failed create still returns a surface object in an error state, which must be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return image;
  }
  // Flush before touching the pixel memory directly; mark_dirty after the loop tells cairo the
  // bytes changed behind its back.
  cairo_surface_flush(surface);
  unsigned char* base = cairo_image_surface_get_data(surface);
  // Rows are addressed by stride, which may exceed width × 4.
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const std::uint8_t* src = rgba.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    // ARGB32 rows are 4-byte aligned, and cairo wants each pixel as one native-endian word.
    auto* dst = reinterpret_cast<std::uint32_t*>(base + y * stride);
    for (std::uint32_t x = 0; x < width; ++x, src += 4) {
      // Branch-free so the compiler can vectorise; exact for a = 255 as well.
      const std::uint32_t a = src[3];
      // Alpha goes in the top byte and each channel is premultiplied. Example: RGBA (0, 255, 0,
      // 128) gives a = 128 and green 128, packed as 0x80008000.
      dst[x] = (a << 24) | (mul_div255(src[0], a) << 16) | (mul_div255(src[1], a) << 8) | mul_div255(src[2], a);
    }
  }
  cairo_surface_mark_dirty(surface);
  image.surface_ = surface;
  image.width_ = width;
  image.height_ = height;
  return image;
}

// Cover takes the larger scale and Contain the smaller, then centres the result. Example: a 2 × 1
// image in 40 × 40 scales by 20 under Contain, giving 40 × 20 at y 10, and by 40 under Cover,
// giving 80 × 40 at x −20. draw_image only calls this for non-empty images.
Rect image_placement(Rect dest, double iw, double ih, ImageFit fit) {
  if (fit == ImageFit::Stretch) return dest;
  const double sx = dest.w / iw;
  const double sy = dest.h / ih;
  const double s = fit == ImageFit::Cover ? std::max(sx, sy) : std::min(sx, sy);
  const double w = iw * s;
  const double h = ih * s;
  return {dest.x + (dest.w - w) / 2, dest.y + (dest.h - h) / 2, w, h};
}

void Image::paint_at(Painter& painter, Rect dest, ImageFit fit) const { painter.draw_image(*this, dest, fit); }

// ---- Painter ----

Painter::Painter(cairo_t* cr, const Theme& theme, TextRenderer& text) : cr_(cr), theme_(theme), text_(text) {}

Painter::~Painter() = default;

// The radius is clamped to 0..half the shorter side, so a negative radius yields a plain
// rectangle. The new sub-path keeps the first arc from being joined to any current point; the four
// arcs run clockwise from the top-right corner.
void Painter::path_round(cairo_t* cr, Rect r, double radius) {
  radius = std::clamp(radius, 0.0, std::min(r.w, r.h) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    return;
  }
  constexpr double kPi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - radius, r.y + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, r.right() - radius, r.bottom() - radius, radius, 0, kPi / 2);
  cairo_arc(cr, r.x + radius, r.bottom() - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void Painter::fill_rect(Rect r, Color color) {
  if (r.empty()) return;
  cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
  set_color(cr_, color);
  cairo_fill(cr_);
}

void Painter::fill_round(Rect r, double radius, Color color) {
  if (r.empty()) return;
  path_round(cr_, r, radius);
  set_color(cr_, color);
  cairo_fill(cr_);
}

// The rectangle plus the overlap are filled under even-odd, so the overlap is left out. Example: r
// 0..20 with hole 5.5..35.5 fills everything outside 5.5..20 on both axes.
void Painter::fill_rect_around(Rect r, Rect hole, Color color) {
  if (r.empty()) return;
  cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
  // Only the part of the hole inside `r`: under the even-odd rule the rest would be filled.
  const double x0 = std::max(r.x, hole.x);
  const double y0 = std::max(r.y, hole.y);
  const double x1 = std::min(r.right(), hole.right());
  const double y1 = std::min(r.bottom(), hole.bottom());
  if (x1 > x0 && y1 > y0) cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  set_color(cr_, color);
  cairo_fill(cr_);
  // Winding is cairo's default, which the other fills rely on.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}

// The path is inset by half the width and the radius shrinks by the same amount, so the stroke's
// outer edge lies on `r`. Example: r {44, 44, 16, 16} with width 2 strokes the path at 45..59,
// inking 44..46 and 58..60.
void Painter::stroke_round(Rect r, double radius, double width, Color color) {
  if (r.empty() || width <= 0) return;
  const double half = width / 2;
  const Rect inner{r.x + half, r.y + half, std::max(0.0, r.w - width), std::max(0.0, r.h - width)};
  path_round(cr_, inner, radius - half);
  set_color(cr_, color);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void Painter::fill_circle(Point center, double radius, Color color) {
  // Written as !(radius > 0) so NaN is rejected as well.
  if (!(radius > 0)) return;
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, center.x, center.y, radius, 0, 2 * std::numbers::pi);
  set_color(cr_, color);
  cairo_fill(cr_);
}

void Painter::stroke_circle(Point center, double radius, double width, Color color) {
  if (!(radius > 0) || !(width > 0)) return;
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, center.x, center.y, radius, 0, 2 * std::numbers::pi);
  set_color(cr_, color);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

void Painter::line(Point from, Point to, double width, Color color, LineCap cap) {
  if (!(width > 0)) return;
  cairo_move_to(cr_, from.x, from.y);
  cairo_line_to(cr_, to.x, to.y);
  set_color(cr_, color);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, to_cairo(cap));
  cairo_stroke(cr_);
  // Cap reset to butt, because stroke_round and stroke_circle stroke without setting a cap.
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
}

void Painter::fill_polygon(std::span<const Point> points, Color color) {
  // Fewer than three points enclose no area.
  if (points.size() < 3) return;
  cairo_move_to(cr_, points[0].x, points[0].y);
  for (const Point& p : points.subspan(1)) cairo_line_to(cr_, p.x, p.y);
  cairo_close_path(cr_);
  set_color(cr_, color);
  cairo_fill(cr_);
}

void Painter::stroke_polyline(std::span<const Point> points, double width, Color color, LineJoin join, LineCap cap,
                              bool closed) {
  if (points.size() < 2 || !(width > 0)) return;
  cairo_move_to(cr_, points[0].x, points[0].y);
  for (const Point& p : points.subspan(1)) cairo_line_to(cr_, p.x, p.y);
  if (closed) cairo_close_path(cr_);
  set_color(cr_, color);
  cairo_set_line_width(cr_, width);
  cairo_set_line_join(cr_, to_cairo(join));
  cairo_set_line_cap(cr_, to_cairo(cap));
  cairo_stroke(cr_);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
}

void Painter::fill_linear_gradient(Rect r, Point from, Point to, std::span<const GradientStop> stops) {
  if (r.empty() || stops.empty()) return;
  // Offsets are clamped to 0..1 before being added to the pattern.
  cairo_pattern_t* pattern = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
  for (const GradientStop& s : stops) {
    cairo_pattern_add_color_stop_rgba(pattern, std::clamp(s.offset, 0.0, 1.0), s.color.r, s.color.g, s.color.b,
                                      s.color.a);
  }
  cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
  cairo_set_source(cr_, pattern);
  cairo_fill(cr_);
  // The pattern is released after the fill, because cairo_set_source takes its own reference.
  cairo_pattern_destroy(pattern);
}

void Painter::draw_image(const Image& image, Rect dest, ImageFit fit) {
  if (image.empty() || dest.empty()) return;
  const auto iw = static_cast<double>(image.width());
  const auto ih = static_cast<double>(image.height());
  const Rect at = image_placement(dest, iw, ih, fit);
  if (at.empty()) return;

  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image.surface());
  cairo_matrix_t m;
  // The matrix maps user space to image space: a point p lands at (p − at.origin) × (iw / at.w, ih
  // / at.h). Example: a 2 × 2 image in {10, 10, 40, 40} maps (10, 10) to 0 and (50, 50) to 2.
  cairo_matrix_init_scale(&m, iw / at.w, ih / at.h);
  cairo_matrix_translate(&m, -at.x, -at.y);
  cairo_pattern_set_matrix(pattern, &m);
  // BILINEAR keeps a live frame cheap to scale; GOOD costs many times more per frame.
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  // Edge pixels repeat outward, so a scaled image keeps crisp, undarkened borders.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);

  // Contain paints only the image's own rectangle, leaving the bands empty; Cover paints `dest`,
  // cropping the overflow; Stretch has at == dest.
  const Rect visible = fit == ImageFit::Contain ? at : dest;
  cairo_rectangle(cr_, visible.x, visible.y, visible.w, visible.h);
  cairo_set_source(cr_, pattern);
  cairo_fill(cr_);
  cairo_pattern_destroy(pattern);
}

// Save comes before the clip so the ClipScope's restore removes it. Discarding the returned scope
// would restore at once, which is why the declaration is nodiscard.
ClipScope Painter::clip_round(Rect r, double radius) {
  cairo_save(cr_);
  // Negative sizes are raised to 0 so path_round's clamp never gets a negative upper bound.
  path_round(cr_, Rect{r.x, r.y, std::max(0.0, r.w), std::max(0.0, r.h)}, radius);
  cairo_clip(cr_);
  return ClipScope(cr_);
}

}  // namespace ui
