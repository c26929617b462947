#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/ui/paint/painter.hpp"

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

// What a file was when a thumbnail was asked of it; none when there was no file.
struct FileStamp {
  std::int64_t modified_ns = 0;
  std::uintmax_t size = 0;
  std::uintmax_t inode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The stamp of the file a capture's thumbnail is made from.
using CaptureStamp = std::function<std::optional<FileStamp>(const CaptureRecord&)>;

// The thumbnails of captures, rendered on the worker from their portable bytes; with a sample
// feed, the sample scene of the lens that took them, made at once.
class ThumbnailCaches {
 public:
  explicit ThumbnailCaches(PictureFeed feed) : feed_(feed) {}

  // Asks the worker for the recent capture's thumbnail once; a busy worker is asked again on
  // a later tick, and one that could not be made is asked again once its file has changed
  // (its bytes restored, say).
  void request(const std::optional<CaptureRecord>& recent, const CaptureStamp& stamp, CameraWorker& worker,
               StatusLine& status);
  void collect(CameraWorker& worker, StatusLine& status);
  const ui::Image* capture_thumbnail(const std::optional<CaptureRecord>& recent);
  bool in_flight() const { return in_flight_.has_value(); }

 private:
  static constexpr std::size_t kCaptureCapacity = 16;

  PictureFeed feed_;
  ThumbnailCache captures_{kCaptureCapacity};
  std::optional<std::string> in_flight_;
  std::optional<FileStamp> in_flight_stamp_;
  // The key whose thumbnail could not be made last, with its file's stamp then.
  std::optional<std::pair<std::string, std::optional<FileStamp>>> failed_;
  std::uint64_t counter_ = 0;
};

}  // namespace camera
