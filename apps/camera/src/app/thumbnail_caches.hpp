#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/ui/painter.hpp"

namespace camera {

// Rendered pictures by key, the least recently used dropped beyond `capacity`. An empty image
// marks a key whose picture could not be made, so it is not asked for again.
class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t capacity) : capacity_(capacity) {}

  bool contains(std::string_view key) const;
  // The picture, or nullptr when it is absent or could not be made.
  const ui::Image* find(std::string_view key);
  void insert(std::string key, ui::Image image);
  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t capacity_;
  std::list<std::pair<std::string, ui::Image>> entries_;  // most recently used first
};

// The thumbnails of captures, rendered on the worker from their portable bytes (in memory:
// the sample scene of the lens that took them).
class ThumbnailCaches {
 public:
  // Asks the worker for the recent capture's thumbnail once; a busy worker is asked again on
  // a later tick.
  void request(const std::optional<CaptureRecord>& recent, bool disk_backed, CameraWorker& worker, StatusLine& status);
  void collect(CameraWorker& worker, StatusLine& status);
  const ui::Image* capture_thumbnail(const std::optional<CaptureRecord>& recent);
  bool in_flight() const { return in_flight_.has_value(); }

 private:
  static constexpr std::size_t kCaptureCapacity = 16;

  ThumbnailCache captures_{kCaptureCapacity};
  std::optional<std::string> in_flight_;
  std::uint64_t counter_ = 0;
};

}  // namespace camera
