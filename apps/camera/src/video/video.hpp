#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"

// Video clips: camera frames compressed one by one to JPEG and kept in memory,
// then assembled into a Motion-JPEG AVI (RIFF, one video stream, no audio).
namespace camera {

inline constexpr std::size_t kMaxVideoFrames = 900;
inline constexpr std::uint64_t kMaxVideoBytes = 66'060'288;  // 63 MiB of JPEG data
inline constexpr std::uint32_t kVideoFrameRate = 30;
inline constexpr int kVideoJpegQuality = 82;

// Why a frame was not kept. The two limits mean the clip can take no more;
// an unusable frame is lost on its own and later ones may still fit.
enum class FrameRefusal : std::uint8_t {
  Unusable,    // empty, not matching its buffer or the clip's size, or not encodable
  FrameLimit,  // the clip already holds 900 frames
  SizeLimit,   // this frame's JPEG would take the clip past 63 MiB
};

// Owned by the worker thread from a recording's start to its stop.
class VideoWriter {
 public:
  // Encodes the frame and keeps it, or says why it was refused. A refused
  // frame leaves the writer as it was.
  std::expected<void, FrameRefusal> add_frame(const Frame& frame);

  // Frames x 1000 / frame rate, rounded down: every kept frame counts 1/30 s.
  std::int64_t duration_ms() const;

  // The whole AVI file; nothing when no frame was kept.
  std::optional<std::vector<std::uint8_t>> build_avi() const;

  const std::vector<std::vector<std::uint8_t>>& frames() const { return frames_; }
  std::uint64_t total_bytes() const { return total_; }
  // The size of the first kept frame; 0 x 0 until then.
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t frame_rate() const { return frame_rate_; }

 private:
  std::vector<std::vector<std::uint8_t>> frames_;
  std::uint64_t total_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t frame_rate_ = kVideoFrameRate;
};

// "VID_<stamp>.avi", the stamp as for photos.
std::string video_file_name();

// Writes a built clip into dir (created with its parents) under the given
// name and returns the full path. An existing file is never replaced: when the
// name is taken the clip becomes "VID_<stamp>_1.avi", "_2", … A failed write
// leaves no file behind; the error names the path and the reason.
std::expected<std::filesystem::path, std::string> write_video(const std::filesystem::path& dir, std::string_view name,
                                                              std::span<const std::uint8_t> avi);

}  // namespace camera
