// Painting the Camera screen with a new live 1080p frame each time, beside its floor: one
// conversion of the frame into a paintable image, one BILINEAR scale of it into a surface of
// the window's size, and the copy into the window's texture.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>
#include <vector>

#include "apps/camera/src/app/camera_app.hpp"
#include "runtime/ui/host/render.hpp"
#include "runtime/ui/paint/text.hpp"

namespace {

constexpr std::uint32_t kFrameWidth = 1920;
constexpr std::uint32_t kFrameHeight = 1080;

camera::Frame live_frame() { return camera::sample_frame(1, kFrameWidth, kFrameHeight); }

// The window's texture: what a present copies the painted surface into.
void upload(cairo_surface_t* surface, std::vector<std::uint8_t>& texture) {
  cairo_surface_flush(surface);
  std::memcpy(texture.data(), cairo_image_surface_get_data(surface), texture.size());
}

void BM_PaintCameraScreen(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(0));
  const auto height = static_cast<int>(state.range(1));
  setenv("XDG_DATA_HOME", "/tmp/paint-bench-data", 1);  // the blob store opens there, not in the real home
  camera::CameraApp app(std::filesystem::path("/tmp/paint-bench-library"));
  app.set_environment(camera::Environment{});
  app.tick();
  app.layout({0, 0, static_cast<double>(width), static_cast<double>(height)});
  const camera::Frame frame = live_frame();
  ui::Theme theme = ui::Theme::dark(1.0);
  ui::TextRenderer text(theme);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  std::vector<std::uint8_t> texture(static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * height);
  for (auto _ : state) {
    app.accept_frame(frame);  // a new frame number: the viewfinder converts it once
    ui::render_app(app, cr, theme, text);
    upload(surface, texture);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PaintCameraScreen)->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_Floor(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(0));
  const auto height = static_cast<int>(state.range(1));
  const camera::Frame frame = live_frame();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  std::vector<std::uint8_t> texture(static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * height);
  for (auto _ : state) {
    const ui::Image image = ui::Image::from_rgba(frame.pixels, frame.width, frame.height);
    cairo_save(cr);
    cairo_scale(cr, static_cast<double>(width) / kFrameWidth, static_cast<double>(height) / kFrameHeight);
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    upload(surface, texture);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_Floor)->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
