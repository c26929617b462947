#include "apps/camera/src/video/video.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

#include "apps/camera/src/library/library.hpp"
#include "runtime/dirs/dirs.hpp"
#include "runtime/image/file_io.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

using Bytes = std::vector<std::uint8_t>;
static_assert(std::endian::native == std::endian::little, "PCM is copied into the clip as it lies in memory");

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
constexpr std::uint32_t kWaveFormatSize = 18;  // WAVEFORMATEX with cbSize 0
constexpr std::uint32_t kSoundStrlSize = 4 + (8 + kStrhSize) + (8 + kWaveFormatSize);
constexpr std::uint32_t kHdrlSize = 4 + (8 + kAvihSize) + (8 + kStrlSize);
constexpr std::uint32_t kIndexEntrySize = 16;
constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAvifIsInterleaved = 0x100;
constexpr std::uint32_t kAviifKeyframe = 0x10;
// A sound chunk placed this far from where the sound so far ends is a real gap or overlap;
// closer, it is the jitter of two clocks and the samples simply follow on. The first chunk
// lies where it was captured.
constexpr std::int64_t kSoundSlackFrames = kSoundRate / 100;
// A first picture this near the start opens the clip at its own moment: the slots then fall
// where the camera's frames do, rather than up to half a slot away from them, and sound is
// placed on the same timeline. Further away, the camera was stalled and the start holds.
constexpr std::chrono::nanoseconds kAnchorWindow = std::chrono::milliseconds(100);

// The INFO list's subchunks: the text with its terminating zero, padded to an even size.
struct InfoEntry {
  const char* code;
  const std::string* text;
};

std::uint32_t info_entry_size(const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size() + 1);
  return 8 + size + (size & 1);
}

// The chunk's samples mixed to `channels`: mono is copied to both sides, more channels are
// averaged into mono, or into a stereo pair (even channels left, odd right).
std::vector<std::int16_t> mix_to(const SoundChunk& chunk, std::uint16_t channels) {
  const std::size_t in = chunk.channels;
  if (in == channels) return chunk.samples;
  const std::size_t frames = chunk.samples.size() / in;
  std::vector<std::int16_t> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::int16_t* sample = &chunk.samples[f * in];
    for (std::size_t c = 0; c < channels; ++c) {
      std::int64_t sum = 0;
      std::int64_t count = 0;
      for (std::size_t i = in == 1 ? 0 : c; i < in; i += in == 1 ? 1 : channels) {
        sum += sample[i];
        ++count;
      }
      out[f * channels + c] = static_cast<std::int16_t>(count == 0 ? 0 : sum / count);
    }
  }
  return out;
}

}  // namespace

std::string clip_date(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const std::int64_t seconds = duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  std::tm local{};
  const auto t = static_cast<std::time_t>(seconds);
  if (localtime_r(&t, &local) == nullptr) return {};
  const int year = local.tm_year + 1900;
  if (year < 1970) return "1970-01-01 00:00:00";
  if (year > 9999) return "9999-12-31 23:59:59";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::expected<void, FrameRefusal> VideoWriter::add_frame(const Frame& frame) {
  if (slots_.size() >= kMaxVideoFrames) return std::unexpected(FrameRefusal::FrameLimit);
  const auto unusable = std::unexpected(FrameRefusal::Unusable);
  if (frame.width == 0 || frame.height == 0) return unusable;
  if (!frame.matches_size()) return unusable;
  // A viewfinder's reduced frame stands for the camera's whole picture, which the clip keeps.
  const std::uint32_t width = frame.reduced() ? frame.full_width : frame.width;
  const std::uint32_t height = frame.reduced() ? frame.full_height : frame.height;
  if (!frames_.empty() && (width != width_ || height != height_)) return unusable;

  std::size_t slot = slots_.size();
  bool replace_last = false;
  std::optional<std::int64_t> offset;  // from its slot's moment, in nanoseconds
  if (start_ && frame.arrived) {
    const std::int64_t since = std::chrono::duration_cast<std::chrono::nanoseconds>(*frame.arrived - *start_).count();
    // The nearest slot to the frame's moment; a frame that arrived before the start
    // (the one on screen when it began) opens the clip.
    const auto wanted =
        static_cast<std::size_t>((std::max<std::int64_t>(since, 0) * kVideoFrameRate + 500'000'000) / 1'000'000'000);
    const auto offset_in = [&](std::size_t s) {
      return since - static_cast<std::int64_t>(s) * 1'000'000'000 / kVideoFrameRate;
    };
    if (!frames_.empty()) {
      // Earlier than the last slot: that slot has its frame.
      if (wanted + 1 < slots_.size()) return unusable;
      // The last slot's own moment: this frame takes it when it lies nearer to it than the
      // picture there (a repeat, or the frame on screen at the start); otherwise it is jitter
      // and takes the next slot.
      if (wanted + 1 == slots_.size() &&
          (!last_offset_ || std::llabs(offset_in(wanted)) < std::llabs(*last_offset_))) {
        replace_last = true;
        slot = wanted;
      } else {
        slot = std::max(wanted, slots_.size());
      }
    }
    offset = offset_in(slot);
  }
  if (slot >= kMaxVideoFrames) {
    repeat_until(kMaxVideoFrames);
    return std::unexpected(FrameRefusal::FrameLimit);
  }

  // The camera's JPEG of this picture goes in as it is; anything else is encoded (a mirrored
  // frame's JPEG shows the picture the other way round, so it is decoded whole and turned).
  const bool own_jpeg = frame.jpeg != nullptr && !frame.jpeg->empty() && !frame.mirrored;
  std::vector<std::uint8_t> jpeg;
  if (own_jpeg) {
    jpeg = *frame.jpeg;
  } else {
    std::optional<Frame> whole;
    if (frame.reduced()) {
      auto decoded = decode_full_picture(frame);
      if (!decoded) return unusable;
      whole = std::move(*decoded);
    }
    const Frame& picture = whole ? *whole : frame;
    auto encoded = image::encode_jpeg(picture.pixels, picture.width, picture.height, kVideoJpegQuality);
    if (!encoded) return unusable;
    jpeg = std::move(*encoded);
  }
  // A picture that only the last slot shows makes way for this one.
  const bool drop_last = replace_last && last_offset_ && (slots_.size() < 2 || slots_[slots_.size() - 2] != slots_.back());
  const std::uint64_t freed = drop_last ? frames_.back().size() : 0;
  // The sound of every slot up to this frame's counts too.
  if (total_ - freed + jpeg.size() + sound_bytes(slot + 1) > kMaxVideoBytes) {
    return std::unexpected(FrameRefusal::SizeLimit);
  }
  // The clip takes its size from the first frame it keeps: a first frame that
  // could not be kept must not lock out the ones that can.
  if (frames_.empty()) {
    width_ = width;
    height_ = height;
  }
  if (replace_last) {
    slots_.pop_back();
    if (drop_last) {
      total_ -= freed;
      frames_.pop_back();
      if (last_passed_through_) --passed_through_;
    }
  }
  if (frames_.empty() && offset && anchor_to_first_picture(*offset)) offset = 0;
  repeat_until(slot);
  total_ += jpeg.size();
  frames_.push_back(std::move(jpeg));
  slots_.push_back(static_cast<std::uint32_t>(frames_.size() - 1));
  if (own_jpeg) ++passed_through_;
  if (frame.arrived) timed_ = true;
  last_offset_ = offset;
  last_passed_through_ = own_jpeg;
  return {};
}

bool VideoWriter::anchor_to_first_picture(std::int64_t offset) {
  if (std::llabs(offset) > kAnchorWindow.count()) return false;
  start_ = *start_ + std::chrono::nanoseconds(offset);
  // Sound kept already stays where it was captured on the moved timeline.
  if (channels_ == 0) return true;
  const std::int64_t shift = (offset * kSoundRate + (offset < 0 ? -500'000'000 : 500'000'000)) / 1'000'000'000;
  const auto held = static_cast<std::int64_t>(pcm_.size() / channels_);
  if (shift < 0) {
    pcm_.insert(pcm_.begin(), static_cast<std::size_t>(-shift) * channels_, 0);
  } else {
    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(std::min(shift, held) * channels_));
  }
  return true;
}

void VideoWriter::repeat_until(std::size_t slot) {
  if (frames_.empty()) return;
  const auto last = static_cast<std::uint32_t>(frames_.size() - 1);
  const std::size_t before = slots_.size();
  while (slots_.size() < std::min(slot, slots_that_fit())) slots_.push_back(last);
  // The last slot is now a repeat: any frame for it is nearer than the picture it shows.
  if (slots_.size() != before) last_offset_.reset();
}

std::uint64_t VideoWriter::sound_bytes(std::size_t slots) const {
  return std::uint64_t{slots} * kSoundFramesPerSlot * channels_ * 2;
}

std::size_t VideoWriter::slots_that_fit() const {
  if (channels_ == 0) return kMaxVideoFrames;
  if (total_ >= kMaxVideoBytes) return 0;
  const std::uint64_t per_slot = sound_bytes(1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(kMaxVideoFrames, (kMaxVideoBytes - total_) / per_slot));
}

void VideoWriter::add_sound(const SoundChunk& chunk) {
  if (!start_ || chunk.channels == 0 || chunk.samples.size() < chunk.channels) return;
  if (channels_ == 0) channels_ = std::min<std::uint16_t>(chunk.channels, 2);
  std::vector<std::int16_t> samples = mix_to(chunk, channels_);
  const auto frames = static_cast<std::int64_t>(samples.size() / channels_);
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(chunk.captured - *start_).count();
  // The sample frame the chunk's first sample belongs at, to the nearest.
  const std::int64_t wanted = (since * kSoundRate + (since < 0 ? -500'000'000 : 500'000'000)) / 1'000'000'000;
  const auto held = static_cast<std::int64_t>(pcm_.size() / channels_);
  std::int64_t at = wanted;
  if (held > 0 && std::abs(wanted - held) <= kSoundSlackFrames) at = held;
  // Before the start, or over what is kept already: those samples are dropped.
  const std::int64_t skip = std::clamp<std::int64_t>(std::max(held - at, -at), 0, frames);
  at += skip;
  if (at > held) pcm_.resize(static_cast<std::size_t>(at) * channels_, 0);
  const auto room = static_cast<std::int64_t>(kMaxVideoFrames * kSoundFramesPerSlot) - at;
  const std::int64_t take = std::clamp<std::int64_t>(frames - skip, 0, std::max<std::int64_t>(room, 0));
  pcm_.insert(pcm_.end(), samples.begin() + static_cast<std::ptrdiff_t>(skip * channels_),
              samples.begin() + static_cast<std::ptrdiff_t>((skip + take) * channels_));
}

void VideoWriter::finish(Clock::time_point end) {
  // Painted sample frames carry no time: their clip is as long as their count.
  if (!start_ || !timed_ || end <= *start_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - *start_).count();
  repeat_until(static_cast<std::size_t>((elapsed * kVideoFrameRate + 500'000'000) / 1'000'000'000));
  // Players take a clip's end from its last stored picture, not from the header: trailing
  // repeats alone would be cut off. The last slot stores its picture again when it fits.
  const std::size_t n = slots_.size();
  if (n >= 2 && slots_[n - 1] == slots_[n - 2] && total_ + frames_.back().size() + sound_bytes(n) <= kMaxVideoBytes) {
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
  const bool sound = channels_ != 0;
  const std::uint32_t block_align = 2u * channels_;
  const std::uint32_t sound_rate = kSoundRate * block_align;  // bytes a second
  // One sound chunk per block of slots, cut or padded with silence to the picture's length.
  const std::size_t blocks = sound ? (slots_.size() + kSlotsPerSoundChunk - 1) / kSlotsPerSoundChunk : 0;
  const auto block_bytes = [&](std::size_t block) {
    const std::size_t first = block * kSlotsPerSoundChunk;
    const std::size_t end = std::min(first + kSlotsPerSoundChunk, slots_.size());
    return static_cast<std::uint32_t>((end - first) * kSoundFramesPerSlot * block_align);
  };

  std::uint64_t movi_data = 0;
  std::size_t largest = 0;
  for (const Bytes& jpeg : frames_) {
    movi_data += 8 + jpeg.size() + (jpeg.size() & 1);
    largest = std::max(largest, jpeg.size());
  }
  std::uint32_t largest_sound = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    movi_data += 8 + block_bytes(b);
    largest_sound = std::max(largest_sound, block_bytes(b));
  }
  const auto biggest = static_cast<std::uint32_t>(largest);
  const std::uint32_t sound_frames = sound ? n * static_cast<std::uint32_t>(kSoundFramesPerSlot) : 0;

  const InfoEntry info_entries[] = {{"ICRD", &info_.created}, {"ISFT", &info_.software}};
  std::uint32_t info_size = 4;
  for (const InfoEntry& entry : info_entries) {
    if (!entry.text->empty()) info_size += info_entry_size(*entry.text);
  }
  const std::uint32_t hdrl_size = kHdrlSize + (sound ? 8 + kSoundStrlSize : 0);
  const std::uint64_t movi_size = 4 + movi_data;
  const std::uint64_t idx1_size = std::uint64_t{kIndexEntrySize} * (n + blocks);
  const std::uint64_t riff_size =
      4 + (8 + hdrl_size) + (8 + std::uint64_t{info_size}) + (8 + movi_size) + (8 + idx1_size);
  if (riff_size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::uint64_t rate = std::uint64_t{biggest} * frame_rate_ + (sound ? sound_rate : 0);
  const std::uint32_t max_bytes_per_sec =
      rate > std::numeric_limits<std::uint32_t>::max() ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(rate);

  Bytes out;
  out.reserve(static_cast<std::size_t>(8 + riff_size));
  Riff w(out);
  w.fourcc("RIFF");
  w.u32(static_cast<std::uint32_t>(riff_size));
  w.fourcc("AVI ");

  w.fourcc("LIST");
  w.u32(hdrl_size);
  w.fourcc("hdrl");
  w.fourcc("avih");
  w.u32(kAvihSize);
  w.u32(1'000'000 / frame_rate_);  // microseconds per frame
  w.u32(max_bytes_per_sec);
  w.u32(0);  // padding granularity
  w.u32(sound ? kAvifHasIndex | kAvifIsInterleaved : kAvifHasIndex);
  w.u32(n);                                   // total frames
  w.u32(0);                                   // initial frames
  w.u32(sound ? 2 : 1);                       // streams
  w.u32(std::max(biggest, largest_sound));  // suggested buffer size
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

  if (sound) {
    w.fourcc("LIST");
    w.u32(kSoundStrlSize);
    w.fourcc("strl");
    w.fourcc("strh");
    w.u32(kStrhSize);
    w.fourcc("auds");
    w.u32(0);              // handler: none for PCM
    w.u32(0);              // flags
    w.u16(0);              // priority
    w.u16(0);              // language
    w.u32(0);              // initial frames
    w.u32(block_align);    // scale: one unit is one sample frame ...
    w.u32(sound_rate);     // ... of rate / scale seconds
    w.u32(0);              // start
    w.u32(sound_frames);   // length in sample frames
    w.u32(largest_sound);  // suggested buffer size
    w.u32(0xFFFF'FFFFu);   // quality: driver default
    w.u32(block_align);    // sample size
    for (int i = 0; i < 4; ++i) w.u16(0);  // no frame rectangle
    w.fourcc("strf");
    w.u32(kWaveFormatSize);
    w.u16(1);  // WAVE_FORMAT_PCM
    w.u16(channels_);
    w.u32(kSoundRate);
    w.u32(sound_rate);
    w.u16(static_cast<std::uint16_t>(block_align));
    w.u16(16);  // bits per sample
    w.u16(0);   // no extra format bytes
  }

  w.fourcc("LIST");
  w.u32(info_size);
  w.fourcc("INFO");
  for (const InfoEntry& entry : info_entries) {
    if (entry.text->empty()) continue;
    const auto size = static_cast<std::uint32_t>(entry.text->size() + 1);
    out.insert(out.end(), entry.code, entry.code + 4);
    w.u32(size);
    out.insert(out.end(), entry.text->begin(), entry.text->end());
    out.push_back(0);
    if (size & 1) out.push_back(0);
  }

  // Each block: its sound, then the pictures its slots show first. Offsets count from the
  // "movi" code.
  w.fourcc("LIST");
  w.u32(static_cast<std::uint32_t>(movi_size));
  const std::size_t movi = out.size();
  w.fourcc("movi");
  std::vector<std::uint32_t> frame_offsets(frames_.size());
  std::vector<std::uint32_t> sound_offsets(blocks);
  std::size_t next_frame = 0;
  for (std::size_t first = 0, block = 0; first < slots_.size(); first += kSlotsPerSoundChunk, ++block) {
    if (sound) {
      sound_offsets[block] = static_cast<std::uint32_t>(out.size() - movi);
      const std::uint32_t bytes = block_bytes(block);
      w.fourcc("01wb");
      w.u32(bytes);
      // Samples are stored as they lie in memory, little-endian; silence past what came.
      const std::size_t from = first * kSoundFramesPerSlot * channels_;
      const std::size_t count = bytes / 2;
      const std::size_t have = from < pcm_.size() ? std::min(count, pcm_.size() - from) : 0;
      const auto* pcm = reinterpret_cast<const std::uint8_t*>(pcm_.data() + from);
      out.insert(out.end(), pcm, pcm + have * 2);
      out.resize(out.size() + (count - have) * 2, 0);
    }
    const std::size_t end = std::min(first + kSlotsPerSoundChunk, slots_.size());
    for (; next_frame < frames_.size() && next_frame <= slots_[end - 1]; ++next_frame) {
      const Bytes& jpeg = frames_[next_frame];
      frame_offsets[next_frame] = static_cast<std::uint32_t>(out.size() - movi);
      w.fourcc("00dc");
      w.u32(static_cast<std::uint32_t>(jpeg.size()));
      w.bytes(jpeg);
      // RIFF chunks start on even offsets; the chunk size stays unpadded.
      if (jpeg.size() & 1) out.push_back(0);
    }
  }

  // One video entry per slot; a repeated slot points at its frame's chunk again.
  w.fourcc("idx1");
  w.u32(static_cast<std::uint32_t>(idx1_size));
  for (std::size_t first = 0, block = 0; first < slots_.size(); first += kSlotsPerSoundChunk, ++block) {
    if (sound) {
      w.fourcc("01wb");
      w.u32(kAviifKeyframe);
      w.u32(sound_offsets[block]);
      w.u32(block_bytes(block));
    }
    const std::size_t end = std::min(first + kSlotsPerSoundChunk, slots_.size());
    for (std::size_t slot = first; slot < end; ++slot) {
      const std::uint32_t frame = slots_[slot];
      w.fourcc("00dc");
      w.u32(kAviifKeyframe);
      w.u32(frame_offsets[frame]);
      w.u32(static_cast<std::uint32_t>(frames_[frame].size()));
    }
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
