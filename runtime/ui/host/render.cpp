/*
 * Checks whether a canvas size can be painted, paints one frame of an App onto a cairo context,
 * and turns a painted cairo image surface into straight RGBA bytes.
 */
#include "runtime/ui/host/render.hpp"

#include <cstring>

#include "runtime/ui/paint/painter.hpp"

namespace ui {

std::optional<std::string> canvas_size_problem(std::uint64_t width, std::uint64_t height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The side check comes first, so the product below is at most 32766 squared and cannot overflow.
  // For 0x100 or 40000x10, the message names the side rule.
  if (width == 0 || height == 0 || width > kMaxCanvasSide || height > kMaxCanvasSide) {
    return size + " pixels cannot be drawn: each side must be 1 to " + std::to_string(kMaxCanvasSide);
  }
  // 20000x20000 passes the side check but is 400,000,000 pixels, above 67,108,864, so this message
  // is returned.
  if (width * height > kMaxCanvasPixels) {
    return size + " pixels cannot be drawn: at most " + std::to_string(kMaxCanvasPixels) +
           " pixels in all (for example 8192x8192)";
  }
  return std::nullopt;
}

void render_app(App& app, cairo_t* cr, const Theme& theme, TextRenderer& text) {
  // Save and restore keep the scale from piling up on a context that is reused across frames.
  cairo_save(cr);
  cairo_scale(cr, theme.scale, theme.scale);
  const Color ground = theme.colors.background;
  cairo_set_source_rgba(cr, ground.r, ground.g, ground.b, 1.0);
  // SOURCE replaces every pixel, alpha included, so nothing left from an earlier frame shows
  // through. OVER is set back for the painter.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  Painter painter(cr, theme, text);
  app.paint(painter);
  cairo_restore(cr);
}

std::vector<std::uint8_t> surface_to_rgba(cairo_surface_t* surface) {
  // Flushing makes the surface's pixel data current before it is read directly.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uint8_t* out = rgba.data();
  for (int y = 0; y < height; ++y) {
    // The stride can be wider than width * 4, so each row starts at its own offset.
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      std::uint32_t argb;
      std::memcpy(&argb, row + x * 4, 4);
      const std::uint32_t a = argb >> 24;
      const auto unpremultiply = [a](std::uint32_t c) {
        // The rounding half of a keeps the result nearest: with a=128 and c=64, (16320+64)/128
        // gives 128. A fully transparent pixel gets zero colour instead of a division by zero.
        return static_cast<std::uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a);
      };
      out[0] = unpremultiply((argb >> 16) & 0xFF);
      out[1] = unpremultiply((argb >> 8) & 0xFF);
      out[2] = unpremultiply(argb & 0xFF);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return rgba;
}

}  // namespace ui
