// The UI thread's responsiveness: how long one turn of the loop can take while a camera
// opens slowly or fails, beside the same open done on the UI thread as it once was; and how
// soon a saved photo reaches the painted status line once the worker wakes the loop, beside
// the 30 ms polling that woke it before.
//
// Prints its figures; run by scripts/bench.sh.


#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "apps/camera/src/app/camera_app.hpp"
#include "runtime/ui/host/render.hpp"
#include "runtime/ui/loop/wake.hpp"
#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/paint/text.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A camera that takes `delay` to answer, then delivers a test pattern or refuses.
camera::CameraSource slow_source(const fs::path& dev, std::chrono::milliseconds delay, bool refuses) {
  camera::CameraSource source;
  source.device_dir = dev;
  source.pipewire = false;
  source.source_element = [delay, refuses](const std::string&) {
    std::this_thread::sleep_for(delay);
    return std::string(refuses ? "nosuchcamerasource" : "videotestsrc is-live=true");
  };
  return source;
}

// Ticks as the window loop does (a turn every 16 ms) until the open is answered; returns the
// longest turn.
Clock::duration longest_turn_while_opening(camera::CameraApp& app) {
  Clock::duration longest{};
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  do {
    const auto start = Clock::now();
    app.tick();
    longest = std::max(longest, Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  } while ((app.camera_opening() || !app.current_device()) && Clock::now() < deadline);
  return longest;
}

void camera_opening(const fs::path& root) {
  std::printf("== longest turn of the loop while a camera opens (1 s to answer)\n");
  for (const bool refuses : {false, true}) {
    const auto source = slow_source(root / "dev", std::chrono::milliseconds(1000), refuses);
    camera::CameraApp app(root / "Pictures");
    app.set_camera_source(source);
    const auto ours = longest_turn_while_opening(app);
    // The same open on the calling thread, as the UI thread did it before.
    const auto start = Clock::now();
    auto opened = camera::open_camera(source, (root / "dev" / "video0").string(), {1280, 720});
    const auto inline_open = Clock::now() - start;
    std::printf("%-22s opener: longest turn %7.2f ms   on the UI thread: %7.1f ms   ratio %.0fx\n",
                refuses ? "camera that fails" : "slow camera", ms(ours), ms(inline_open), ms(inline_open) / ms(ours));
  }
}

// A loop that sleeps until woken, as SDL_WaitEvent does.
struct Waker {
  std::mutex mutex;
  std::condition_variable woken;
  bool pending = false;
  Clock::time_point at;
};
Waker* waker = nullptr;

void photo_to_paint(const fs::path& root) {
  std::printf("== saved photo to painted \"Photo saved\"\n");
  static Waker instance;
  waker = &instance;
  ui::detail::install_event_loop_wake([] {
    {
      const std::lock_guard lock(waker->mutex);
      if (!waker->pending) waker->at = Clock::now();
      waker->pending = true;
    }
    waker->woken.notify_one();
  });
  camera::CameraApp app(root / "Pictures");
  app.set_active(1);
  app.layout({0, 0, 1280, 800});
  ui::Theme theme = ui::Theme::dark(1.0);
  ui::TextRenderer text(theme);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  app.tick();
  double worst = 0;
  double total = 0;
  const int runs = 20;
  for (int i = 0; i < runs; ++i) {
    app.accept_frame(camera::sample_frame(2, 640, 360));
    app.handle_command(camera::command::Shutter{});
    // Sleep until the worker wakes the loop, then turn once: tick and paint.
    for (;;) {
      Clock::time_point woken_at;
      {
        std::unique_lock lock(waker->mutex);
        waker->woken.wait(lock, [] { return waker->pending; });
        waker->pending = false;
        woken_at = waker->at;
      }
      app.tick();
      ui::render_app(app, cr, theme, text);
      if (!app.photo_pending()) {
        const double latency = ms(Clock::now() - woken_at);
        worst = std::max(worst, latency);
        total += latency;
        break;
      }
    }
    if (app.status() != "Photo saved") std::printf("unexpected status: %s\n", app.status().value_or("").c_str());
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  ui::detail::install_event_loop_wake(nullptr);
  std::printf("woken loop: mean %.2f ms, worst %.2f ms (tick + paint at 1280 x 800)\n", total / runs, worst);
  std::printf("before: polled every 30 ms, so 15 ms on average and 30 ms at worst, plus the same tick + paint\n");
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("loop-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "dev");
  std::ofstream(root / "dev" / "video0") << "";
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  camera_opening(root);
  photo_to_paint(root);
  fs::remove_all(root);
  return 0;
}
