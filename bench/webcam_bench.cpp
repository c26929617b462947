// The viewfinder's stream from each webcam stand-in at each resolution setting, beside the
// floor: the same stand-in and mode decoded by GStreamer alone (jpegdec, or videoconvert for
// raw) into a fakesink, run in this process for the same time.
//
// For each: what the camera was asked for, frames taken per second by a UI-like taker
// (polling every 2 ms), the process CPU per frame, ours against the floor's, as a ratio, and the
// process's resident memory at the end of each run. Ours runs twice: with the viewfinder's
// size unknown (every JPEG decoded whole, as a headless window has it) and for a viewfinder of
// kView pixels (a window of that size: the JPEG decoded at the halving that covers it).
// The stand-in's own painting and JPEG encoding are in both figures.

#include <gst/gst.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "apps/camera/src/capture/pipeline.hpp"
#include "apps/camera/src/capture/stand_in.hpp"

namespace {

using namespace std::chrono_literals;
using camera::StreamSize;

constexpr auto kRun = 4s;
constexpr StreamSize kView{1280, 800};

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
  double fps = 0;
  double cpu_ms_per_frame = 0;
  double resident_mb = 0;  // the whole process, at the end of the run
};

double resident_mb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb / 1024;
}

Figures ours(const camera::CameraSource& source, StreamSize requested, StreamSize view, camera::StreamPlan& plan) {
  auto opened = camera::open_camera(source, "/dev/video0", requested);
  if (!opened) {
    std::printf("  open failed: %s\n", opened.error().message.c_str());
    return {};
  }
  plan = opened->pipeline.plan();
  opened->pipeline.set_view_size(view);
  std::this_thread::sleep_for(300ms);  // past the first frames
  (void)camera::take_latest_frame(opened->pipeline);
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t taken = 0;
  while (std::chrono::steady_clock::now() - start < kRun) {
    if (auto frame = camera::take_latest_frame(opened->pipeline)) ++taken;
    std::this_thread::sleep_for(2ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  return {static_cast<double>(taken) / seconds, taken ? cpu * 1000 / static_cast<double>(taken) : 0, resident_mb()};
}

// The same stand-in and mode through GStreamer's own decoder, nothing else.
Figures floor_of(const std::string& model, const camera::StreamPlan& plan) {
  std::string caps = plan.format == camera::StreamFormat::Jpeg ? "image/jpeg" : "video/x-raw";
  caps += ",width=" + std::to_string(plan.camera.width) + ",height=" + std::to_string(plan.camera.height);
  if (plan.rate) caps += ",framerate=" + std::to_string(plan.rate->num) + "/" + std::to_string(plan.rate->den);
  const std::string launch =
      std::string(camera::kWebcamStandInElement) + " model=" + model + " ! " + caps + " ! " +
      (plan.format == camera::StreamFormat::Jpeg ? "jpegdec" : "videoconvert ! video/x-raw,format=RGBA") +
      " ! fakesink name=sink sync=false signal-handoffs=true";
  GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
  if (pipeline == nullptr) return {};
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  std::atomic<std::uint64_t> frames{0};
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer counter) {
                     static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1);
                   }),
                   &frames);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::this_thread::sleep_for(300ms);
  const std::uint64_t before = frames.load();
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kRun);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  const auto counted = static_cast<double>(frames.load() - before);
  const double resident = resident_mb();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return {counted / seconds, counted > 0 ? cpu * 1000 / counted : 0, resident};
}

}  // namespace

int main() {
  if (!gst_init_check(nullptr, nullptr, nullptr) || !camera::register_webcam_stand_in()) {
    std::fprintf(stderr, "GStreamer or the stand-in is not available\n");
    return 1;
  }
  struct Setting {
    const char* label;
    StreamSize size;
  };
  const Setting settings[] = {{"12MP/4K", {3840, 2160}}, {"1080p", {1920, 1080}}, {"720p", {1280, 720}}};
  std::printf("viewfinder for the 'view' columns: %ux%u pixels\n", kView.width, kView.height);
  std::printf("%-10s %-8s %-32s %8s %8s %9s %10s %10s %11s %6s %6s %7s %7s %8s\n", "stand-in", "setting", "stream",
              "full fps", "view fps", "floor fps", "full ms/fr", "view ms/fr", "floor ms/fr", "full/f", "view/f",
              "full MB", "view MB", "floor MB");
  for (const char* model : {"uvc-1080p", "uvc-4k"}) {
    camera::CameraSource source;
    source.source_element = [model](const std::string&) { return std::string("webcam:") + model; };
    for (const Setting& setting : settings) {
      camera::StreamPlan plan;
      const Figures whole = ours(source, setting.size, {}, plan);
      const Figures shown = ours(source, setting.size, kView, plan);
      const Figures reference = floor_of(model, plan);
      const auto ratio = [&](const Figures& f) {
        return reference.cpu_ms_per_frame > 0 ? f.cpu_ms_per_frame / reference.cpu_ms_per_frame : 0.0;
      };
      std::printf("%-10s %-8s %-32s %8.1f %8.1f %9.1f %10.2f %10.2f %11.2f %6.2f %6.2f %7.0f %7.0f %8.0f\n", model,
                  setting.label, camera::describe(plan).c_str(), whole.fps, shown.fps, reference.fps,
                  whole.cpu_ms_per_frame, shown.cpu_ms_per_frame, reference.cpu_ms_per_frame, ratio(whole),
                  ratio(shown), whole.resident_mb, shown.resident_mb, reference.resident_mb);
    }
  }
  return 0;
}
