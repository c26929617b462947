// Live capture cost: how many frames reach the taker each second from a 1080p
// test camera, and how much CPU the taking (UI) thread spends per frame.
//
// real_time per iteration = interval between frames taken; cpu_time = CPU of
// the taking thread per frame, polling included; take_cpu_us = the take alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "apps/camera/src/capture/pipeline.hpp"

namespace {

using namespace std::chrono_literals;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

camera::CameraPipeline start_test_camera(const char* element, std::uint32_t width, std::uint32_t height) {
  camera::CameraSource source;
  source.source_element = [element](const std::string&) { return std::string(element); };
  auto pipeline = camera::start_pipeline(source, "/dev/video0", width, height);
  if (!pipeline) throw std::runtime_error(pipeline.error().message);
  return std::move(*pipeline);
}

// Polls as a UI loop would (every millisecond) until a frame is taken.
void take_frames(benchmark::State& state, camera::CameraPipeline& pipeline) {
  double take_cpu = 0;
  std::uint64_t bytes = 0;
  const std::uint64_t delivered_before = pipeline.frames_delivered();
  for (auto _ : state) {
    for (;;) {
      const double before = thread_cpu_seconds();
      std::optional<camera::Frame> frame = camera::take_latest_frame(pipeline);
      take_cpu += thread_cpu_seconds() - before;
      if (frame) {
        bytes += frame->pixels.size();
        benchmark::DoNotOptimize(frame->pixels.data());
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["frames_taken_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["frames_delivered_per_s"] = benchmark::Counter(
      static_cast<double>(pipeline.frames_delivered() - delivered_before), benchmark::Counter::kIsRate);
  state.counters["take_cpu_us"] = take_cpu / frames * 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Live1080p30(benchmark::State& state) {
  camera::CameraPipeline pipeline = start_test_camera("videotestsrc is-live=true", 1920, 1080);
  take_frames(state, pipeline);
}
BENCHMARK(BM_Live1080p30)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(90);

// As fast as the streaming thread can produce, convert and copy 1080p frames.
void BM_Unpaced1080p(benchmark::State& state) {
  camera::CameraPipeline pipeline = start_test_camera("videotestsrc", 1920, 1080);
  take_frames(state, pipeline);
}
BENCHMARK(BM_Unpaced1080p)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
