#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/frame/sound.hpp"

// Video clips: camera frames compressed one by one to JPEG (or, when the camera
// sent JPEG of the clip's size, its own bytes as they are) and kept in memory,
// then assembled into a Motion-JPEG AVI (RIFF: the video stream and, when the
// recording had a microphone, a 16-bit PCM stream at 48 kHz).
//
// A clip keeps real time: it plays at a fixed 30 frames a second, and each frame
// sits in the 1/30 s slot of the moment it arrived. Slots no frame reached (the
// camera sent fewer, or the encoder fell behind) show the frame before them: the
// index points them at its chunk again, so a repeat costs 16 bytes.
//
// Sound lies on the same timeline: each sample at its capture time after the start,
// silence where none came, and exactly as long as the picture. It is stored in chunks
// of half a second, each before the frames of its half second.
namespace camera {

inline constexpr std::size_t kMaxVideoFrames = 900;
inline constexpr std::uint64_t kMaxVideoBytes = 66'060'288;  // 63 MiB of JPEG and PCM data
inline constexpr std::uint32_t kVideoFrameRate = 30;
inline constexpr int kVideoJpegQuality = 82;
inline constexpr std::size_t kSoundFramesPerSlot = kSoundRate / kVideoFrameRate;
// Slots per interleaving block: one sound chunk every half second.
inline constexpr std::size_t kSlotsPerSoundChunk = kVideoFrameRate / 2;

// What the clip says about itself in its INFO list.
struct ClipInfo {
  std::string created;  // ICRD, "YYYY-MM-DD HH:MM:SS" in local time; left out when empty
  std::string software = "Camera";  // ISFT; left out when empty
};

// A moment as ICRD states it: local time, the year kept within 1970-9999.
std::string clip_date(std::chrono::system_clock::time_point when);

// Why a frame was not kept. The two limits mean the clip can take no more;
// an unusable frame is lost on its own and later ones may still fit.
enum class FrameRefusal : std::uint8_t {
  Unusable,    // empty, not matching its buffer or the clip's size, or not encodable
  FrameLimit,  // the clip already holds 900 frames (30 seconds)
  SizeLimit,   // this frame's JPEG would take the clip past 63 MiB
};

using Clock = std::chrono::steady_clock;

// Owned by the worker thread from a recording's start to its stop.
class VideoWriter {
 public:
  // `start` is when the recording began; frames that carry their arrival time are
  // placed by it, on a timeline that opens at the first kept picture when that picture
  // arrived within 100 ms of the start. Without it (or for frames without a time, such as
  // sample frames) each kept frame takes the next slot.
  explicit VideoWriter(std::optional<Clock::time_point> start = std::nullopt) : start_(start) {}

  // Keeps the frame in its slot, after repeating the previous frame for the slots
  // missed since, or says why it was refused. A frame for the last slot takes it when
  // it lies nearer to the slot's moment than the picture there, and the next slot
  // otherwise (jitter); a frame for an earlier slot is refused as Unusable (a camera
  // faster than 30). A refused frame leaves the writer as it was, except that reaching
  // the 900th slot fills the clip up to it.
  std::expected<void, FrameRefusal> add_frame(const Frame& frame);

  // A stop at `end`: the last frame is repeated up to that moment, so that the clip
  // lasts as long as the recording did (at most 900 slots), and the last slot
  // stores its picture again, since players end a clip at its last stored picture.
  // Only for clips of camera frames, which carry their time.
  void finish(Clock::time_point end);

  // Places the chunk's samples on the clip's timeline by their capture time. The first
  // chunk decides the clip's channel count (1 or 2; more become 2) and later ones are
  // mixed to it. A gap of more than 10 ms is filled with silence, sound before the start
  // or over sound already kept is dropped, and nothing past the 900th slot is kept. Only
  // for a writer with a start.
  void add_sound(const SoundChunk& chunk);
  // Whether the clip has a sound stream: some sound was added.
  bool has_sound() const { return channels_ != 0; }
  std::uint16_t sound_channels() const { return channels_; }
  // Sample frames on the timeline so far (the built clip has 1600 per slot).
  std::size_t sound_frames() const { return channels_ == 0 ? 0 : pcm_.size() / channels_; }

  void set_info(ClipInfo info) { info_ = std::move(info); }

  // Slots x 1000 / frame rate, rounded down: every slot counts 1/30 s.
  std::int64_t duration_ms() const;

  // The whole AVI file; nothing when no frame was kept.
  std::optional<std::vector<std::uint8_t>> build_avi() const;

  // The distinct JPEG images, in order.
  const std::vector<std::vector<std::uint8_t>>& frames() const { return frames_; }
  // The clip's frames as played: one per slot.
  std::size_t slot_count() const { return slots_.size(); }
  // Slots that repeat the frame before them.
  std::size_t repeats() const { return slots_.size() - frames_.size(); }
  // Frames whose camera JPEG went in as it was.
  std::size_t passed_through() const { return passed_through_; }
  // JPEG bytes, and the PCM bytes of the slots so far.
  std::uint64_t total_bytes() const { return total_ + sound_bytes(slots_.size()); }
  // The size of the first kept frame; 0 x 0 until then.
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t frame_rate() const { return frame_rate_; }

 private:
  // Moves the timeline's start to the first kept picture's moment, `offset` from it, when it
  // lies near (and says so); sound kept so far moves with it.
  bool anchor_to_first_picture(std::int64_t offset);
  // Fills slots up to (not including) `slot` with the last frame, as far as they fit.
  void repeat_until(std::size_t slot);
  // The PCM bytes a clip of `slots` slots holds.
  std::uint64_t sound_bytes(std::size_t slots) const;
  // How many slots the clip can hold with the JPEG data it has.
  std::size_t slots_that_fit() const;

  std::optional<Clock::time_point> start_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<std::uint32_t> slots_;  // the frame shown in each slot
  std::size_t passed_through_ = 0;
  bool timed_ = false;  // a kept frame carried its arrival time
  std::uint64_t total_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t frame_rate_ = kVideoFrameRate;
  std::vector<std::int16_t> pcm_;  // interleaved, channels_ a sample frame
  std::uint16_t channels_ = 0;     // none until sound came
  // How far the last slot's own picture lies from the slot's moment; none when the slot
  // repeats an earlier picture (or frames carry no time).
  std::optional<std::int64_t> last_offset_;
  bool last_passed_through_ = false;
  ClipInfo info_;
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
