// HDR photos from the dim-room webcam stand-in, against the same photo with HDR off: noise in
// the flat patches and sharpness of the stripes' edges (merged against the newest frame alone),
// what a square moving through the burst leaves behind, the time from shutter to saved through
// the worker at 1080p and 4K with HDR off and on, and the process's peak memory.
//
// usage: hdr_bench [repeats]

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/camera/src/capture/pipeline.hpp"
#include "apps/camera/src/capture/stand_in.hpp"
#include "apps/camera/src/hdr/burst.hpp"
#include "apps/camera/src/hdr/merge.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/blobs/blobs.hpp"

namespace {

using namespace camera;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Burst = std::vector<std::shared_ptr<const Frame>>;

// The newest `count` frames of the stand-in at that size, newest first.
Burst capture(const std::string& spec, StreamSize size, std::size_t count) {
  CameraSource source;
  source.device_dir = "/nonexistent";
  source.source_element = [spec](const std::string&) { return spec; };
  auto opened = open_camera(source, "/dev/video0", size);
  if (!opened) {
    std::fprintf(stderr, "stand-in did not open: %s\n", opened.error().message.c_str());
    std::exit(1);
  }
  Burst frames;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (auto frame = take_latest_frame(opened->pipeline)) {
      frames.insert(frames.begin(), std::make_shared<const Frame>(std::move(*frame)));
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return frames;
}

struct Box {
  std::uint32_t x0, y0, x1, y1;
};
Box box(const Frame& f, DimRect r) {
  return {static_cast<std::uint32_t>(r.x0 * f.width), static_cast<std::uint32_t>(r.y0 * f.height),
          static_cast<std::uint32_t>(r.x1 * f.width), static_cast<std::uint32_t>(r.y1 * f.height)};
}
std::uint8_t green(const Frame& f, std::uint32_t x, std::uint32_t y) {
  return f.pixels[(std::size_t{y} * f.width + x) * 4 + 1];
}

// Standard deviation over mean: the tone curve scales both, so this is what merging changed.
double relative_noise(const Frame& f, DimRect patch) {
  const Box b = box(f, patch);
  double sum = 0, sq = 0, n = 0;
  for (std::uint32_t y = b.y0; y < b.y1; ++y) {
    for (std::uint32_t x = b.x0; x < b.x1; ++x) {
      const double v = green(f, x, y);
      sum += v;
      sq += v * v;
      ++n;
    }
  }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sq / n - mean * mean)) / std::max(mean, 1.0);
}

// The steepest one-pixel step of each stripe edge over its whole rise, averaged: 1 for an edge
// that rises within a pixel, less as it smears.
double edge_sharpness(const Frame& f) {
  Box b = box(f, kDimRoomStripes);
  b.y0 += 8;
  b.y1 -= 8;
  std::vector<double> profile;
  for (std::uint32_t x = b.x0; x < b.x1; ++x) {
    double sum = 0;
    for (std::uint32_t y = b.y0; y < b.y1; ++y) sum += green(f, x, y);
    profile.push_back(sum / (b.y1 - b.y0));
  }
  const std::size_t stripe = f.width / 32;
  double total = 0;
  int edges = 0;
  for (std::size_t at = stripe; at + stripe < profile.size(); at += stripe) {
    const auto lo_hi = std::minmax_element(profile.begin() + static_cast<std::ptrdiff_t>(at - stripe / 3),
                                           profile.begin() + static_cast<std::ptrdiff_t>(at + stripe / 3));
    double steepest = 0;
    for (std::size_t i = at - stripe / 3; i + 1 < at + stripe / 3; ++i) {
      steepest = std::max(steepest, std::abs(profile[i + 1] - profile[i]));
    }
    if (*lo_hi.second - *lo_hi.first > 20) {
      total += steepest / (*lo_hi.second - *lo_hi.first);
      ++edges;
    }
  }
  return edges ? total / edges : 0;
}

// The brightest the moving square's path is in `merged` beyond `clean`, cell by cell: a ghost
// is a cell lit by the square in older frames.
double ghost_excess(const Frame& merged, const Frame& clean) {
  const std::uint32_t side = merged.height / 6;
  const std::uint32_t top = merged.height * 43 / 100;
  double worst = 0;
  for (std::uint32_t x0 = 0; x0 + side <= merged.width; x0 += side / 2) {
    double a = 0, b = 0;
    for (std::uint32_t y = top; y < top + side; ++y) {
      for (std::uint32_t x = x0; x < x0 + side; ++x) {
        a += green(merged, x, y);
        b += green(clean, x, y);
      }
    }
    worst = std::max(worst, (a - b) / (side * side));
  }
  return worst;
}

std::size_t peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) / 1024;
  }
  return 0;
}

double median(std::vector<double> times) {
  std::ranges::sort(times);
  return times[times.size() / 2];
}

// Shutter to saved through the worker (merge, encode, write, read back, hash, store): the
// median of `repeats` JPEG photos.
double save_ms(CameraWorker& worker, const fs::path& dir, const Burst& burst, bool hdr, int repeats) {
  std::vector<double> times;
  static std::uint64_t job = 0;
  for (int i = 0; i < repeats; ++i) {
    SavePhoto photo{dir, burst.front(), ++job, PhotoFormat::Jpeg, Facing::Back, PhotoDetails{}};
    if (hdr) photo.burst = Burst(burst.begin(), burst.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(burst.size(), hdr::burst_length(*burst.front()))));
    const auto start = std::chrono::steady_clock::now();
    while (!worker.submit_photo(photo)) std::this_thread::sleep_for(1ms);
    std::optional<PhotoResult> result;
    while (!(result = worker.poll_photo())) std::this_thread::sleep_for(1ms);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!result->outcome) std::fprintf(stderr, "save failed: %s\n", result->outcome.error().c_str());
  }
  return median(times);
}

// The merge and tone map alone, on the thread that asks: the median of `repeats`.
double merge_ms(std::span<const std::shared_ptr<const Frame>> burst, int repeats) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto merged = hdr::merge_burst(burst);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (merged.frames < 2) std::fprintf(stderr, "only %zu frame merged\n", merged.frames);
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  gst_init(nullptr, nullptr);
  register_webcam_stand_in();
  const fs::path scratch = fs::temp_directory_path() / ("hdr-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  auto store = blobs::Store::open(scratch / "blobs");
  if (!store) return 1;
  CameraWorker worker = CameraWorker::start(std::move(*store));

  std::printf("peak memory at start: %zu MB\n", peak_memory_mb());
  {
    const Burst burst = capture("camerawebcamsrc model=dim noise=8 shake=3", {1920, 1080}, 8);
    const std::size_t n = std::min(burst.size(), hdr::burst_length(*burst.front()));
    const auto merged = hdr::merge_burst(std::span(burst).first(n));
    std::printf("1080p dim room, %zu frames merged of %zu:\n", merged.frames, n);
    for (const auto& [name, patch] : {std::pair{"dark", kDimRoomDarkPatch}, std::pair{"mid", kDimRoomMidPatch},
                                      std::pair{"bright", kDimRoomBrightPatch}}) {
      const double single = relative_noise(*burst.front(), patch);
      const double hdr = relative_noise(merged.image, patch);
      std::printf("  noise, %-6s patch: single %.4f  HDR %.4f  ratio %.2f (goal <= 0.5)\n", name, single, hdr,
                  hdr / single);
    }
    const double single = edge_sharpness(*burst.front());
    const double hdr = edge_sharpness(merged.image);
    std::printf("  edge sharpness: single %.3f  HDR %.3f  ratio %.2f (1 = as sharp)\n", single, hdr, hdr / single);
  }
  {
    const Burst moving = capture("camerawebcamsrc model=dim noise=8 shake=3 moving-patch=true", {1920, 1080}, 8);
    const auto merged = hdr::merge_burst(moving);
    Frame clean = *moving.front();
    hdr::tone_map(clean);
    std::printf("moving square (230 on a floor of 36, %zu frames merged): ghost, brightest excess over the newest "
                "frame alone %.1f levels\n",
                merged.frames, ghost_excess(merged.image, clean));
  }
  for (const StreamSize size : {StreamSize{1920, 1080}, StreamSize{3840, 2160}}) {
    const Burst burst = capture("camerawebcamsrc model=dim noise=8 shake=3", size, 8);
    const std::size_t n = std::min(burst.size(), hdr::burst_length(*burst.front()));
    std::printf("%ux%u merge and tone map alone (%zu frames, median of %d): %.0f ms\n", size.width, size.height, n,
                repeats, merge_ms(std::span(burst).first(n), repeats));
    const double off = save_ms(worker, scratch / "photos", burst, false, repeats);
    const double on = save_ms(worker, scratch / "photos", burst, true, repeats);
    std::printf("%ux%u shutter to saved (JPEG, median of %d): HDR off %.0f ms, HDR on (%zu frames) %.0f ms, "
                "+%.0f ms, ratio %.2f; peak memory %zu MB\n",
                size.width, size.height, repeats, off, n, on,
                on - off, on / off, peak_memory_mb());
  }
  fs::remove_all(scratch);
  return 0;
}
