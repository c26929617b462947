#pragma once

// A small ARGB32 cairo surface to paint on in tests and read back pixel by pixel.

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/paint/text.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace ui::testing {

struct Pixel {
  int a = 0;  // 0..255; the colour channels are premultiplied by it
  int r = 0;
  int g = 0;
  int b = 0;
};

class Canvas {
 public:
  Canvas(int width, int height, Theme theme = Theme::dark())
      : theme_(std::move(theme)),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        cr_(cairo_create(surface_)),
        text_(theme_),
        painter_(cr_, theme_, text_) {}
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  Painter& painter() { return painter_; }
  cairo_t* cr() { return cr_; }
  const Theme& theme() const { return theme_; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

  Pixel at(int x, int y) {
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
            static_cast<int>(v & 0xFF)};
  }

  // The bounding box of pixels with any coverage, as {x0, y0, x1, y1} (exclusive ends);
  // x1 == 0 when nothing was drawn.
  struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 == 0; }
  };
  Box ink() {
    Box box{width(), height(), 0, 0};
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        if (at(x, y).a == 0) continue;
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x + 1);
        box.y1 = std::max(box.y1, y + 1);
      }
    }
    return box.x1 == 0 ? Box{} : box;
  }

  int max_alpha() {
    int m = 0;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) m = std::max(m, at(x, y).a);
    return m;
  }

 private:
  Theme theme_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  TextRenderer text_;
  Painter painter_;
};

}  // namespace ui::testing
