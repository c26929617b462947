/*
 * Keeps capture thumbnails in a small most-recently-used list, asks the camera worker to render
 * the recent capture's thumbnail one at a time, and files the results as they come back. request
 * is the only submitter and does nothing while a key is in flight; collect clears that mark when
 * the awaited key returns, so the two alternate across ticks. A failed render is stored as an
 * empty image, so find yields nullptr and contains stops repeat requests, while failed_ keeps the
 * file stamp from the time of asking so a later change to that file lets request try again.
 */
#include "apps/camera/src/app/thumbnail_caches.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/thumbnail.hpp"

namespace camera {
namespace {

// Id "c1" with media "m" gives "c1|m", so new media under the same capture id gets its own entry.
std::string thumbnail_key(const CaptureRecord& capture) { return capture.id + "|" + capture.media_id; }

}  // namespace

// Unlike find, this leaves the order alone, so request can test presence without making an entry
// more recent.
bool ThumbnailCache::contains(std::string_view key) const {
  return std::ranges::any_of(entries_, [&](const auto& entry) { return entry.first == key; });
}

const ui::Image* ThumbnailCache::find(std::string_view key) {
  const auto found = std::ranges::find_if(entries_, [&](const auto& entry) { return entry.first == key; });
  if (found == entries_.end()) return nullptr;
  // Splicing moves the node to the front without copying; list nodes stay put, so the returned
  // pointer lives until insert replaces or evicts that key.
  entries_.splice(entries_.begin(), entries_, found);
  // An empty image still counts as used, but reads as absent.
  return entries_.front().second.empty() ? nullptr : &entries_.front().second;
}

void ThumbnailCache::insert(std::string key, ui::Image image) {
  // Dropping the old entry first keeps each key once; with capacity 16, the seventeenth distinct
  // key pushes out the least recently used.
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  entries_.emplace_front(std::move(key), std::move(image));
  while (entries_.size() > capacity_) entries_.pop_back();
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds 2 and nanoseconds 5 give 2'000'000'005; size and inode also count, so a replaced file
  // differs even with the same time.
  return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   static_cast<std::uintmax_t>(info.st_size), static_cast<std::uintmax_t>(info.st_ino)};
}

const ui::Image* ThumbnailCaches::capture_thumbnail(const std::optional<CaptureRecord>& recent) {
  // Showing a thumbnail makes it the most recently used.
  return recent ? captures_.find(thumbnail_key(*recent)) : nullptr;
}

void ThumbnailCaches::request(const std::optional<CaptureRecord>& recent, const CaptureStamp& stamp,
                              CameraWorker& worker, StatusLine& status) {
  if (!recent || in_flight_) return;
  std::string key = thumbnail_key(*recent);
  if (captures_.contains(key)) {
    // A stored key is asked again only when it is the last failure, a stamp function exists, and
    // the file's stamp now differs; a stamp going from none to some counts as a change.
    const bool changed_since_failing = failed_ && failed_->first == key && stamp && stamp(*recent) != failed_->second;
    if (!changed_since_failing) return;
  }
  if (feed_ == PictureFeed::SampleScenes) {
    // The sample feed renders here at once, with no worker and no counter.
    const Frame sample = sample_frame(sample_scene_offset(recent->facing), kThumbnailBoxWidth, kThumbnailBoxHeight);
    captures_.insert(std::move(key), ui::Image::from_rgba(sample.pixels, sample.width, sample.height));
    return;
  }
  // The counter stops at its maximum instead of wrapping, so no number is handed out twice.
  if (counter_ == std::numeric_limits<std::uint64_t>::max()) {
    status.show("Thumbnail counter exhausted; restart Camera");
    return;
  }
  const std::uint64_t number = counter_ + 1;
  auto submitted = worker.submit_thumbnail(Thumbnail{recent->media_id, key, number});
  if (!submitted) {
    // A busy worker is asked again later; other refusals are worth telling.
    if (submitted.error().kind != WorkerRefusal::Kind::Busy) status.show(submitted.error().message);
    return;
  }
  // The counter moves only after the worker accepts, so refusals use up no number.
  counter_ = number;
  in_flight_ = std::move(key);
  // The stamp is taken at asking, so a failure is later compared with the file as it was then.
  in_flight_stamp_ = stamp ? stamp(*recent) : std::nullopt;
}

void ThumbnailCaches::collect(CameraWorker& worker, StatusLine& status) {
  while (auto result = worker.poll_thumbnail()) {
    // Results for other keys are still cached, but only the awaited key frees the in-flight slot.
    const bool awaited = in_flight_ == result->key;
    if (awaited) in_flight_.reset();
    ui::Image image;
    if (result->thumbnail) {
      image = ui::Image::from_rgba(result->thumbnail->pixels, result->thumbnail->width, result->thumbnail->height);
      if (failed_ && failed_->first == result->key) failed_.reset();
    } else if (awaited) {
      // Only the awaited key's failure is remembered, with the stamp saved by request.
      failed_.emplace(result->key, in_flight_stamp_);
    }
    // On failure the image stays empty, marking the key as one that could not be made.
    captures_.insert(std::move(result->key), std::move(image));
    status.changed();
  }
}

}  // namespace camera
