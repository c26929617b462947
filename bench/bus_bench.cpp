// Camera on the session bus: the round trip of a call into the running application (list the
// catalogue, invoke an action that completes) beside a bare Ping of the same connection,
// which GDBus answers on its own worker thread without reaching the application. The
// difference is what the hand-over to the UI thread, the tick that answers it and the
// catalogue cost.
//
//   bus_bench [benchmark options]   in process: a client connection calls a Camera whose UI
//                                   thread runs here, woken by the bus as the window's is
//   bus_bench --serve               only the Camera, until it is ended (scripts/bench.sh calls
//                                   it with camera --invoke and gdbus call, under hyperfine)
//
// Both need a session bus: scripts/bench.sh runs them under dbus-run-session.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/camera_bus.hpp"
#include "runtime/bus/bus.hpp"

namespace {

using namespace std::chrono_literals;

// The UI thread of an in-memory Camera on the bus: it sleeps until woken, then ticks, as the
// window's loop does.
class UiThread {
 public:
  UiThread() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~UiThread() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool serving() const { return serving_; }

 private:
  void run() {
    camera::CameraApp app(std::nullopt);
    app.tick();
    auto started = camera::CameraBus::start(ui::WakeHandle([this] {
      {
        const std::lock_guard lock(mutex_);
        woken_ = true;
      }
      changed_.notify_all();
    }));
    if (started) {
      app.attach_bus(std::make_unique<camera::CameraBus>(std::move(*started)));
      serving_ = true;
    } else {
      std::fprintf(stderr, "bus_bench: %s\n", started.error().message.c_str());
    }
    {
      const std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    while (!stop_) {
      changed_.wait(lock, [this] { return woken_ || stop_; });
      woken_ = false;
      lock.unlock();
      app.tick();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool woken_ = false;
  bool stop_ = false;
  std::atomic<bool> serving_ = false;
  std::thread thread_;
};

const bus::Client& client() {
  static bus::Client connected = [] {
    auto made = bus::Client::connect();
    if (!made) {
      std::fprintf(stderr, "bus_bench: %s\n", made.error().c_str());
      std::exit(1);
    }
    return std::move(*made);
  }();
  return connected;
}

void call_or_fail(benchmark::State& state, std::string_view path, std::string_view interface_name,
                  std::string_view method, GVariant* parameters, std::string_view reply_type) {
  auto reply = client().call(camera::kBusName, path, interface_name, method, parameters, reply_type, 25s);
  if (!reply) state.SkipWithError(reply.error().message.c_str());
  benchmark::DoNotOptimize(reply);
}

// The reference: a call that the service's connection answers by itself.
void BM_Ping(benchmark::State& state) {
  for (auto _ : state) {
    call_or_fail(state, camera::kAppObjectPath, "org.freedesktop.DBus.Peer", "Ping", nullptr, "()");
  }
}
BENCHMARK(BM_Ping)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ListActions(benchmark::State& state) {
  for (auto _ : state) {
    call_or_fail(state, camera::kAppObjectPath, camera::kActionsInterface, "ListActions", nullptr, "(s)");
  }
}
BENCHMARK(BM_ListActions)->Unit(benchmark::kMicrosecond)->UseRealTime();

// An action that completes at once: the Camera screen shown.
void BM_InvokeCompleted(benchmark::State& state) {
  const std::string address = actions::ActionAddress{"camera", "open-camera"}.encode();
  for (auto _ : state) {
    call_or_fail(state, camera::kAppObjectPath, camera::kActionsInterface, "Invoke",
                 g_variant_new("(ss)", address.c_str(), ""), "(s)");
  }
}
BENCHMARK(BM_InvokeCompleted)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::atomic<bool> ended = false;

}  // namespace

int main(int argc, char** argv) {
  if (!bus::session_address()) {
    std::fprintf(stderr, "bus_bench: no session bus; run it under dbus-run-session\n");
    return 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
    signal(SIGTERM, [](int) { ended = true; });
    signal(SIGINT, [](int) { ended = true; });
    UiThread serving;
    if (!serving.serving()) return 1;
    while (!ended) std::this_thread::sleep_for(50ms);
    return 0;
  }
  UiThread serving;
  if (!serving.serving()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
