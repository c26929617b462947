// One A4 colour page at 300 dpi from SANE's virtual test scanner through scan_page: the
// SANE thread reads the frame, turns it into RGB rows and writes the PNG; the caller waits
// for the bytes. The scanner's configuration is written into SCAN_PAGE_BENCH_CONFIG (a
// temporary folder when unset), where scripts/bench.sh points scanimage at the very same
// device for the reference figure.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/devices/devices.hpp"

namespace {

namespace fs = std::filesystem;

// Colour, 300 dpi and an area of 216 x 297 mm by default, the area scan_page chooses, so
// that scanimage given only the mode and resolution scans the same page.
void write_sane_config(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "dll.conf") << "test\n";
  std::ofstream(folder / "test.conf") << R"(number_of_devices 1
mode Color
depth 8
resolution_min 1.0
resolution_max 1200.0
resolution_quant 1.0
resolution 300.0
test-picture "Color pattern"
geometry_min 0.0
geometry_max 300.0
geometry_quant 1.0
tl_x 0.0
tl_y 0.0
br_x 216.0
br_y 297.0
)";
}

void use_test_scanner() {
  static const bool ready = [] {
    const char* given = std::getenv("SCAN_PAGE_BENCH_CONFIG");
    const fs::path folder =
        given != nullptr ? fs::path(given) : fs::temp_directory_path() / ("scan-page-bench-" + std::to_string(getpid()));
    write_sane_config(folder);
    setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    return true;
  }();
  (void)ready;
}

void BM_ScanPageA4Color300(benchmark::State& state) {
  use_test_scanner();
  const runtime::devices::ScanOptions options{300, runtime::devices::ColorMode::Color,
                                              runtime::devices::PaperSource::Flatbed};
  std::size_t png_bytes = 0;
  for (auto _ : state) {
    auto png = runtime::devices::scan_page("test:0", options);
    if (!png) {
      state.SkipWithError(png.error().detail.c_str());
      return;
    }
    png_bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["png_MB"] = static_cast<double>(png_bytes) / 1e6;
}
// The work happens on the SANE thread, so only wall-clock time says anything.
BENCHMARK(BM_ScanPageA4Color300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
