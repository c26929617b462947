#include "apps/camera/src/video/video.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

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
  const camera::Frame first = timed_frame(1, start, -20, true);  // on screen when it began
  ASSERT_TRUE(writer.add_frame(first));
  ASSERT_TRUE(writer.add_frame(timed_frame(2, start, 33, true)));
  // Nothing for 5 slots: they show the frame before.
  ASSERT_TRUE(writer.add_frame(timed_frame(3, start, 201, true)));
  // Slot 5 is long gone; a frame one slot early (jitter) takes the next one.
  EXPECT_EQ(writer.add_frame(timed_frame(4, start, 160, true)), std::unexpected(camera::FrameRefusal::Unusable));
  ASSERT_TRUE(writer.add_frame(timed_frame(5, start, 205, false)));
  writer.finish(start + std::chrono::seconds(1));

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

  // The movie list: chunks with their unpadded sizes, a zero pad after an odd one.
  EXPECT_EQ(code_at(f, 212), "LIST");
  const std::uint32_t movi_size = u32_at(f, 216);
  EXPECT_EQ(code_at(f, 220), "movi");
  const std::size_t movi = 220;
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
    const fs::path raw = root_ / "ffmpeg.rgba";
    ASSERT_TRUE(run("ffmpeg -v error -xerror -i " + file + " -f rawvideo -pix_fmt rgba '" + raw.string() + "' 2>&1"));
    const Bytes pixels = read_all(raw);
    ASSERT_EQ(pixels.size(), n * w * h * 4);
    for (std::size_t i = 0; i < n; ++i) {
      auto decoded = image::decode_jpeg(writer.frames()[i]);
      ASSERT_TRUE(decoded);
      double error = 0;
      for (std::size_t p = 0; p < decoded->rgba.size(); ++p) {
        error += std::abs(int{decoded->rgba[p]} - int{pixels[i * w * h * 4 + p]});
      }
      EXPECT_LT(error / static_cast<double>(decoded->rgba.size()), 3.0) << "frame " << i;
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

}  // namespace
