// The document scanner as the window runs it, against SANE's test scanner:
// - an A4 colour page at 300 dpi, from CaptureDocumentPage to the page painted on the
//   Documents screen, beside scanimage alone writing the same page as PNG;
// - the longest turn of the loop (tick and paint at 1280 x 800, one turn every 16 ms) while
//   20 such pages are scanned, one is recognised and all 20 are exported as a PDF.
//
// Prints its figures; run by scripts/bench.sh.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "apps/camera/src/app/camera_app.hpp"
#include "runtime/devices/devices.hpp"
#include "runtime/test_support/sane.hpp"
#include "runtime/ui/host/render.hpp"
#include "runtime/ui/paint/text.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class Loop {
 public:
  explicit Loop(camera::CameraApp& app)
      : app_(app),
        text_(theme_),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800)),
        cr_(cairo_create(surface_)) {
    app_.layout({0, 0, 1280, 800});
  }
  ~Loop() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  // One turn: tick and paint; returns how long it took.
  Clock::duration turn() {
    const auto start = Clock::now();
    app_.tick();
    const auto ticked = Clock::now();
    ui::render_app(app_, cr_, theme_, text_);
    const auto end = Clock::now();
    longest_tick_ = std::max(longest_tick_, ticked - start);
    longest_paint_ = std::max(longest_paint_, end - ticked);
    return end - start;
  }

  // The longest tick and the longest paint since the last call.
  std::pair<double, double> take_longest_parts() {
    const std::pair parts{ms(longest_tick_), ms(longest_paint_)};
    longest_tick_ = longest_paint_ = {};
    return parts;
  }

  // Turns every `period` until `done`; returns the longest turn.
  Clock::duration run_until(const std::function<bool()>& done, std::chrono::milliseconds period) {
    Clock::duration longest{};
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (!done() && Clock::now() < deadline) {
      longest = std::max(longest, turn());
      std::this_thread::sleep_for(period);
    }
    return longest;
  }

 private:
  camera::CameraApp& app_;
  ui::Theme theme_ = ui::Theme::dark(1.0);
  ui::TextRenderer text_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  Clock::duration longest_tick_{};
  Clock::duration longest_paint_{};
};

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("documents-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // the save picker falls back to the command
  test_support::use_sane_test_backend();

  camera::CameraApp app(root / "Pictures");
  const fs::path pdf = root / "document.pdf";
  app.set_environment(
      camera::Environment{.screen = camera::CameraScreen::Documents, .pick_command = {"echo", pdf.string()}});
  Loop loop(app);
  const auto& documents = app.documents();
  loop.run_until([&] { return !documents.looking_for_scanners(); }, std::chrono::milliseconds(1));
  // The defaults are what is measured: 300 DPI, colour, flatbed.

  std::printf("== A4 colour page at 300 dpi: CaptureDocumentPage to the page on screen, beside scanimage\n");
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const std::size_t pages = documents.document().pages.size();
    const auto start = Clock::now();
    app.handle_command(camera::command::CaptureDocumentPage{});
    loop.run_until([&] { return documents.document().pages.size() > pages; }, std::chrono::milliseconds(1));
    loop.turn();  // the paint that shows it
    best = std::min(best, ms(Clock::now() - start));
  }
  double scanimage = 1e9;
  const std::string command = "scanimage -d test --resolution 300 --mode Color --format=png -x 215.9 -y 297 -o " +
                              (root / "scanimage.png").string() + " 2>/dev/null";
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::printf("scanimage failed\n");
    scanimage = std::min(scanimage, ms(Clock::now() - start));
  }
  std::printf("ours %.0f ms   scanimage %.0f ms (a process each, SANE started each time)   ratio %.2f\n", best,
              scanimage, best / scanimage);
  // Where ours goes: the scan, its RGBA page, the display copy.
  const camera::ScanRequest request{*documents.scanners().selected_scanner(), documents.scanners().scan_options()};
  auto start_parts = Clock::now();
  (void)runtime::devices::scan_pixels(request.scanner_id, request.options);
  const double scan_ms = ms(Clock::now() - start_parts);
  start_parts = Clock::now();
  const auto page = camera::scan_worker(request);
  const double worker_ms = ms(Clock::now() - start_parts);
  start_parts = Clock::now();
  if (page.page) (void)camera::display_copy(*page.page);
  std::printf("of which: the scan %.0f ms, scan and RGBA page %.0f ms, display copy %.0f ms\n", scan_ms, worker_ms,
              ms(Clock::now() - start_parts));

  std::printf("== longest turn of the loop (tick + paint, 1280 x 800)\n");
  loop.take_longest_parts();
  const auto scan = loop.run_until(
      [&] {
        if (documents.busy()) return false;
        if (documents.document().pages.size() >= 20) return true;
        app.handle_command(camera::command::CaptureDocumentPage{});
        return false;
      },
      std::chrono::milliseconds(16));
  auto parts = loop.take_longest_parts();
  std::printf("scanning pages up to 20:          %6.2f ms   (longest tick %.2f, paint %.2f)\n", ms(scan),
              parts.first, parts.second);
  app.handle_command(camera::command::RecognizeText{});
  const auto read = loop.run_until([&] { return !documents.busy(); }, std::chrono::milliseconds(16));
  parts = loop.take_longest_parts();
  std::printf("recognising one page:             %6.2f ms   (longest tick %.2f, paint %.2f; %s)\n", ms(read),
              parts.first, parts.second, app.status().value_or("").c_str());
  app.handle_command(camera::command::ExportDocument{});
  const auto start = Clock::now();
  const auto saved = loop.run_until([&] { return !documents.exporting(); }, std::chrono::milliseconds(16));
  parts = loop.take_longest_parts();
  std::printf("exporting 20 pages:               %6.2f ms   (longest tick %.2f, paint %.2f; %s in %.1f s)\n",
              ms(saved), parts.first, parts.second, app.status().value_or("").c_str(),
              ms(Clock::now() - start) / 1000);
  std::printf("one frame at 60 Hz:               %6.2f ms\n", 1000.0 / 60);
  fs::remove_all(root);
  return 0;
}
