/*
 * Tests the thumbnail helpers: the size rule against a table of picture shapes, the RGBA resampler
 * on small exact rows and on flat pictures, and decoding real JPEG and PNG encodings into the box.
 * Pictures are built as four flat quadrants, encoded with the runtime image library and checked at
 * each quadrant's centre, so the check holds whatever filter is used. The size limits are tested
 * with JPEGs whose headers are rewritten, and a fixture writes files into a fresh temporary
 * directory for the file, blob-store and external-decoder checks.
 */
#include "apps/camera/src/library/thumbnail.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "apps/camera/src/library/portable.hpp"
#include "runtime/image/image.hpp"
#include "runtime/image/test_support/jpeg.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Four flat quadrants (red, green, blue, grey at half alpha), so that any
// thumbnail, whatever its filter, shows each colour in the matching corner.
constexpr std::uint8_t kQuadrants[4][4] = {
    {220, 30, 30, 255}, {30, 200, 40, 255}, {40, 50, 210, 255}, {128, 128, 128, 128}};

// Each pixel copies one kQuadrants entry: rows with y < h / 2 take entry 0 or 1 and the rest take
// 2 or 3, while x picks the column. For an odd size the middle row or column falls in the lower or
// right quadrants (h = 3: row 0 is top, rows 1 and 2 are bottom).
Bytes quadrants(std::uint32_t w, std::uint32_t h) {
  Bytes p(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* c = kQuadrants[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      std::copy(c, c + 4, p.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + x) * 4));
    }
  }
  return p;
}

// Samples the pixel at a quarter and three quarters of each side, the centre of each quadrant and
// far from the borders where resampling blends colours. Colour may be off by 4 for JPEG loss and
// averaging. Alpha must be exact: the source's value when alpha is kept, else 255, since JPEG
// carries no alpha.
void expect_quadrants(const camera::Frame& thumb, bool alpha) {
  ASSERT_EQ(thumb.pixels.size(), std::size_t{thumb.width} * thumb.height * 4);
  for (int q = 0; q < 4; ++q) {
    const std::uint32_t x = (q % 2 == 0 ? thumb.width / 4 : thumb.width * 3 / 4);
    const std::uint32_t y = (q < 2 ? thumb.height / 4 : thumb.height * 3 / 4);
    const std::uint8_t* p = &thumb.pixels[(std::size_t{y} * thumb.width + x) * 4];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], kQuadrants[q][c], 4) << "quadrant " << q << " channel " << c;
    EXPECT_EQ(p[3], alpha ? kQuadrants[q][3] : 255) << "quadrant " << q;
  }
}

using image::testing::with_jpeg_size;

TEST(Thumbnail, SizeFitsTheBoxKeepingTheShape) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // Worked cases: 4032 x 3024 is limited by height, so the width is 342 * 4032 / 3024 = 456. 3024
  // x 4032 gives 256.5, which rounds to 257. 100 x 100 is enlarged to 342 x 342. For 10000 x 1 the
  // height would be 0.05, and the at-least-1 rule lifts it to 1.
  const Case cases[] = {
      {4032, 3024, 456, 342}, {1920, 1080, 512, 288}, {3024, 4032, 257, 342}, {512, 342, 512, 342},
      {100, 100, 342, 342},   {10000, 1, 512, 1},     {1, 10000, 1, 342},     {0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(camera::thumbnail_size(c.w, c.h, 512, 342), (camera::ThumbnailSize{c.tw, c.th})) << c.w << "x" << c.h;
  }
  // A box side of 0 also gives 0 x 0, even for a valid picture.
  EXPECT_EQ(camera::thumbnail_size(10, 10, 0, 342), (camera::ThumbnailSize{}));
}

TEST(Thumbnail, ResizeAveragesTheAreaAndKeepsFlatPicturesFlat) {
  // 3 -> 2: each output pixel covers one and a half source pixels.
  const Bytes row = {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255};
  // Area average: output pixel 0 covers source [0, 1.5), so (0 + 90 * 0.5) / 1.5 = 30. Pixel 1
  // covers [1.5, 3), so (90 * 0.5 + 180) / 1.5 = 150.
  EXPECT_EQ(camera::resize_rgba(row, 3, 1, 2, 1), (Bytes{30, 30, 30, 255, 150, 150, 150, 255}));
  // Enlarging interpolates between neighbours and repeats the edges.
  const Bytes two = {0, 0, 0, 0, 200, 200, 200, 200};
  // The expected values fit sampling at source positions -0.25, 0.25, 0.75 and 1.25, with
  // positions past an edge clamped to that edge pixel.
  EXPECT_EQ(camera::resize_rgba(two, 2, 1, 4, 1),
            (Bytes{0, 0, 0, 0, 50, 50, 50, 50, 150, 150, 150, 150, 200, 200, 200, 200}));

  // A flat picture must stay exactly flat at every size: reduced, enlarged, 1 x 1 and very
  // stretched. Any weights that do not sum to one, or any rounding drift, would show up here.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {7, 3}, {64, 48}, {101, 77}, {300, 5}};
  Bytes flat(64 * 48 * 4);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 37 + i % 4);
  for (auto [w, h] : sizes) {
    const Bytes out = camera::resize_rgba(flat, 64, 48, w, h);
    ASSERT_EQ(out.size(), std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 4 == 3 ? 255 : 37 + i % 4) << w << "x" << h;
  }
  // 10 bytes do not match 2 * 2 * 4 = 16, so the result is empty.
  EXPECT_TRUE(camera::resize_rgba(Bytes(10), 2, 2, 1, 1).empty());
  EXPECT_TRUE(camera::resize_rgba(flat, 64, 48, 0, 1).empty());
}

// JPEG at 4032 x 3024 is limited by height and gives 456 x 342. PNG at 1920 x 1080 is limited by
// width and gives 512 x 288, and it keeps the grey quadrant's alpha of 128.
TEST(Thumbnail, PhotosShrinkToTheirDocumentedSizes) {
  const Bytes big = quadrants(4032, 3024);
  const Bytes jpeg = image::encode_jpeg(big, 4032, 3024, 90).value();
  auto from_jpeg = camera::thumbnail_from_bytes(jpeg);
  ASSERT_TRUE(from_jpeg);
  EXPECT_EQ(from_jpeg->width, 456u);
  EXPECT_EQ(from_jpeg->height, 342u);
  expect_quadrants(*from_jpeg, false);

  const Bytes hd = quadrants(1920, 1080);
  const Bytes png = image::encode_png(hd, 1920, 1080).value();
  auto from_png = camera::thumbnail_from_bytes(png);
  ASSERT_TRUE(from_png);
  EXPECT_EQ(from_png->width, 512u);
  EXPECT_EQ(from_png->height, 288u);
  expect_quadrants(*from_png, true);
}

TEST(Thumbnail, SizeLimitsComeFromTheHeader) {
  // The JPEGs below claim sizes their data cannot fill; they still decode (as
  // grey), so only the header check can refuse them.
  const Bytes small = image::encode_jpeg(quadrants(64, 48), 64, 48, 80).value();
  struct Case {
    std::uint16_t w, h;
    bool accepted;
  };
  // 8000 x 6000 = 48,000,000 pixels is over the limit, and 4000 x 3000 is under it. 8192 x 4096
  // equals the limit and is accepted, so the limit is inclusive. 8192 x 4097 is 8192 pixels over.
  const Case cases[] = {
      {8000, 6000, false},
      {4000, 3000, true},
      {8192, 4096, true},  // exactly 33,554,432 pixels
      {8192, 4097, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(camera::thumbnail_from_bytes(with_jpeg_size(small, c.w, c.h)).has_value(), c.accepted);
  }

  // A decodable JPEG padded past 64 MiB is still refused, so the byte limit applies before
  // decoding.
  Bytes oversized = small;
  oversized.resize(camera::kMaxThumbnailSourceBytes + 1);
  EXPECT_FALSE(camera::thumbnail_from_bytes(oversized));
  const Bytes png = image::encode_png(quadrants(16, 16), 16, 16).value();
  // Empty input, 100 bytes with no picture signature, a PNG cut to 40 bytes and a JPEG cut to 30
  // bytes.
  const Bytes broken[] = {
      {}, Bytes(100, 0x42), Bytes(png.begin(), png.begin() + 40), Bytes(small.begin(), small.begin() + 30)};
  for (const Bytes& data : broken) EXPECT_FALSE(camera::thumbnail_from_bytes(data)) << data.size();
  EXPECT_FALSE(camera::thumbnail_from_bytes(small, 0, 342));
}

// Each test gets its own directory from mkdtemp, which TearDown removes with everything in it.
// jpeg_ is a 640 x 480 quadrant photo, which fits as 456 x 342.
class ThumbnailSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "thumbnail-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    jpeg_ = image::encode_jpeg(quadrants(640, 480), 640, 480, 90).value();
  }
  void TearDown() override { fs::remove_all(root_); }

  // The ofstream temporary is flushed and closed at the end of the full expression, so the file is
  // complete before the path is returned.
  fs::path write(const std::string& name, const Bytes& bytes) const {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fs::path root_;
  Bytes jpeg_;
};

TEST_F(ThumbnailSourceTest, FromFiles) {
  auto thumb = camera::thumbnail_from_file(write("photo.jpg", jpeg_));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 456u);
  expect_quadrants(*thumb, false);

  // Over 64 MiB is refused from the file's size, before it is read.
  const fs::path large = write("large.jpg", jpeg_);
  // resize_file pads the file with zeros, so only its size exceeds the limit. A missing path and a
  // directory, which is not a regular file, are also refused.
  fs::resize_file(large, camera::kMaxThumbnailSourceBytes + 1);
  EXPECT_FALSE(camera::thumbnail_from_file(large));
  EXPECT_FALSE(camera::thumbnail_from_file(root_ / "missing.jpg"));
  EXPECT_FALSE(camera::thumbnail_from_file(root_));
}

TEST_F(ThumbnailSourceTest, FromVerifiedPortableBytesOnly) {
  auto store = blobs::Store::open(root_ / "blobs");
  ASSERT_TRUE(store) << store.error();
  auto id = camera::register_portable(*store, jpeg_);
  ASSERT_TRUE(id);
  auto thumb = camera::thumbnail_from_media(*store, *id);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 456u);
  EXPECT_EQ(thumb->height, 342u);

  // A hash that is too short, and a full-length hash with no stored blob, both give no thumbnail.
  EXPECT_FALSE(camera::thumbnail_from_media(*store, "media:blake3:1234"));
  EXPECT_FALSE(camera::thumbnail_from_media(*store, "media:blake3:" + std::string(64, 'a')));
  // Stored bytes that no longer match their hash give no picture, even though they decode.
  const std::string hash = id->substr(camera::kPortableMediaPrefix.size());
  // The blob lives at the store's dir / first two characters of the hash / hash. Write permission
  // is added before it is overwritten with a different valid JPEG.
  const fs::path blob = store->dir() / hash.substr(0, 2) / hash;
  const Bytes other = image::encode_jpeg(quadrants(320, 240), 320, 240, 90).value();
  fs::permissions(blob, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(blob, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  EXPECT_FALSE(camera::thumbnail_from_media(*store, *id));
}

// Another decoder must read the thumbnail as we mean it.
TEST_F(ThumbnailSourceTest, ImageMagickReadsTheThumbnail) {
  // Skipped when identify is not on PATH.
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick identify not installed";
  auto thumb = camera::thumbnail_from_bytes(jpeg_);
  ASSERT_TRUE(thumb);
  const fs::path png = write("thumb.png", image::encode_png(thumb->pixels, thumb->width, thumb->height).value());
  // -regard-warnings turns decoder warnings into a failing exit status, and 2>&1 brings any
  // message into the compared text.
  FILE* pipe = ::popen(("identify -regard-warnings -format '%m %w %h' '" + png.string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[256] = {};
  const std::size_t got = std::fread(buf, 1, sizeof buf - 1, pipe);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(std::string(buf, got), "PNG 456 342");
}

}  // namespace
