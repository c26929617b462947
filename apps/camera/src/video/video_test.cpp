#include "apps/camera/src/video/video.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "apps/camera/src/frame/test_support/camera_jpeg.hpp"
#include "runtime/image/image.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A sample scene with per-pixel noise, so that JPEG sizes vary from frame to frame.
camera::Frame noisy_frame(std::uint8_t scene, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  constexpr int amplitude = 8;
  camera::Frame frame = camera::sample_frame(scene, w, h);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    s = s * 1664525u + 1013904223u;
    const int v = frame.pixels[i] + static_cast<int>(s >> 24) % (2 * amplitude + 1) - amplitude;
    frame.pixels[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return frame;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
         std::uint32_t{b.at(at + 3)} << 24;
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::string code_at(const Bytes& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, std::min<std::size_t>(4, b.size() - at));
}

// A camera frame at `ms` after `start`, carrying its own JPEG when `own` is set.
camera::Frame timed_frame(std::uint8_t scene, camera::Clock::time_point start, int ms, bool own) {
  camera::Frame frame = noisy_frame(scene, 64, 48, scene);
  frame.arrived = start + std::chrono::milliseconds(ms);
  if (own) {
    frame.jpeg = std::make_shared<const Bytes>(*image::encode_jpeg(frame.pixels, frame.width, frame.height, 70));
  }
  return frame;
}

// The idx1 entries' chunk offsets, one per played frame.
std::vector<std::uint32_t> index_offsets(const Bytes& avi, std::size_t count) {
  const std::size_t idx1 = avi.size() - 8 - 16 * count;
  EXPECT_EQ(code_at(avi, idx1), "idx1");
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < count; ++i) offsets.push_back(u32_at(avi, idx1 + 8 + 16 * i + 8));
  return offsets;
}

TEST(VideoWriter, KeepsRealTimeByRepeatingMissedSlotsAndStoresCameraJpegAsItIs) {
  const auto start = camera::Clock::now();
  camera::VideoWriter writer(start);
  // On screen when it began: the clip's timeline opens at its moment, 20 ms before.
  const camera::Frame first = timed_frame(1, start, -20, true);
  ASSERT_TRUE(writer.add_frame(first));
  ASSERT_TRUE(writer.add_frame(timed_frame(2, start, 13, true)));
  // Nothing for 5 slots: they show the frame before.
  ASSERT_TRUE(writer.add_frame(timed_frame(3, start, 181, true)));
  // Slot 5 is long gone; a frame one slot early (jitter) takes the next one.
  EXPECT_EQ(writer.add_frame(timed_frame(4, start, 140, true)), std::unexpected(camera::FrameRefusal::Unusable));
  ASSERT_TRUE(writer.add_frame(timed_frame(5, start, 185, false)));
  writer.finish(start + std::chrono::milliseconds(980));

  // The last slot stores the last picture again, so that players hold it to the end.
  EXPECT_EQ(writer.frames().size(), 5u);
  EXPECT_EQ(writer.frames()[4], writer.frames()[3]);
  EXPECT_EQ(writer.slot_count(), 30u);
  EXPECT_EQ(writer.repeats(), 25u);
  EXPECT_EQ(writer.passed_through(), 3u);
  EXPECT_EQ(writer.duration_ms(), 1000);
  EXPECT_EQ(writer.frames()[0], *first.jpeg);  // not decoded, not encoded again

  const auto avi = writer.build_avi();
  ASSERT_TRUE(avi);
  EXPECT_EQ(u32_at(*avi, 48), 30u);  // avih total frames: slots, not images
  const auto offsets = index_offsets(*avi, 30);
  // Slots 0, 1, 6, 7 hold the four images; 2-5 repeat the second, 8-28 the fourth, which
  // 29 stores again.
  std::vector<std::uint32_t> expected(30);
  std::uint32_t at = 4;
  std::vector<std::uint32_t> chunk;
  for (const Bytes& jpeg : writer.frames()) {
    chunk.push_back(at);
    at += 8 + static_cast<std::uint32_t>(jpeg.size() + (jpeg.size() & 1));
  }
  for (std::size_t i = 0; i < 30; ++i) expected[i] = chunk[i < 1 ? 0 : i < 6 ? 1 : i < 7 ? 2 : i < 29 ? 3 : 4];
  EXPECT_EQ(offsets, expected);

  // A frame past 30 seconds fills the clip to its 900 slots and is refused.
  EXPECT_EQ(writer.add_frame(timed_frame(6, start, 40'000, true)), std::unexpected(camera::FrameRefusal::FrameLimit));
  EXPECT_EQ(writer.slot_count(), 900u);
  EXPECT_EQ(writer.duration_ms(), 30'000);
}

// A stalled camera's old picture, on screen at the start, opens the clip only until a frame
// nearer to the start comes: otherwise every later frame would sit one slot late, behind
// the sound.
TEST(VideoWriter, AFrameNearerToTheLastSlotTakesItsPlace) {
  const auto start = camera::Clock::now();
  camera::VideoWriter writer(start);
  ASSERT_TRUE(writer.add_frame(timed_frame(1, start, -150, true)));
  const camera::Frame nearer = timed_frame(2, start, 10, true);
  ASSERT_TRUE(writer.add_frame(nearer));
  ASSERT_TRUE(writer.add_frame(timed_frame(3, start, 40, true)));
  EXPECT_EQ(writer.slot_count(), 2u);
  ASSERT_EQ(writer.frames().size(), 2u);
  EXPECT_EQ(writer.frames()[0], *nearer.jpeg);
  EXPECT_EQ(writer.passed_through(), 2u);
  EXPECT_EQ(writer.total_bytes(), writer.frames()[0].size() + writer.frames()[1].size());
  // The nearer frame opens the clip's timeline (at 10 ms). Farther from slot 1 (at 43 ms)
  // than the picture there: jitter, the next slot.
  ASSERT_TRUE(writer.add_frame(timed_frame(4, start, 50, true)));
  EXPECT_EQ(writer.slot_count(), 3u);
  EXPECT_EQ(writer.frames().size(), 3u);
}

// A camera's frames fall anywhere between two slots' moments when the recording starts. The
// slots follow the first picture's moment, so a flash and the beep captured with it land on
// the same moment of the clip, whatever that phase; sound kept before the first picture
// moves with the timeline.
TEST(VideoWriter, PicturesAndSoundShareTheFirstPicturesTimeline) {
  using std::chrono::microseconds;
  for (const int phase_us : {-30'000, -5'000, 0, 16'000, 20'000, 33'000}) {
    SCOPED_TRACE(phase_us);
    const auto start = camera::Clock::now();
    camera::VideoWriter writer(start);
    const auto frame_at = [&](std::uint8_t scene, int k) {
      camera::Frame frame = timed_frame(scene, start, 0, true);
      frame.arrived = start + microseconds(phase_us + k * 1'000'000 / 30);
      return frame;
    };
    // A chunk captured after the start but before the first picture: 10 ms of it lies
    // before that picture and is dropped.
    if (phase_us >= 10'000) {
      writer.add_sound({std::vector<std::int16_t>(960, 5), 1, start + microseconds(phase_us - 10'000)});
      ASSERT_TRUE(writer.add_frame(frame_at(1, 0)));
      EXPECT_EQ(writer.sound_frames(), 480u);
    } else {
      ASSERT_TRUE(writer.add_frame(frame_at(1, 0)));
    }
    for (int k = 1; k < 30; ++k) ASSERT_TRUE(writer.add_frame(frame_at(1, k)));
    ASSERT_TRUE(writer.add_frame(frame_at(2, 30)));  // the flash
    EXPECT_EQ(writer.slot_count(), 31u);
    writer.add_sound({std::vector<std::int16_t>(480, 9000), 1, start + microseconds(phase_us + 1'000'000)});
    // The beep's first sample sits at the flash's slot's first sample.
    EXPECT_EQ(writer.sound_frames(), 30u * 1600 + 480);
  }
}

// The viewfinder's reduced frames stand for the camera's whole picture: the clip is of the
// JPEG's size whatever the window showed, and a mirrored one is decoded whole and turned.
TEST(VideoWriter, ReducedFramesRecordTheCamerasWholePicture) {
  const auto start = camera::Clock::now();
  camera::VideoWriter writer(start);
  const camera::Frame picture = noisy_frame(1, 128, 96, 7);
  camera::Frame quarter = camera::test_frames::camera_jpeg_frame(picture, 4);
  quarter.arrived = start;
  ASSERT_TRUE(writer.add_frame(quarter));
  // The window grew: a half-size frame of the same camera fits the same clip.
  camera::Frame half = camera::test_frames::camera_jpeg_frame(picture, 2);
  half.arrived = start + std::chrono::milliseconds(33);
  ASSERT_TRUE(writer.add_frame(half));
  camera::Frame mirrored = camera::test_frames::camera_jpeg_frame(picture, 4);
  camera::mirror_frame(mirrored);
  mirrored.arrived = start + std::chrono::milliseconds(66);
  ASSERT_TRUE(writer.add_frame(mirrored));
  // A whole picture of another size does not.
  camera::Frame other = camera::test_frames::camera_jpeg_frame(noisy_frame(1, 64, 48, 7), 1);
  other.arrived = start + std::chrono::milliseconds(99);
  EXPECT_EQ(writer.add_frame(other), std::unexpected(camera::FrameRefusal::Unusable));

  EXPECT_EQ(writer.width(), 128u);
  EXPECT_EQ(writer.height(), 96u);
  ASSERT_EQ(writer.frames().size(), 3u);
  EXPECT_EQ(writer.passed_through(), 2u);
  EXPECT_EQ(writer.frames()[0], *quarter.jpeg);
  const auto turned = image::decode_jpeg(writer.frames()[2]);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 128u);
  EXPECT_EQ(turned->height, 96u);
  // Its left edge is the camera's right edge (within the JPEG round trips' error).
  const auto whole = image::decode_jpeg(*quarter.jpeg).value();
  int worst = 0;
  for (std::uint32_t y = 8; y < 88; y += 8) {
    const std::size_t left = (std::size_t{y} * 128 + 4) * 4;
    const std::size_t right = (std::size_t{y} * 128 + 123) * 4;
    worst = std::max(worst, std::abs(int{turned->pixels[left + 1]} - int{whole.pixels[right + 1]}));
  }
  EXPECT_LE(worst, 24);
}

TEST(VideoWriter, SampleFramesWithoutTimeTakeOneSlotEach) {
  camera::VideoWriter writer(camera::Clock::now());
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(writer.add_frame(camera::sample_frame(i, 32, 16)));
  writer.finish(camera::Clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(writer.slot_count(), 3u);
  EXPECT_EQ(writer.repeats(), 0u);
}

TEST(VideoWriter, KeepsAtMost900FramesAndCountsThirtyPerSecond) {
  camera::VideoWriter writer;
  EXPECT_EQ(writer.duration_ms(), 0);
  EXPECT_FALSE(writer.build_avi());
  const camera::Frame frame = camera::sample_frame(1, 16, 16);
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(writer.add_frame(frame));
  EXPECT_EQ(writer.duration_ms(), 1'500);
  ASSERT_TRUE(writer.add_frame(frame));
  EXPECT_EQ(writer.duration_ms(), 1'533);  // rounded down
  int kept = 46;
  for (int i = 46; i < 901; ++i) kept += writer.add_frame(frame) ? 1 : 0;
  EXPECT_EQ(kept, 900);
  EXPECT_EQ(writer.frames().size(), 900u);
  EXPECT_EQ(writer.duration_ms(), 30'000);
  // A full clip says so, even for a frame it could not have used anyway.
  EXPECT_EQ(writer.add_frame(frame), std::unexpected(camera::FrameRefusal::FrameLimit));
  EXPECT_EQ(writer.add_frame(camera::Frame{}), std::unexpected(camera::FrameRefusal::FrameLimit));
  EXPECT_EQ(writer.total_bytes(), 900 * writer.frames().front().size());
}

TEST(VideoWriter, RefusesFramesThatDoNotFitTheClip) {
  const camera::Frame first = camera::sample_frame(0, 64, 48);
  camera::Frame short_buffer = camera::sample_frame(0, 64, 48);
  short_buffer.pixels.pop_back();
  const camera::Frame cases[] = {
      camera::Frame{{}, 0, 48}, camera::Frame{{}, 64, 0}, short_buffer,
      camera::sample_frame(0, 48, 64),  // same pixel count, other shape
      camera::sample_frame(0, 128, 96),
  };
  camera::VideoWriter writer;
  // A first frame that cannot be kept does not decide the clip's size.
  EXPECT_EQ(writer.add_frame(camera::Frame{Bytes(16), 2, 3}),
            std::unexpected(camera::FrameRefusal::Unusable));
  EXPECT_EQ(writer.width(), 0u);
  ASSERT_TRUE(writer.add_frame(first));
  for (const camera::Frame& frame : cases) {
    SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
    EXPECT_EQ(writer.add_frame(frame), std::unexpected(camera::FrameRefusal::Unusable));
  }
  ASSERT_TRUE(writer.add_frame(first));
  EXPECT_EQ(writer.frames().size(), 2u);
  EXPECT_EQ(writer.width(), 64u);
  EXPECT_EQ(writer.height(), 48u);
  // Every kept frame is a JPEG of the clip's size.
  for (const Bytes& jpeg : writer.frames()) {
    auto info = image::probe(jpeg);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->format, image::Format::Jpeg);
    EXPECT_EQ(info->width, 64u);
    EXPECT_EQ(info->height, 48u);
  }
}

TEST(VideoWriter, StopsAt63MiBOfJpegData) {
  // Random pixels at 4K: several MiB of JPEG a frame, so a few frames reach
  // the limit. Rows are one random row rotated, which is cheap to build.
  constexpr std::uint32_t w = 3840;
  constexpr std::uint32_t h = 2160;
  Bytes row(std::size_t{w} * 4 * 2);
  std::uint32_t s = 7;
  for (auto& b : row) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
  camera::Frame frame{Bytes(std::size_t{w} * h * 4), w, h};
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t shift = (std::size_t{y} * 4 * 131) % (std::size_t{w} * 4);
    std::copy_n(row.begin() + static_cast<std::ptrdiff_t>(shift), std::size_t{w} * 4,
                frame.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w * 4));
  }
  camera::VideoWriter writer;
  std::expected<void, camera::FrameRefusal> added;
  while ((added = writer.add_frame(frame))) {
  }
  EXPECT_EQ(added.error(), camera::FrameRefusal::SizeLimit);
  ASSERT_FALSE(writer.frames().empty());
  const std::uint64_t one = writer.frames().front().size();
  EXPECT_EQ(writer.total_bytes(), one * writer.frames().size());
  EXPECT_LE(writer.total_bytes(), camera::kMaxVideoBytes);
  EXPECT_GT(writer.total_bytes() + one, camera::kMaxVideoBytes);
  EXPECT_LT(writer.frames().size(), camera::kMaxVideoFrames);
}

// Frames whose JPEG sizes are odd and even, in that order.
camera::VideoWriter odd_and_even_clip(std::uint32_t w, std::uint32_t h, std::size_t count) {
  camera::VideoWriter writer;
  bool want_odd = true;
  for (std::uint32_t seed = 1; writer.frames().size() < count && seed < 1000; ++seed) {
    const camera::Frame frame = noisy_frame(static_cast<std::uint8_t>(seed % 6), w, h, seed);
    const auto size = image::encode_jpeg(frame.pixels, w, h, camera::kVideoJpegQuality).value().size();
    if ((size % 2 == 1) != want_odd) continue;
    EXPECT_TRUE(writer.add_frame(frame));
    want_odd = !want_odd;
  }
  EXPECT_EQ(writer.frames().size(), count);
  return writer;
}

TEST(VideoWriter, AviLayoutFieldByField) {
  const camera::VideoWriter writer = odd_and_even_clip(96, 64, 4);
  const auto built = writer.build_avi();
  ASSERT_TRUE(built);
  const Bytes& f = *built;
  const auto& frames = writer.frames();
  std::uint32_t biggest = 0;
  for (const Bytes& jpeg : frames) biggest = std::max(biggest, static_cast<std::uint32_t>(jpeg.size()));

  EXPECT_EQ(code_at(f, 0), "RIFF");
  EXPECT_EQ(u32_at(f, 4), f.size() - 8);
  EXPECT_EQ(code_at(f, 8), "AVI ");
  EXPECT_EQ(code_at(f, 12), "LIST");
  EXPECT_EQ(u32_at(f, 16), 192u);
  EXPECT_EQ(code_at(f, 20), "hdrl");
  EXPECT_EQ(code_at(f, 24), "avih");
  EXPECT_EQ(u32_at(f, 28), 56u);
  const std::uint32_t avih[] = {33'333, biggest * 30, 0, 0x10, 4, 0, 1, biggest, 96, 64, 0, 0, 0, 0};
  for (std::size_t i = 0; i < std::size(avih); ++i) EXPECT_EQ(u32_at(f, 32 + 4 * i), avih[i]) << "avih field " << i;
  EXPECT_EQ(code_at(f, 88), "LIST");
  EXPECT_EQ(u32_at(f, 92), 116u);
  EXPECT_EQ(code_at(f, 96), "strl");
  EXPECT_EQ(code_at(f, 100), "strh");
  EXPECT_EQ(u32_at(f, 104), 56u);
  EXPECT_EQ(code_at(f, 108), "vids");
  EXPECT_EQ(code_at(f, 112), "MJPG");
  EXPECT_EQ(u32_at(f, 116), 0u);
  EXPECT_EQ(u16_at(f, 120), 0u);
  EXPECT_EQ(u16_at(f, 122), 0u);
  const std::uint32_t strh[] = {0, 1, 30, 0, 4, biggest, 0xFFFF'FFFFu, 0};
  for (std::size_t i = 0; i < std::size(strh); ++i) EXPECT_EQ(u32_at(f, 124 + 4 * i), strh[i]) << "strh field " << i;
  EXPECT_EQ(u16_at(f, 156), 0u);
  EXPECT_EQ(u16_at(f, 158), 0u);
  EXPECT_EQ(u16_at(f, 160), 96u);
  EXPECT_EQ(u16_at(f, 162), 64u);
  EXPECT_EQ(code_at(f, 164), "strf");
  EXPECT_EQ(u32_at(f, 168), 40u);
  EXPECT_EQ(u32_at(f, 172), 40u);
  EXPECT_EQ(u32_at(f, 176), 96u);
  EXPECT_EQ(u32_at(f, 180), 64u);
  EXPECT_EQ(u16_at(f, 184), 1u);
  EXPECT_EQ(u16_at(f, 186), 24u);
  EXPECT_EQ(code_at(f, 188), "MJPG");
  const std::uint32_t strf[] = {96 * 64 * 3, 0, 0, 0, 0};
  for (std::size_t i = 0; i < std::size(strf); ++i) EXPECT_EQ(u32_at(f, 192 + 4 * i), strf[i]) << "strf field " << i;

  // The INFO list after the header list: the software's name, zero-terminated and padded.
  EXPECT_EQ(code_at(f, 212), "LIST");
  EXPECT_EQ(u32_at(f, 216), 20u);
  EXPECT_EQ(code_at(f, 220), "INFO");
  EXPECT_EQ(code_at(f, 224), "ISFT");
  EXPECT_EQ(u32_at(f, 228), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[232]), 8), std::string("Camera\0\0", 8));

  // The movie list: chunks with their unpadded sizes, a zero pad after an odd one.
  EXPECT_EQ(code_at(f, 240), "LIST");
  const std::uint32_t movi_size = u32_at(f, 244);
  EXPECT_EQ(code_at(f, 248), "movi");
  const std::size_t movi = 248;
  std::size_t at = movi + 4;
  std::vector<std::uint32_t> offsets;
  for (const Bytes& jpeg : frames) {
    offsets.push_back(static_cast<std::uint32_t>(at - movi));
    EXPECT_EQ(code_at(f, at), "00dc");
    EXPECT_EQ(u32_at(f, at + 4), jpeg.size());
    ASSERT_LE(at + 8 + jpeg.size(), f.size());
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), f.begin() + static_cast<std::ptrdiff_t>(at + 8)));
    at += 8 + jpeg.size();
    if (jpeg.size() % 2 == 1) {
      EXPECT_EQ(f.at(at), 0u);
      ++at;
    }
  }
  EXPECT_EQ(offsets.front(), 4u);
  EXPECT_EQ(movi_size, at - movi);

  // The index points back at every chunk.
  EXPECT_EQ(code_at(f, at), "idx1");
  EXPECT_EQ(u32_at(f, at + 4), 16u * 4);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t entry = at + 8 + 16 * i;
    EXPECT_EQ(code_at(f, entry), "00dc");
    EXPECT_EQ(u32_at(f, entry + 4), 0x10u);
    EXPECT_EQ(u32_at(f, entry + 8), offsets[i]);
    EXPECT_EQ(u32_at(f, entry + 12), frames[i].size());
    EXPECT_EQ(code_at(f, movi + offsets[i]), "00dc");
  }
  EXPECT_EQ(f.size(), at + 8 + 16 * frames.size());
}

// A clip of `slots` slots (one new picture every third slot) with a steady tone of
// `channels` channels from the start to the end.
camera::VideoWriter sound_clip(std::size_t slots, std::uint16_t channels) {
  const auto start = camera::Clock::now();
  camera::VideoWriter writer(start);
  for (std::size_t slot = 0; slot < slots; slot += 3) {
    EXPECT_TRUE(writer.add_frame(timed_frame(static_cast<std::uint8_t>(slot % 6), start,
                                             static_cast<int>(slot * 1000 / 30), true)));
  }
  camera::SoundChunk tone{{}, channels, start};
  const std::size_t frames = slots * camera::kSoundFramesPerSlot;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) tone.samples.push_back(static_cast<std::int16_t>(f % 100 * 100 + c));
  }
  writer.add_sound(tone);
  writer.finish(start + std::chrono::nanoseconds(static_cast<std::int64_t>(slots) * 1'000'000'000 / 30));
  EXPECT_EQ(writer.slot_count(), slots);
  return writer;
}

struct Chunk {
  std::string code;
  std::size_t at = 0;  // of the chunk's code
  std::uint32_t size = 0;
};

// The chunks of a RIFF list's body, from `from` to `end`.
std::vector<Chunk> chunks_in(const Bytes& f, std::size_t from, std::size_t end) {
  std::vector<Chunk> chunks;
  while (from + 8 <= end) {
    chunks.push_back({code_at(f, from), from, u32_at(f, from + 4)});
    from += 8 + chunks.back().size + (chunks.back().size & 1);
  }
  EXPECT_EQ(from, end);
  return chunks;
}

TEST(VideoWriter, AviLayoutWithSound) {
  struct Case {
    std::size_t slots;
    std::uint16_t channels;
  };
  // Blocks of 15 slots: one whole, one cut short, several, mono and stereo.
  for (const Case c : {Case{1, 1}, Case{15, 2}, Case{16, 1}, Case{47, 2}}) {
    SCOPED_TRACE(std::to_string(c.slots) + " slots, " + std::to_string(c.channels) + " channels");
    camera::VideoWriter writer = sound_clip(c.slots, c.channels);
    writer.set_info({"2027-03-15 14:25:01", "Camera 1.2"});
    const auto built = writer.build_avi();
    ASSERT_TRUE(built);
    const Bytes& f = *built;
    const std::uint32_t align = 2u * c.channels;
    const std::size_t blocks = (c.slots + 14) / 15;
    std::uint32_t biggest = 0;
    for (const Bytes& jpeg : writer.frames()) biggest = std::max(biggest, static_cast<std::uint32_t>(jpeg.size()));
    const std::uint32_t largest_sound = static_cast<std::uint32_t>(std::min<std::size_t>(c.slots, 15) * 1600 * align);

    EXPECT_EQ(u32_at(f, 4), f.size() - 8);
    const auto top = chunks_in(f, 12, f.size());
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(code_at(f, top[0].at + 8), "hdrl");
    EXPECT_EQ(top[0].size, 192u + 102u);
    // avih: the rate and buffer count the sound, the flags say interleaved, two streams.
    const std::uint32_t avih[] = {33'333, biggest * 30 + 48'000 * align, 0, 0x110, static_cast<std::uint32_t>(c.slots),
                                  0, 2, std::max(biggest, largest_sound), 64, 48};
    for (std::size_t i = 0; i < std::size(avih); ++i) EXPECT_EQ(u32_at(f, 32 + 4 * i), avih[i]) << "avih field " << i;
    // The video stream's list is as without sound; the sound's follows it.
    const std::size_t strl = 12 + 8 + 4 + 64 + 124;
    EXPECT_EQ(code_at(f, strl), "LIST");
    EXPECT_EQ(u32_at(f, strl + 4), 94u);
    EXPECT_EQ(code_at(f, strl + 8), "strl");
    EXPECT_EQ(code_at(f, strl + 12), "strh");
    EXPECT_EQ(u32_at(f, strl + 16), 56u);
    EXPECT_EQ(code_at(f, strl + 20), "auds");
    const std::uint32_t strh[] = {0, 0, 0, 0, align, 48'000 * align, 0, static_cast<std::uint32_t>(c.slots * 1600),
                                  largest_sound, 0xFFFF'FFFFu, align, 0, 0};
    for (std::size_t i = 0; i < std::size(strh); ++i) {
      EXPECT_EQ(u32_at(f, strl + 24 + 4 * i), strh[i]) << "strh field " << i;
    }
    EXPECT_EQ(code_at(f, strl + 76), "strf");
    EXPECT_EQ(u32_at(f, strl + 80), 18u);
    const std::uint16_t wave[] = {1, c.channels};
    for (std::size_t i = 0; i < std::size(wave); ++i) EXPECT_EQ(u16_at(f, strl + 84 + 2 * i), wave[i]);
    EXPECT_EQ(u32_at(f, strl + 88), 48'000u);
    EXPECT_EQ(u32_at(f, strl + 92), 48'000u * align);
    EXPECT_EQ(u16_at(f, strl + 96), align);
    EXPECT_EQ(u16_at(f, strl + 98), 16u);
    EXPECT_EQ(u16_at(f, strl + 100), 0u);

    const auto info = chunks_in(f, top[1].at + 12, top[1].at + 8 + top[1].size);
    EXPECT_EQ(code_at(f, top[1].at + 8), "INFO");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].code, "ICRD");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[info[0].at + 8]), info[0].size),
              std::string("2027-03-15 14:25:01\0", 20));
    EXPECT_EQ(info[1].code, "ISFT");
    EXPECT_EQ(info[1].size, 11u);

    // movi: each block's sound, then the pictures first shown in its slots.
    const std::size_t movi = top[2].at + 8;
    EXPECT_EQ(code_at(f, movi), "movi");
    const auto body = chunks_in(f, movi + 4, movi + top[2].size);
    std::vector<std::string> order;
    std::string expected_order;
    std::size_t picture = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
      expected_order += "01wb ";
      for (; picture < writer.frames().size() && picture * 3 < std::min(c.slots, (b + 1) * 15); ++picture)
        expected_order += "00dc ";
    }
    // The last slot stores its picture again when it repeats the one before.
    std::string got;
    for (const Chunk& chunk : body) got += chunk.code + " ";
    if (writer.frames().size() > picture) expected_order += "00dc ";
    EXPECT_EQ(got, expected_order);
    // The sound, read back, is the tone from its first sample to the picture's end.
    std::size_t sample = 0;
    for (const Chunk& chunk : body) {
      if (chunk.code != "01wb") continue;
      for (std::size_t i = 0; i < chunk.size / 2; ++i, ++sample) {
        const std::size_t frame = sample / c.channels;
        ASSERT_EQ(static_cast<std::int16_t>(u16_at(f, chunk.at + 8 + 2 * i)),
                  static_cast<std::int16_t>(frame % 100 * 100 + sample % c.channels))
            << "sample " << sample;
      }
    }
    EXPECT_EQ(sample, c.slots * 1600 * c.channels);

    // idx1: per block the sound's entry, then one entry per slot.
    EXPECT_EQ(top[3].code, "idx1");
    ASSERT_EQ(top[3].size, 16u * (c.slots + blocks));
    std::size_t sound_entries = 0;
    std::size_t video_entries = 0;
    for (std::size_t i = 0; i < top[3].size / 16; ++i) {
      const std::size_t entry = top[3].at + 8 + 16 * i;
      const std::string code = code_at(f, entry);
      const bool block_start = video_entries % 15 == 0 && sound_entries == video_entries / 15;
      EXPECT_EQ(code, block_start ? "01wb" : "00dc") << "entry " << i;
      (code == "01wb" ? sound_entries : video_entries) += 1;
      EXPECT_EQ(u32_at(f, entry + 4), 0x10u);
      EXPECT_EQ(code_at(f, movi + u32_at(f, entry + 8)), code);
      EXPECT_EQ(u32_at(f, movi + u32_at(f, entry + 8) + 4), u32_at(f, entry + 12));
    }
    EXPECT_EQ(sound_entries, blocks);
    EXPECT_EQ(video_entries, c.slots);
  }
}

// Where each chunk's sound lands on the timeline: by its capture time, against a clock that
// jitters, with gaps, overlaps and sound from before the start.
TEST(VideoWriter, PlacesSoundByItsCaptureTime) {
  using std::chrono::microseconds;
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::size_t>> chunks;  // capture time in microseconds, sample frames
    std::size_t held;                                 // sample frames on the timeline
    std::size_t first_sound;                          // where the first non-silent sample lies
  };
  const Case cases[] = {
      {"back to back", {{0, 480}, {10'000, 480}}, 960, 0},
      {"a late start is preceded by silence", {{100'000, 480}}, 4800 + 480, 4800},
      {"jitter under 10 ms joins on", {{0, 480}, {19'000, 480}, {21'000, 480}}, 1440, 0},
      {"a gap is filled with silence", {{0, 480}, {50'000, 480}}, 2400 + 480, 0},
      {"an overlap keeps what was there", {{0, 960}, {0, 960}}, 960, 0},
      {"sound from before the start is dropped", {{-50'000, 4800}}, 2400, 0},
      {"past 900 slots nothing is kept", {{29'990'000, 4800}}, 900 * 1600, 1'439'520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = camera::Clock::now();
    camera::VideoWriter writer(start);
    for (const auto& [at, frames] : c.chunks) {
      writer.add_sound({std::vector<std::int16_t>(frames, 1000), 1, start + microseconds(at)});
    }
    EXPECT_EQ(writer.sound_frames(), c.held);
    ASSERT_TRUE(writer.add_frame(timed_frame(1, start, 0, true)));
    writer.finish(start + std::chrono::seconds(30));
    const auto avi = writer.build_avi();
    ASSERT_TRUE(avi);
    // The first sound chunk's samples start 8 bytes after the movi list's first code.
    std::size_t at = 0;
    for (std::size_t i = 12; i + 4 <= avi->size(); ++i) {
      if (code_at(*avi, i) == "01wb") {
        at = i + 8;
        break;
      }
    }
    ASSERT_NE(at, 0u);
    std::size_t first = 0;
    while (first < 900 * 1600 && static_cast<std::int16_t>(u16_at(*avi, at + 2 * first)) == 0) ++first;
    // Chunks are 24000 frames long: the first to be found may be in a later one.
    if (c.first_sound < 24'000) {
      EXPECT_EQ(first, c.first_sound);
    }
  }
}

TEST(VideoWriter, MixesSoundToTheFirstChunksChannels) {
  const auto start = camera::Clock::now();
  struct Case {
    std::uint16_t first_channels;
    std::vector<std::int16_t> later;  // one sample frame
    std::uint16_t later_channels;
    std::vector<std::int16_t> expected;
  };
  const Case cases[] = {
      {1, {100, 300}, 2, {200}},
      {2, {100}, 1, {100, 100}},
      {2, {10, 20, 30, 40, 50, 60, 70, 80}, 8, {40, 50}},
      {8, {10, 20, 30, 40, 50, 60, 70, 80}, 8, {40, 50}},  // more than two channels make a pair
      {1, {-32768, -32768, -32768, -32768}, 4, {-32768}},  // averaging does not overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_channels) + " then " + std::to_string(c.later_channels));
    camera::VideoWriter writer(start);
    const std::vector<std::int16_t> opening(c.first_channels * 480u, 0);
    writer.add_sound({c.first_channels == 8 ? c.later : opening, c.first_channels, start});
    writer.add_sound({c.later, c.later_channels, start + std::chrono::milliseconds(10)});
    EXPECT_EQ(writer.sound_channels(), std::min<std::uint16_t>(c.first_channels, 2));
    ASSERT_TRUE(writer.add_frame(timed_frame(1, start, 0, true)));
    const auto avi = writer.build_avi();
    ASSERT_TRUE(avi);
    std::size_t at = 0;
    for (std::size_t i = 12; i + 4 <= avi->size() && at == 0; ++i) at = code_at(*avi, i) == "01wb" ? i + 8 : 0;
    ASSERT_NE(at, 0u);
    const std::size_t frame = c.first_channels == 8 ? 1 : 480;  // where the later chunk lies
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(static_cast<std::int16_t>(u16_at(*avi, at + 2 * (frame * c.expected.size() + i))), c.expected[i]);
    }
  }
}

TEST(VideoWriter, SoundCountsTowardTheSizeLimit) {
  // Stereo sound takes 6400 bytes a slot. Seven pictures of 9 MB leave room for the sound
  // of 478 slots: a frame whose slot's sound would not fit is refused, and a stop repeats
  // the last picture only as far as the sound fits.
  const auto start = camera::Clock::now();
  camera::VideoWriter writer(start);
  writer.add_sound({std::vector<std::int16_t>(2 * 480, 7), 2, start});
  const auto big = std::make_shared<const Bytes>(9'000'000, 0xAB);
  for (int i = 0; i < 7; ++i) {
    camera::Frame frame = timed_frame(1, start, i * 1000 / 30, false);
    frame.jpeg = big;
    ASSERT_TRUE(writer.add_frame(frame)) << i;
  }
  EXPECT_EQ(writer.total_bytes(), 63'000'000u + 7 * 6400);
  camera::Frame late = timed_frame(2, start, 100 * 1000 / 30, false);
  late.jpeg = std::make_shared<const Bytes>(3'000'000, 0xCD);
  EXPECT_EQ(writer.add_frame(late), std::unexpected(camera::FrameRefusal::SizeLimit));
  writer.finish(start + std::chrono::seconds(30));
  EXPECT_EQ(writer.slot_count(), 478u);
  EXPECT_LE(writer.total_bytes(), camera::kMaxVideoBytes);
  EXPECT_GT(writer.total_bytes() + 6400, camera::kMaxVideoBytes);
}

TEST(ClipDate, LocalTimeWithinTheYearsItCanState) {
  using std::chrono::system_clock;
  const std::string now = camera::clip_date(system_clock::now());
  ASSERT_EQ(now.size(), 19u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(camera::clip_date(system_clock::time_point(std::chrono::seconds(-86'400 * 400))), "1970-01-01 00:00:00");
  // The clock's last moment, in 2262, is stated as it is.
  EXPECT_TRUE(camera::clip_date(system_clock::time_point::max()).starts_with("2262-"));
}

std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

bool have(const std::string& tool) { return run("command -v " + tool + " >/dev/null 2>&1").has_value(); }

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VideoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("camera_video_test_" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(VideoFileTest, WritesTheClipUnderItsNameCreatingTheDirectory) {
  const std::string name = camera::video_file_name();
  // VID_YYYYMMDD_HHMMSS_mmm.avi
  ASSERT_EQ(name.size(), 27u);
  EXPECT_EQ(name.substr(0, 4), "VID_");
  EXPECT_EQ(name.substr(23), ".avi");
  const Bytes avi = {1, 2, 3, 4, 5};
  const fs::path dir = root_ / "a" / "b";
  auto written = camera::write_video(dir, name, avi);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir / name);
  EXPECT_EQ(read_all(*written), avi);
  // The same name again keeps the first clip and numbers the second.
  auto second = camera::write_video(dir, name, Bytes{9});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->filename(), name.substr(0, 23) + "_1.avi");
  EXPECT_EQ(read_all(*second), Bytes{9});
  EXPECT_EQ(read_all(dir / name), avi);

  for (const char* bad : {"", ".", "..", "../VID_x.avi", "sub/VID_x.avi"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(camera::write_video(dir, bad, avi));
  }
  // A directory that cannot be created is an error naming it, and nothing is written.
  std::ofstream(root_ / "file") << "x";
  auto blocked = camera::write_video(root_ / "file" / "sub", name, avi);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find((root_ / "file" / "sub").string()), std::string::npos) << blocked.error();
}

// Other programs must play what we write: FFmpeg and GStreamer demux and decode
// every frame, and see the size and rate the headers state.
TEST_F(VideoFileTest, FfmpegAndGstreamerDecodeEveryFrame) {
  constexpr std::uint32_t w = 160;
  constexpr std::uint32_t h = 96;
  constexpr std::size_t n = 9;
  const camera::VideoWriter writer = odd_and_even_clip(w, h, n);
  const auto avi = writer.build_avi();
  ASSERT_TRUE(avi);
  auto path = camera::write_video(root_, camera::video_file_name(), *avi);
  ASSERT_TRUE(path) << path.error();
  const std::string file = "'" + path->string() + "'";
  bool any = false;

  if (have("ffprobe") && have("ffmpeg")) {
    any = true;
    auto probe =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 " +
            file + " 2>&1");
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, "codec_name=mjpeg\nwidth=160\nheight=96\nr_frame_rate=30/1\nnb_read_frames=9\n");
    // Decoded pictures come back in order and close to what was recorded.
    const fs::path raw = root_ / "ffmpeg.pixels";
    ASSERT_TRUE(run("ffmpeg -v error -xerror -i " + file + " -f rawvideo -pix_fmt rgba '" + raw.string() + "' 2>&1"));
    const Bytes pixels = read_all(raw);
    ASSERT_EQ(pixels.size(), n * w * h * 4);
    for (std::size_t i = 0; i < n; ++i) {
      auto decoded = image::decode_jpeg(writer.frames()[i]);
      ASSERT_TRUE(decoded);
      double error = 0;
      for (std::size_t p = 0; p < decoded->pixels.size(); ++p) {
        error += std::abs(int{decoded->pixels[p]} - int{pixels[i * w * h * 4 + p]});
      }
      EXPECT_LT(error / static_cast<double>(decoded->pixels.size()), 3.0) << "frame " << i;
    }
  }

  if (have("gst-launch-1.0")) {
    any = true;
    const fs::path raw = root_ / "gst.rgb";
    auto out = run("gst-launch-1.0 -v filesrc location=" + file +
                   " ! avidemux ! jpegdec ! videoconvert ! video/x-raw,format=RGB ! filesink location='" +
                   raw.string() + "' 2>&1");
    ASSERT_TRUE(out) << "gst-launch-1.0 failed";
    EXPECT_NE(out->find("width=(int)160, height=(int)96"), std::string::npos) << *out;
    EXPECT_NE(out->find("framerate=(fraction)30/1"), std::string::npos) << *out;
    EXPECT_EQ(fs::file_size(raw), n * w * h * 3);
  }
  if (!any) GTEST_SKIP() << "neither FFmpeg nor GStreamer tools are installed";
}

// A clip with repeated slots plays as long as it was recorded, and a player holds each
// image for its slots.
TEST_F(VideoFileTest, FfmpegPlaysRepeatedSlotsForTheirTime) {
  if (!have("ffprobe") || !have("ffmpeg")) GTEST_SKIP() << "FFmpeg is not installed";
  const auto start = camera::Clock::now();
  camera::VideoWriter writer(start);
  ASSERT_TRUE(writer.add_frame(timed_frame(1, start, 0, true)));
  ASSERT_TRUE(writer.add_frame(timed_frame(2, start, 500, true)));
  writer.finish(start + std::chrono::seconds(2));
  ASSERT_EQ(writer.slot_count(), 60u);
  auto path = camera::write_video(root_, camera::video_file_name(), *writer.build_avi());
  ASSERT_TRUE(path) << path.error();
  const std::string file = "'" + path->string() + "'";
  auto duration = run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file);
  ASSERT_TRUE(duration);
  EXPECT_NEAR(std::stod(*duration), 2.0, 0.04);
  // Decoded at the header's rate: 60 pictures, the first 15 of them the first image.
  auto frames = run("ffmpeg -v error -i " + file + " -vf fps=30 -f framemd5 - 2>&1 | grep -v '^#' | cut -d, -f6");
  ASSERT_TRUE(frames);
  std::vector<std::string> sums;
  for (std::size_t at = 0, end; (end = frames->find('\n', at)) != std::string::npos; at = end + 1) {
    sums.push_back(frames->substr(at, end - at));
  }
  ASSERT_EQ(sums.size(), 60u) << *frames;
  EXPECT_EQ(std::count(sums.begin(), sums.end(), sums.front()), 15);
  EXPECT_EQ(std::count(sums.begin(), sums.end(), sums.back()), 45);
}

// A clip with sound plays picture and sound for the same time in FFmpeg and GStreamer, and
// tools that read metadata find its date.
TEST_F(VideoFileTest, ToolsReadTheSoundAndTheDate) {
  if (!have("ffprobe") || !have("gst-launch-1.0")) GTEST_SKIP() << "FFmpeg or GStreamer tools are not installed";
  camera::VideoWriter writer = sound_clip(61, 2);  // 2.033 s
  writer.set_info({"2027-03-15 14:25:01", "Camera 1.2"});
  auto path = camera::write_video(root_, camera::video_file_name(), *writer.build_avi());
  ASSERT_TRUE(path) << path.error();
  const std::string file = "'" + path->string() + "'";
  // FFmpeg states a PCM stream's length in samples: 61 slots of 1600.
  auto probe = run("ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels,nb_frames "
                   "-show_entries format=duration -show_entries format_tags=date -of default=nw=1 " + file + " 2>&1");
  ASSERT_TRUE(probe);
  EXPECT_EQ(*probe,
            "codec_name=mjpeg\ncodec_type=video\nnb_frames=61\n"
            "codec_name=pcm_s16le\ncodec_type=audio\nsample_rate=48000\nchannels=2\nnb_frames=97600\n"
            "duration=2.033333\nTAG:date=2027-03-15 14:25:01\n");
  // GStreamer demuxes both streams to their ends: every sample and every picture.
  const fs::path pcm = root_ / "gst.pcm";
  const fs::path rgb = root_ / "gst.rgb";
  auto out = run("gst-launch-1.0 -q filesrc location=" + file + " ! avidemux name=d d.audio_0 ! queue ! filesink location='" +
                 pcm.string() + "' d.video_0 ! queue ! jpegdec ! videoconvert ! video/x-raw,format=RGB ! filesink location='" +
                 rgb.string() + "' 2>&1");
  ASSERT_TRUE(out) << "gst-launch-1.0 failed";
  EXPECT_EQ(fs::file_size(pcm), 61u * 1600 * 4);
  EXPECT_EQ(fs::file_size(rgb), 61u * 64 * 48 * 3);  // a picture for every slot
  if (have("exiftool")) {
    auto date = run("exiftool -s3 -DateCreated -Software " + file);
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, "2027:03:15 14:25:01\nCamera 1.2\n");
  }
}

}  // namespace
