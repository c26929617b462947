#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "runtime/ui/app.hpp"
#include "runtime/ui/text.hpp"
#include "runtime/ui/theme.hpp"

namespace ui {

// Paints one frame of the application onto a cairo context whose device pixels are
// `theme.scale` times the logical size; the window and the headless shot share it. The
// text renderer outlives frames so that its font caches do.
void render_app(App& app, cairo_t* cr, const Theme& theme, TextRenderer& text);

// Straight RGBA bytes of a cairo ARGB32 (premultiplied, native-endian) image surface.
std::vector<std::uint8_t> surface_to_rgba(cairo_surface_t* surface);

}  // namespace ui
