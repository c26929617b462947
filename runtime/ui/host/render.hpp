#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ui/host/app.hpp"
#include "runtime/ui/paint/text.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace ui {

// Paints one frame of the application onto a cairo context whose device pixels are
// `theme.scale` times the logical size; the window and the headless shot share it. The
// text renderer outlives frames so that its font caches do.
void render_app(App& app, cairo_t* cr, const Theme& theme, TextRenderer& text);

// The largest canvas the painter fills. Cairo takes image surfaces up to 32767 pixels a
// side, but shapes that span a full 32767 are dropped in pixman's 16-bit region arithmetic
// and the frame comes out blank; 32766 draws. The area bound keeps one frame's surface and
// its RGBA copy at 256 MiB each (a 8192 x 8192 frame), well inside cairo's int-sized strides.
inline constexpr std::uint32_t kMaxCanvasSide = 32766;
inline constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t{1} << 26;

// Why a canvas of that many device pixels cannot be painted; nothing when it can.
std::optional<std::string> canvas_size_problem(std::uint64_t width, std::uint64_t height);

// Straight RGBA bytes of a cairo ARGB32 (premultiplied, native-endian) image surface.
std::vector<std::uint8_t> surface_to_rgba(cairo_surface_t* surface);

}  // namespace ui
