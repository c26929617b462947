#include "apps/camera/src/codes/scan_image.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "apps/camera/src/frame/test_support/camera_jpeg.hpp"
#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

class ScanImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "scan-image-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const char* name, const std::vector<std::uint8_t>& bytes) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::vector<std::uint8_t> png(const Frame& frame) {
    return image::encode_png(frame.pixels, frame.width, frame.height).value();
  }

  fs::path dir_;
};

TEST_F(ScanImageTest, LargePictureIsScaledIntoTheBoxAndStillReads) {
  // A 4000 x 3000 photo with the code a few hundred pixels wide in its middle.
  const Frame photo = qr_sample_frame(3, 4000, 3000, "geo:52.52,13.40").frame;
  const fs::path path = write("photo.png", png(photo));
  const auto loaded = load_scan_image(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->grey.width, 1024u);
  EXPECT_EQ(loaded->grey.height, 768u);
  EXPECT_EQ(loaded->source_width, 4000u);
  EXPECT_TRUE(loaded->scaled());
  const auto hit = decode_still(loaded->grey);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->raw, "geo:52.52,13.40");
  for (const CornerPoint& corner : hit->corners) {
    EXPECT_LE(corner.x, 1024.0f);  // in the scanned image's coordinates
    EXPECT_LE(corner.y, 768.0f);
  }

  const auto full = load_scan_image(path, 0);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->grey.width, 4000u);
  EXPECT_FALSE(full->scaled());
}

TEST_F(ScanImageTest, SmallCodeInALargePhotoIsFoundAtFullSize) {
  // A code about 110 pixels wide in a 4000 x 3000 photo: under 1 pixel a module once scaled.
  Frame photo = Frame::blank(4000, 3000);
  std::fill(photo.pixels.begin(), photo.pixels.end(), std::uint8_t{200});
  const Frame small = qr_sample_frame(0, 280, 280, "tel:+15550100").frame;
  for (std::uint32_t y = 0; y < small.height; ++y) {
    std::copy_n(small.pixels.begin() + std::ptrdiff_t{y} * small.width * 4, small.width * 4,
                photo.pixels.begin() + (std::ptrdiff_t{1500} + y) * 4000 * 4 + 2000 * 4);
  }
  const fs::path path = write("small-code.png", png(photo));
  const auto scaled = load_scan_image(path);
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_FALSE(decode_still(scaled->grey)) << "the scaled picture alone loses it";

  const auto scan = scan_still_file(path);
  ASSERT_TRUE(scan && scan->hit);
  EXPECT_EQ(scan->hit->raw, "tel:+15550100");
  EXPECT_EQ(scan->width, 4000u);  // the corners are in the full picture's pixels
  EXPECT_GT(scan->hit->corners[0].x, 2000.0f);

  // A picture that fits the box is scanned once, at its size.
  const auto plain = scan_still_file(write("plain.png", png(sample_frame(1, 320, 240))));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->hit);
  EXPECT_EQ(plain->width, 320u);
  // A file that cannot be read says why, as reading its codes does.
  const auto missing = scan_still_file(dir_ / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), read_codes_in_file(dir_ / "missing.png").error());
}

TEST_F(ScanImageTest, RefusesFromTheFileAndTheHeaderBeforeDecoding) {
  // The size fields of a PNG's IHDR say 8000 x 5000; the pixels behind them are few.
  auto huge_header = png(sample_frame(0, 16, 16));
  const std::uint8_t size[] = {0, 0, 0x1F, 0x40, 0, 0, 0x13, 0x88};
  std::copy(std::begin(size), std::end(size), huge_header.begin() + 16);
  const fs::path huge = write("huge.png", huge_header);

  const fs::path big = dir_ / "big.png";  // sparse: 70 MB that cost nothing to make
  std::ofstream(big).close();
  fs::resize_file(big, 70'000'000);
  const fs::path fifo = dir_ / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    fs::path path;
    const char* says;
  };
  const Case cases[] = {
      {huge, "the image is 8000 x 5000 pixels; at most 33,554,432 are read"},
      {big, "larger than 64 MiB"},
      {fifo, "not a regular file"},
      {dir_, "not a regular file"},
      {dir_ / "missing.png", "No such file or directory"},
      {write("empty.png", {}), "not a readable image"},
      {write("text.png", {'W', 'I', 'F', 'I', ':'}), "not a readable image"},
  };
  for (const Case& c : cases) {
    const auto refused = load_scan_image(c.path);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_NE(refused.error().find(c.says), std::string::npos) << c.path << ": " << refused.error();
  }
}

// A live frame that came as the camera's JPEG is read from the JPEG's own grey at full size,
// whatever the viewfinder shows of it, and finds what the grey of its whole colour picture
// finds, in every way of reading a round takes (a 1440p frame is read at half size).
TEST(LiveFrameLuma, CameraJpegReadsAsItsColourPictureDoes) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t shown_at;  // the viewfinder's scale, 1/shown_at
  };
  for (const Case c : {Case{640, 480, 4}, Case{640, 480, 1}, Case{2560, 1440, 2}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " shown at 1/" +
                 std::to_string(c.shown_at));
    const Frame picture = qr_sample_frame(1, c.width, c.height, "https://example.com/a").frame;
    const Frame shown = test_frames::camera_jpeg_frame(picture, c.shown_at);
    image::GreyImage from_jpeg;
    live_frame_luma(shown, from_jpeg);
    ASSERT_EQ(from_jpeg.width, c.width);
    ASSERT_EQ(from_jpeg.height, c.height);
    // What the scanner read before: the JPEG decoded to colour at full size, then made grey.
    const image::GreyImage from_colour = frame_to_luma(test_frames::camera_jpeg_frame(picture, 1));
    const auto texts = [](const std::vector<DecodedCode>& codes) {
      std::vector<std::pair<std::string, CodeFormat>> out;
      for (const DecodedCode& code : codes) out.emplace_back(code.text, code.format);
      return out;
    };
    for (std::uint64_t number = 1; number <= kLiveRound; ++number) {
      EXPECT_EQ(texts(decode_frame(from_jpeg, number)), texts(decode_frame(from_colour, number))) << "frame " << number;
    }
    ASSERT_EQ(texts(decode_frame(from_jpeg, 1)).size(), 1u);
  }
  // A frame without the camera's JPEG is made grey from its pixels, as before.
  const Frame raw = sample_frame(2, 32, 24);
  image::GreyImage grey;
  live_frame_luma(raw, grey);
  EXPECT_EQ(grey, frame_to_luma(raw));
}

TEST(FitLuma, AveragesDownIntoTheBoxKeepingTheAspect) {
  struct Case {
    std::uint32_t w, h, box, want_w, want_h;
  };
  const Case cases[] = {
      {4000, 3000, 1024, 1024, 768}, {3000, 4000, 1024, 768, 1024}, {800, 600, 1024, 800, 600},
      {1, 5000, 1024, 1, 1024},      {5000, 1, 1024, 1024, 1},      {2048, 2048, 1024, 1024, 1024},
  };
  for (const Case& c : cases) {
    const image::GreyImage flat{std::vector<std::uint8_t>(std::size_t{c.w} * c.h, 137), c.w, c.h};
    const image::GreyImage fitted = fit_luma(flat, c.box);
    EXPECT_EQ(fitted.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(fitted.height, c.want_h) << c.w << "x" << c.h;
    ASSERT_EQ(fitted.pixels.size(), std::size_t{c.want_w} * c.want_h);
    EXPECT_EQ(std::count(fitted.pixels.begin(), fitted.pixels.end(), 137),
              static_cast<std::ptrdiff_t>(fitted.pixels.size()))
        << "a flat picture stays flat";
  }
  // Two columns, black and white, halve into their mean.
  const image::GreyImage stripes{{0, 255, 0, 255, 0, 255, 0, 255}, 2, 4};
  EXPECT_EQ(fit_luma(stripes, 2).pixels, (std::vector<std::uint8_t>{128, 128}));
}

}  // namespace
}  // namespace camera
