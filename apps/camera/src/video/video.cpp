#include "apps/camera/src/video/video.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "apps/camera/src/library/library.hpp"
#include "runtime/dirs/dirs.hpp"
#include "runtime/image/file_io.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian RIFF writing.
class Riff {
 public:
  explicit Riff(Bytes& out) : out_(out) {}
  void fourcc(const char (&code)[5]) { out_.insert(out_.end(), code, code + 4); }
  void u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }

 private:
  Bytes& out_;
};

constexpr std::uint32_t kAvihSize = 56;
constexpr std::uint32_t kStrhSize = 56;
constexpr std::uint32_t kStrfSize = 40;
constexpr std::uint32_t kStrlSize = 4 + (8 + kStrhSize) + (8 + kStrfSize);
constexpr std::uint32_t kHdrlSize = 4 + (8 + kAvihSize) + (8 + kStrlSize);
constexpr std::uint32_t kIndexEntrySize = 16;
constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyframe = 0x10;

}  // namespace

std::expected<void, FrameRefusal> VideoWriter::add_frame(const Frame& frame) {
  if (slots_.size() >= kMaxVideoFrames) return std::unexpected(FrameRefusal::FrameLimit);
  const auto unusable = std::unexpected(FrameRefusal::Unusable);
  if (frame.width == 0 || frame.height == 0) return unusable;
  if (!frames_.empty() && (frame.width != width_ || frame.height != height_)) return unusable;
  if (frame.pixels.size() != std::uint64_t{frame.width} * frame.height * 4) return unusable;

  std::size_t slot = slots_.size();
  if (start_ && frame.arrived && !frames_.empty()) {
    // The nearest slot to the frame's moment; a frame that arrived before the start
    // (the one on screen when it began) opens the clip.
    const auto since = std::max(*frame.arrived - *start_, Clock::duration::zero());
    const auto nearest =
        (std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() * kVideoFrameRate + 500'000'000) /
        1'000'000'000;
    const auto wanted = static_cast<std::size_t>(nearest);
    // One slot early is jitter and takes the next slot; earlier, the slot has its frame.
    if (wanted + 1 < slots_.size()) return unusable;
    slot = std::max(wanted, slots_.size());
  }
  if (slot >= kMaxVideoFrames) {
    repeat_until(kMaxVideoFrames);
    return std::unexpected(FrameRefusal::FrameLimit);
  }

  // The camera's JPEG of exactly this picture goes in as it is; anything else is encoded.
  const bool own_jpeg = frame.jpeg != nullptr && !frame.jpeg->empty();
  std::vector<std::uint8_t> jpeg;
  if (own_jpeg) {
    jpeg = *frame.jpeg;
  } else {
    auto encoded = image::encode_jpeg(frame.pixels, frame.width, frame.height, kVideoJpegQuality);
    if (!encoded) return unusable;
    jpeg = std::move(*encoded);
  }
  if (total_ + jpeg.size() > kMaxVideoBytes) return std::unexpected(FrameRefusal::SizeLimit);
  // The clip takes its size from the first frame it keeps: a first frame that
  // could not be kept must not lock out the ones that can.
  if (frames_.empty()) {
    width_ = frame.width;
    height_ = frame.height;
  }
  repeat_until(slot);
  total_ += jpeg.size();
  frames_.push_back(std::move(jpeg));
  slots_.push_back(static_cast<std::uint32_t>(frames_.size() - 1));
  if (own_jpeg) ++passed_through_;
  if (frame.arrived) timed_ = true;
  return {};
}

void VideoWriter::repeat_until(std::size_t slot) {
  if (frames_.empty()) return;
  const auto last = static_cast<std::uint32_t>(frames_.size() - 1);
  while (slots_.size() < std::min(slot, kMaxVideoFrames)) slots_.push_back(last);
}

void VideoWriter::finish(Clock::time_point end) {
  // Painted sample frames carry no time: their clip is as long as their count.
  if (!start_ || !timed_ || end <= *start_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - *start_).count();
  repeat_until(static_cast<std::size_t>((elapsed * kVideoFrameRate + 500'000'000) / 1'000'000'000));
  // Players take a clip's end from its last stored picture, not from the header: trailing
  // repeats alone would be cut off. The last slot stores its picture again when it fits.
  const std::size_t n = slots_.size();
  if (n >= 2 && slots_[n - 1] == slots_[n - 2] && total_ + frames_.back().size() <= kMaxVideoBytes) {
    frames_.push_back(frames_.back());
    total_ += frames_.back().size();
    slots_.back() = static_cast<std::uint32_t>(frames_.size() - 1);
  }
}

std::int64_t VideoWriter::duration_ms() const {
  if (frame_rate_ == 0) return 0;
  return static_cast<std::int64_t>(slots_.size() * 1000 / frame_rate_);
}

std::optional<std::vector<std::uint8_t>> VideoWriter::build_avi() const {
  if (frames_.empty() || frame_rate_ == 0) return std::nullopt;
  // add_frame keeps the count at 900 and the data at 63 MiB, so every size
  // below fits its 32-bit field.
  const auto n = static_cast<std::uint32_t>(slots_.size());
  std::uint64_t movi_data = 0;
  std::size_t largest = 0;
  for (const Bytes& jpeg : frames_) {
    movi_data += 8 + jpeg.size() + (jpeg.size() & 1);
    largest = std::max(largest, jpeg.size());
  }
  const auto biggest = static_cast<std::uint32_t>(largest);
  const std::uint64_t movi_size = 4 + movi_data;
  const std::uint64_t idx1_size = std::uint64_t{kIndexEntrySize} * n;
  const std::uint64_t riff_size = 4 + (8 + kHdrlSize) + (8 + movi_size) + (8 + idx1_size);
  if (riff_size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::uint64_t rate = std::uint64_t{biggest} * frame_rate_;
  const std::uint32_t max_bytes_per_sec =
      rate > std::numeric_limits<std::uint32_t>::max() ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(rate);

  Bytes out;
  out.reserve(static_cast<std::size_t>(8 + riff_size));
  Riff w(out);
  w.fourcc("RIFF");
  w.u32(static_cast<std::uint32_t>(riff_size));
  w.fourcc("AVI ");

  w.fourcc("LIST");
  w.u32(kHdrlSize);
  w.fourcc("hdrl");
  w.fourcc("avih");
  w.u32(kAvihSize);
  w.u32(1'000'000 / frame_rate_);  // microseconds per frame
  w.u32(max_bytes_per_sec);
  w.u32(0);  // padding granularity
  w.u32(kAvifHasIndex);
  w.u32(n);        // total frames
  w.u32(0);        // initial frames
  w.u32(1);        // streams
  w.u32(biggest);  // suggested buffer size
  w.u32(width_);
  w.u32(height_);
  for (int i = 0; i < 4; ++i) w.u32(0);  // reserved

  w.fourcc("LIST");
  w.u32(kStrlSize);
  w.fourcc("strl");
  w.fourcc("strh");
  w.u32(kStrhSize);
  w.fourcc("vids");
  w.fourcc("MJPG");
  w.u32(0);             // flags
  w.u16(0);             // priority
  w.u16(0);             // language
  w.u32(0);             // initial frames
  w.u32(1);             // scale
  w.u32(frame_rate_);   // rate: rate / scale frames a second
  w.u32(0);             // start
  w.u32(n);             // length in frames
  w.u32(biggest);       // suggested buffer size
  w.u32(0xFFFF'FFFFu);  // quality: driver default
  w.u32(0);             // sample size: varies
  w.u16(0);
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(width_));
  w.u16(static_cast<std::uint16_t>(height_));
  w.fourcc("strf");
  w.u32(kStrfSize);
  w.u32(kStrfSize);  // BITMAPINFOHEADER size
  w.u32(width_);
  w.u32(height_);  // positive: top-down does not apply to MJPEG
  w.u16(1);        // planes
  w.u16(24);       // bits per pixel
  w.fourcc("MJPG");
  w.u32(width_ * height_ * 3);  // image size, wrapping as the field does
  w.u32(0);                     // horizontal resolution
  w.u32(0);                     // vertical resolution
  w.u32(0);                     // colours used
  w.u32(0);                     // important colours

  w.fourcc("LIST");
  w.u32(static_cast<std::uint32_t>(movi_size));
  w.fourcc("movi");
  for (const Bytes& jpeg : frames_) {
    w.fourcc("00dc");
    w.u32(static_cast<std::uint32_t>(jpeg.size()));
    w.bytes(jpeg);
    // RIFF chunks start on even offsets; the chunk size stays unpadded.
    if (jpeg.size() & 1) out.push_back(0);
  }

  // One entry per slot; a repeated slot points at its frame's chunk again.
  std::vector<std::uint32_t> offsets;
  offsets.reserve(frames_.size());
  std::uint32_t offset = 4;  // counted from the "movi" code
  for (const Bytes& jpeg : frames_) {
    offsets.push_back(offset);
    const auto size = static_cast<std::uint32_t>(jpeg.size());
    offset += 8 + size + (size & 1);
  }
  w.fourcc("idx1");
  w.u32(static_cast<std::uint32_t>(idx1_size));
  for (const std::uint32_t frame : slots_) {
    w.fourcc("00dc");
    w.u32(kAviifKeyframe);
    w.u32(offsets[frame]);
    w.u32(static_cast<std::uint32_t>(frames_[frame].size()));
  }
  return out;
}

std::string video_file_name() { return capture_file_name("VID_", "avi"); }

std::expected<std::filesystem::path, std::string> write_video(const std::filesystem::path& dir, std::string_view name,
                                                              std::span<const std::uint8_t> avi) {
  // A plain file name only: the name must never lead the write out of dir.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected("invalid video file name \"" + std::string(name) + "\"");
  }
  if (auto made = dirs::create_folders(dir); !made) {
    return std::unexpected("could not create directory " + dir.string() + ": " + made.error());
  }
  // Never over an earlier clip: a taken name gets "_1", "_2", … before ".avi".
  return image::write_new_file(dir / name, avi);
}

}  // namespace camera
