#pragma once

#include <filesystem>
#include <optional>

#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/app/thumbnail_caches.hpp"
#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/blobs/blobs.hpp"

namespace camera {

// Where captures are kept: the photo library's folder, the blob store that shares them with
// other applications, and their thumbnails. The in-memory application of headless shots keeps
// nothing: its photos are made-up records and its thumbnails sample scenes.
class CaptureStorage {
 public:
  // The library at `dir`, whose stale temporaries are removed. With `open_blob_store`, captures
  // are registered in the user's blob store; without one (or when it cannot be opened) saves
  // fail with the verification error instead of leaving unregistered files.
  static CaptureStorage in_library(std::filesystem::path dir, bool open_blob_store);
  static CaptureStorage in_memory();

  const std::optional<std::filesystem::path>& library_dir() const { return library_dir_; }
  // The pictures the application shows come from cameras with a library, from samples without.
  PictureFeed feed() const { return library_dir_ ? PictureFeed::Cameras : PictureFeed::SampleScenes; }
  // The UI thread's handle, for opening captures.
  const std::optional<blobs::Store>& blob_store() const { return blob_store_; }
  void set_blob_store(std::optional<blobs::Store> store) { blob_store_ = std::move(store); }

  ThumbnailCaches& thumbnails() { return thumbnails_; }
  const ThumbnailCaches& thumbnails() const { return thumbnails_; }
  // Asks for the recent capture's thumbnail, made again once the capture's file has changed.
  void request_thumbnail(const std::optional<CaptureRecord>& recent, CameraWorker& worker, StatusLine& status);

 private:
  CaptureStorage(std::optional<std::filesystem::path> library_dir, std::optional<blobs::Store> blob_store);

  std::optional<std::filesystem::path> library_dir_;
  std::optional<blobs::Store> blob_store_;
  ThumbnailCaches thumbnails_;
};

}  // namespace camera
