#pragma once

// The messages between the UI thread and the bounded worker, and the small
// recording state they share.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/camera/src/capture/microphone.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/exif.hpp"
#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/state/values.hpp"

namespace camera {

// ---- Jobs -------------------------------------------------------------------

// Encode a frame into the library directory and register it as portable media.
struct SavePhoto {
  std::filesystem::path dir;
  // Shared, not copied: a frame never changes once accepted, and a 4K frame is 33 MB that
  // the UI thread would otherwise copy on every press.
  std::shared_ptr<const Frame> frame;
  std::uint64_t job = 0;
  PhotoFormat format = PhotoFormat::Jpeg;
  Facing facing = Facing::Back;
  // What the photo's EXIF block says; without it the photo carries none.
  std::optional<PhotoDetails> details = std::nullopt;
  // With HDR on, the newest frames, newest first (`frame` among them): the photo is their
  // merge. Empty for a single-frame photo.
  std::vector<std::shared_ptr<const Frame>> burst = {};
};

// Carries nothing: it only makes the worker run its recording step soon.
struct RecordingWake {};

// A small picture of a capture for the viewfinder, made from its verified portable bytes.
struct Thumbnail {
  std::string media_id;
  std::string key;  // the cache entry the result fills
  std::uint64_t number = 0;
  std::uint32_t width = 512;
  std::uint32_t height = 342;
};

// Find a code in a viewfinder frame or in a chosen file.
struct CodeScan {
  std::string source_label;  // "live:<frame number>" or "portal:<scan number>"
  // A live frame is shared with the UI's latest frame, not copied.
  std::variant<std::shared_ptr<const Frame>, std::filesystem::path> image;
  std::uint64_t number = 0;
  bool from_file = false;
};

using CameraJob = std::variant<SavePhoto, RecordingWake, Thumbnail, CodeScan>;

// ---- Results ----------------------------------------------------------------

// A capture written to the library and registered in the blob store.
//
// The capture id is the file's name ("IMG_20270315_142501_007.jpg"): it is what
// the capture is registered under and what actions name it by. Names repeat only
// when two captures fall in the same millisecond, and then the second file has
// replaced the first anyway.
struct SavedPhoto {
  std::string capture_id;
  std::filesystem::path path;
  std::string media_id;  // "media:blake3:" + hash
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Facing facing = Facing::Back;
};

struct PhotoResult {
  std::uint64_t job = 0;
  std::expected<SavedPhoto, std::string> outcome;  // the error is the sentence to show
};

// A finished clip. The path is absent when the recording had no library
// directory (nothing was written to disk); the capture id is the file name
// either way.
struct SavedClip {
  std::string capture_id;
  std::optional<std::filesystem::path> path;
  std::string media_id;
  std::int64_t duration_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Facing facing = Facing::Back;
  // Frames as played (30 a second) and how many of them repeat the one before.
  std::size_t frames = 0;
  std::size_t repeats = 0;
};

// Why the worker finished a recording: a stop, or the clip reaching one of its limits, where the
// worker finishes it on its own so that nothing past the limit is silently lost.
enum class RecordingEnd : std::uint8_t {
  Stopped,
  FrameLimit,  // 900 frames, 30 seconds of video
  SizeLimit,   // 63 MiB of JPEG data
};

struct RecordingResult {
  std::uint64_t job = 0;
  std::expected<SavedClip, std::string> outcome;
  RecordingEnd end = RecordingEnd::Stopped;
};

// A failed or unverifiable thumbnail is simply absent; nothing is reported.
struct ThumbnailResult {
  std::string key;
  std::uint64_t number = 0;
  std::optional<Frame> thumbnail;
};

struct ScanResult {
  std::string source_label;  // "live:<frame number>" or "portal:<scan number>"
  std::uint64_t number = 0;
  bool from_file = false;
  // The scanned grey image's size, which a hit's corners refer to (a picked image is scaled).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A hit, no code (nullopt), or an error sentence.
  std::expected<std::optional<ScanHit>, std::string> outcome;
  // A file that could not be read holds no code; this says why, for whoever asks.
  std::string unreadable = {};
};

// ---- Shared recording state -------------------------------------------------

// What a stop asks of the worker. The directory is absent when the application
// writes nothing to disk.
struct FinalizeRequest {
  std::optional<std::filesystem::path> dir;
  std::uint64_t job = 0;
  Facing facing = Facing::Back;
  // When the stop was asked for: the clip lasts until then.
  std::optional<std::chrono::steady_clock::time_point> stopped_at;
};

// Where a recording goes, given at its start: a recording that reaches its limits is
// finished by the worker before any stop arrives.
struct RecordingTarget {
  std::optional<std::filesystem::path> dir;
  Facing facing = Facing::Back;
  // When the recording began: camera frames take their places in the clip from it.
  std::optional<std::chrono::steady_clock::time_point> started_at;
  // The microphone to record sound from; without one the clip has no sound stream.
  std::optional<MicrophoneSource> microphone = std::nullopt;
  // What the clip says of itself: when it was made (ICRD) and by what.
  std::chrono::system_clock::time_point created{};
  std::string software = "Camera";
};

struct RecordingShared {
  // The newest frame; a newer one replaces it. Shared with the UI's latest frame, never copied.
  std::shared_ptr<const Frame> pending_frame;
  std::optional<FinalizeRequest> finalize;
  // Raised by a start and lowered when the worker takes it, so while raised a
  // start is still waiting to be taken.
  bool recording_active = false;
  RecordingTarget target;  // set with recording_active
  // The running recording's sound: whether a microphone is recording it, and what the status
  // line should say about it, once (no microphone, or it went away).
  bool sound_live = false;
  std::optional<std::string> sound_notice;
};

}  // namespace camera
