// Tick step 13 and the desktop search: the catalogue rebuilt from the record's state and
// published as search entries, as every tick does; and 1,000 search queries answered from the
// published catalog, as the desktop search asks them while the user types.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "apps/camera/src/actions/catalogue.hpp"
#include "apps/camera/src/actions/search_entries.hpp"

namespace {

camera::CatalogueState busy_state() {
  camera::CatalogueState state;
  state.camera_usable = true;
  state.devices = {"/dev/video0", "/dev/video1", "/dev/video2"};
  state.selected_device = "/dev/video1";
  state.recent_capture = camera::CaptureRecord{"IMG_1800000000.jpg", "", camera::CameraMode::Photo, 0, 0, 0, 0, "New capture", camera::Facing::Back};
  state.scanner_selected = true;
  state.page_selected = true;
  return state;
}

// Argument 0: the state stays as it is, as on most ticks (nothing is published again);
// argument 1: a title changes every tick (recording on, off), so every tick publishes.
void BM_RebuildCatalogueAndSearchEntries(benchmark::State& state) {
  camera::CatalogueState snapshot = busy_state();
  ui::SearchCatalog catalog;
  for (auto _ : state) {
    if (state.range(0) == 1) snapshot.recording = !snapshot.recording;
    const actions::Resource root = camera::build_action_resource(snapshot);
    auto published = camera::publish_search_entries(catalog, root);
    benchmark::DoNotOptimize(published);
  }
}
BENCHMARK(BM_RebuildCatalogueAndSearchEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The catalogue alone, to see what publishing adds.
void BM_RebuildCatalogueOnly(benchmark::State& state) {
  const camera::CatalogueState snapshot = busy_state();
  for (auto _ : state) benchmark::DoNotOptimize(camera::build_action_resource(snapshot));
}
BENCHMARK(BM_RebuildCatalogueOnly)->Unit(benchmark::kMicrosecond);

void BM_AnswerThousandQueries(benchmark::State& state) {
  auto catalog = std::make_shared<ui::SearchCatalog>();
  (void)camera::publish_search_entries(*catalog, camera::build_action_resource(busy_state()));
  const camera::CameraSearchProvider provider(catalog);
  // What a user types on the way to a few actions, prefixes included.
  constexpr std::array<std::string_view, 10> kQueries = {"s", "sc", "scan", "scan page", "export pdf",
                                                         "timer", "hdr", "photo", "lens front", "zzz"};
  for (auto _ : state) {
    std::size_t found = 0;
    for (int i = 0; i < 1000; ++i) found += provider.first_page(kQueries[static_cast<std::size_t>(i) % kQueries.size()]).size();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_AnswerThousandQueries)->Unit(benchmark::kMillisecond);

}  // namespace
