/*
 * Draws columns of text with Pango into a Cairo ARGB32 surface and copies the pixels into an
 * RgbaImage in R, G, B, A byte order. The whole drawing is turned about the page centre by
 * skew_degrees before any text is placed, so recognition tests know the angle to expect back.
 * Columns share the width left after margins of 8% of the page width on each side and gaps of 5%
 * between columns. Each column's text is word-wrapped by Pango to the column width.
 */
#pragma once

// Text pages rendered with Pango for the recognition tests and benchmarks: black text on
// white, laid out in columns, turned about the centre by a known angle.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/image/image.hpp"

namespace ocr::test_pages {

struct PageLayout {
  std::uint32_t width = 1240;
  std::uint32_t height = 1754;
  // Each column is one block of text; Pango wraps it to the column's width.
  std::vector<std::string> columns;
  // Absolute size in pixels, converted to Pango units with PANGO_SCALE below.
  double font_pixels = 34;
  // Clockwise on the page, in degrees.
  double skew_degrees = 0;
  std::string font_family = "DejaVu Serif";
};

inline image::RgbaImage render_page(const PageLayout& page_layout) {
  const int w = static_cast<int>(page_layout.width);
  const int h = static_cast<int>(page_layout.height);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  // cairo_paint fills the whole surface white, including corners that the rotated text area does
  // not reach.
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  // Translate, rotate, translate back turns the drawing about the page centre; with y pointing
  // down, a positive angle appears clockwise.
  cairo_translate(cr.get(), w / 2.0, h / 2.0);
  cairo_rotate(cr.get(), page_layout.skew_degrees * M_PI / 180.0);
  cairo_translate(cr.get(), -w / 2.0, -h / 2.0);
  cairo_set_source_rgb(cr.get(), 0, 0, 0);

  const double margin = w * 0.08;
  const double gap = w * 0.05;
  const auto count = static_cast<double>(page_layout.columns.size());
  // For example, with w = 1240 and two columns: the margin is 99.2, the gap is 62, and each column
  // is (1240 − 198.4 − 62) / 2 = 489.8 pixels wide; with no columns, nothing is drawn.
  const double column_width = count > 0 ? (w - 2 * margin - (count - 1) * gap) / count : 0;
  PangoFontDescription* font = pango_font_description_from_string(page_layout.font_family.c_str());
  pango_font_description_set_absolute_size(font, page_layout.font_pixels * PANGO_SCALE);
  for (std::size_t i = 0; i < page_layout.columns.size(); ++i) {
    PangoLayout* layout = pango_cairo_create_layout(cr.get());
    pango_layout_set_font_description(layout, font);
    // Pango widths are in Pango units, hence the PANGO_SCALE factor.
    pango_layout_set_width(layout, static_cast<int>(column_width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_text(layout, page_layout.columns[i].c_str(), -1);
    // Column i starts after the left margin plus i column widths and gaps; every column's top sits
    // at 8% of the page height.
    cairo_move_to(cr.get(), margin + static_cast<double>(i) * (column_width + gap), h * 0.08);
    pango_cairo_show_layout(cr.get(), layout);
    // Clears the current path and point so the next column's move_to starts fresh.
    cairo_new_path(cr.get());
    g_object_unref(layout);
  }
  pango_font_description_free(font);
  // Flushes pending drawing before the pixel data is read directly.
  cairo_surface_flush(surface.get());

  image::RgbaImage page;
  page.width = page_layout.width;
  page.height = page_layout.height;
  page.pixels.resize(std::size_t{page_layout.width} * page_layout.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < h; ++y) {
    // Rows are addressed through the stride, which may be larger than w × 4.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      // Each ARGB32 pixel is one native-endian 32-bit word with alpha in the top byte, so the
      // shifts extract R, G, B and A on any byte order; the page is opaque, so premultiplied alpha
      // leaves the colours unchanged.
      const std::uint32_t argb = row[x];
      std::uint8_t* out =
          &page.pixels[(static_cast<std::size_t>(y) * page_layout.width + static_cast<std::size_t>(x)) * 4];
      out[0] = static_cast<std::uint8_t>(argb >> 16);
      out[1] = static_cast<std::uint8_t>(argb >> 8);
      out[2] = static_cast<std::uint8_t>(argb);
      out[3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  return page;
}

}  // namespace ocr::test_pages
