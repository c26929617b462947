/*
 * Renders one headless frame of an application into a PNG file. render_png refuses bad sizes and
 * paths first. It then lets the application tick until its pending work lands or five seconds
 * pass, lays it out at the logical size, and paints onto a cairo image surface. Last, it encodes
 * and writes the pixels.
 */
#include "runtime/ui/host/harness.hpp"

#include <cairo.h>

#include <chrono>
#include <thread>

#include "runtime/image/file_io.hpp"
#include "runtime/image/image.hpp"
#include "runtime/ui/host/render.hpp"

namespace ui {

// Uses the scale given at launch, or 1.0 when none was given.
Theme shot_theme(const LaunchArgs& args) { return Theme::dark(args.scale().value_or(1.0)); }

FrameHarness::FrameHarness(State state, std::unique_ptr<App> app, std::uint32_t width, std::uint32_t height,
                           Theme theme)
    : state_(state), app_(std::move(app)), width_(width), height_(height), theme_(std::move(theme)) {}

FrameHarness::~FrameHarness() = default;

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

namespace {
constexpr auto kSettleBound = std::chrono::seconds(5);
}  // namespace

void FrameHarness::render_png(const std::filesystem::path& path) {
  if (const auto problem = canvas_size_problem(width_, height_)) throw ShotError("cannot render the shot: " + *problem);
  // Refused before rendering, which can take long: a folder, device, FIFO or link at the path.
  if (auto usable = image::check_replaceable(path); !usable) throw ShotError(usable.error());
  // A non-positive scale falls back to 1. At scale 2, a 200-pixel-wide shot lays out 100 logical
  // units.
  const double scale = theme_.scale > 0 ? theme_.scale : 1.0;
  const auto logical_w = static_cast<double>(width_) / scale;
  const auto logical_h = static_cast<double>(height_) / scale;

  app_->set_active(state_.active);
  app_->tick();
  // A shot shows what the application shows once its pending work has landed, not the
  // frame before; a worker that never answers costs at most the bound.
  const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
  // The application always ticks once. Each further tick follows a 5 ms sleep, so at most 1000
  // more run before the bound.
  while (app_->awaiting_results() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app_->tick();
  }
  app_->layout(Rect{0, 0, logical_w, logical_h});

  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width_), static_cast<int>(height_)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw ShotError(std::string("cannot create the shot surface: ") +
                    cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  {
    // The context and the text renderer are released at the closing brace, before the surface's
    // pixels are read.
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    TextRenderer text(theme_);
    render_app(*app_, cr.get(), theme_, text);
  }
  app_->mark_clean();

  const auto rgba = surface_to_rgba(surface.get());
  auto png = image::encode_png(rgba, width_, height_, image::PngOptions{});
  if (!png) throw ShotError("could not encode the shot: " + png.error());
  // The file is touched only after encoding has succeeded.
  if (auto written = image::write_file(path, *png); !written) throw ShotError(written.error());
}

}  // namespace ui
