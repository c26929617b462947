#pragma once

#include <cairo.h>

#include <cstdint>
#include <span>

#include "runtime/ui/paint/geometry.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace ui {

class Painter;
class TextRenderer;

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct GradientStop {
  double offset = 0;  // 0..1 along the gradient
  Color color;
};

// How an image meets a destination rectangle of another aspect ratio.
enum class ImageFit : std::uint8_t {
  Stretch,  // fill the rectangle exactly, distorting if need be
  Cover,    // fill the rectangle, cropping the overflow
  Contain,  // show the whole image, centred, leaving bands
};

// Where an image of `width` × `height` lands when drawn into `dest` with `fit`; with Cover
// it reaches past `dest` on two sides, with Contain it leaves bands.
Rect image_placement(Rect dest, double width, double height, ImageFit fit);

// A picture ready to paint: a premultiplied ARGB32 cairo surface. An empty Image (from
// inconsistent input) paints nothing.
class Image {
 public:
  Image() = default;
  ~Image();
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Straight RGBA rows packed without gaps. Returns an empty Image when the buffer is shorter
  // than width × height × 4, a side is 0 or larger than cairo can hold (32767).
  static Image from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

  bool empty() const { return surface_ == nullptr; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  cairo_surface_t* surface() const { return surface_; }

  void paint_at(Painter& painter, Rect dest, ImageFit fit = ImageFit::Stretch) const;

 private:
  cairo_surface_t* surface_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// Restores the clip (and the rest of the cairo state) that was current when it was made.
class ClipScope {
 public:
  explicit ClipScope(cairo_t* cr) : cr_(cr) {}
  ~ClipScope() {
    if (cr_ != nullptr) cairo_restore(cr_);
  }
  ClipScope(ClipScope&& other) noexcept : cr_(other.cr_) { other.cr_ = nullptr; }
  ClipScope& operator=(ClipScope&&) = delete;
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  cairo_t* cr_;
};

// Immediate-mode drawing on a cairo context in logical pixels. Each call sets up the source,
// draws and leaves no path behind. Not thread-safe; one painter per frame.
class Painter {
 public:
  // The theme and `text` outlive the painter; text is drawn with `text`, which keeps its
  // caches across frames.
  Painter(cairo_t* cr, const Theme& theme, TextRenderer& text);
  Painter(cairo_t* cr, Theme&& theme, TextRenderer& text) = delete;
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  const Theme& theme() const { return theme_; }
  const Colors& colors() const { return theme_.colors; }
  cairo_t* cairo() const { return cr_; }
  TextRenderer& text() { return text_; }

  void fill_rect(Rect r, Color color);
  // The radius is clamped to half the shorter side, so radius h/2 gives a pill.
  void fill_round(Rect r, double radius, Color color);
  // Fills `r` except where it meets `hole`, in one pass: no seams where the parts meet.
  void fill_rect_around(Rect r, Rect hole, Color color);
  // The stroke lies inside the rectangle, so an outline never grows a shape.
  void stroke_round(Rect r, double radius, double width, Color color);
  void fill_circle(Point center, double radius, Color color);
  // The stroke is centred on the circle.
  void stroke_circle(Point center, double radius, double width, Color color);
  void line(Point from, Point to, double width, Color color, LineCap cap = LineCap::Butt);
  void fill_polygon(std::span<const Point> points, Color color);
  void stroke_polyline(std::span<const Point> points, double width, Color color, LineJoin join = LineJoin::Round,
                       LineCap cap = LineCap::Round, bool closed = false);
  // Fills `r` with a gradient running from `from` to `to` (window coordinates).
  void fill_linear_gradient(Rect r, Point from, Point to, std::span<const GradientStop> stops);
  void draw_image(const Image& image, Rect dest, ImageFit fit = ImageFit::Stretch);

  // Everything drawn while the scope lives is clipped to the rounded rectangle.
  [[nodiscard]] ClipScope clip_round(Rect r, double radius);

  // Appends a rounded rectangle to the current cairo path (for callers composing paths).
  static void path_round(cairo_t* cr, Rect r, double radius);

 private:
  cairo_t* cr_;
  const Theme& theme_;
  TextRenderer& text_;
};

}  // namespace ui
