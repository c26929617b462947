#include "apps/camera/src/app/capture_storage.hpp"

#include <chrono>
#include <iostream>
#include <utility>

#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/app/document_session.hpp"
#include "runtime/image/file_io.hpp"

namespace camera {

CaptureStorage::CaptureStorage(std::optional<std::filesystem::path> library_dir,
                               std::optional<blobs::Store> blob_store)
    : library_dir_(std::move(library_dir)), blob_store_(std::move(blob_store)), thumbnails_(feed()) {}

CaptureStorage CaptureStorage::in_library(std::filesystem::path dir, bool open_blob_store) {
  // A photo or clip whose writer was killed mid-write leaves a hidden temporary in the library;
  // an hour is long past any save, so what is older than that is nobody's.
  image::remove_stale_temporaries(dir, std::chrono::hours(1));
  std::optional<blobs::Store> store;
  if (open_blob_store) {
    if (auto opened = blobs::Store::open_default(kAppId)) {
      store = std::move(*opened);
    } else {
      std::cerr << "camera: captures cannot be shared this session: " << opened.error() << "\n";
    }
  }
  return CaptureStorage(std::move(dir), std::move(store));
}

CaptureStorage CaptureStorage::in_memory() { return CaptureStorage(std::nullopt, std::nullopt); }

void CaptureStorage::request_thumbnail(const std::optional<CaptureRecord>& recent, CameraWorker& worker,
                                       StatusLine& status) {
  const CaptureStamp stamp = [this](const CaptureRecord& capture) -> std::optional<FileStamp> {
    const auto file = blob_store_ ? portable_file(*blob_store_, capture.media_id) : std::nullopt;
    return file ? file_stamp(*file) : std::nullopt;
  };
  thumbnails_.request(recent, stamp, worker, status);
}

}  // namespace camera
