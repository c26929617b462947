/*
 * Tests the EXIF helpers in two layers. Table-driven unit tests check text cleaning, date
 * formatting and clamping, position checks and the JPEG segment splice, byte for byte. File tests
 * save real photos through save_photo and read them back with exiftool. The file tests skip when
 * exiftool cannot be run. Each file test works in a temporary directory named by the process id,
 * which SetUp clears and TearDown removes.
 */
#include "apps/camera/src/library/exif.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/camera/src/library/library.hpp"
#include "runtime/image/image.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds an exact time point from whole seconds plus milliseconds, either of which may be
// negative. For example (-1, 500) is half a second before 1970, a case that exif_date must clamp
// to the epoch.
system_clock::time_point at_seconds(std::int64_t seconds, std::int64_t millis = 0) {
  return system_clock::time_point(duration_cast<system_clock::duration>(std::chrono::seconds(seconds) +
                                                                        milliseconds(millis)));
}

TEST(ExifText, KeepsPrintableAsciiWithinTheLimit) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL, the escape byte and the DEL byte are dropped, but "[31m" is printable and stays. The
  // "é" is two bytes outside ASCII, and both go. In the 129-byte case, the cut to 127 leaves 126
  // x's and a space, and the space is then trimmed. So trimming also happens after the length cut.
  const Case cases[] = {
      {"uvcvideo", "uvcvideo"},
      {"  HD Webcam C270 \n", "HD Webcam C270"},
      {std::string("Cam\0\x1b[31mera\x7f", 14), "Cam[31mera"},
      {"Caméra", "Camra"},
      {std::string(500, 'x'), std::string(127, 'x')},
      {std::string(126, 'x') + "  y", std::string(126, 'x')},
      {"\t\r\n", ""},
  };
  // Printing the input on failure shows which case broke, since the expected output alone often
  // cannot tell.
  for (const Case& c : cases) EXPECT_EQ(exif_text(c.in), c.out) << c.in;
}

TEST(ExifDate, LocalTimeWithOffsetClampedToTheYearsExifCanHold) {
  struct Case {
    system_clock::time_point at;
    std::int32_t offset;
    std::string date_time, zone, sub;
  };
  // An offset of 5400 s moves the local time 1:30 forward, and -8 h moves it back across the
  // morning. Times before 1970 come out as the epoch with subseconds "000", even with 500 ms
  // given. The 20-hour offset is written as +14:00, and the clock time is shifted by the clamped
  // 14 hours, not by 20.
  const Case cases[] = {
      // 2027-03-15 14:25:01.007 UTC
      {at_seconds(1'805'120'701, 7), 0, "2027:03:15 14:25:01", "+00:00", "007"},
      {at_seconds(1'805'120'701, 7), 3600 + 1800, "2027:03:15 15:55:01", "+01:30", "007"},
      {at_seconds(1'805'120'701), -8 * 3600, "2027:03:15 06:25:01", "-08:00", "000"},
      {at_seconds(-1, 500), 0, "1970:01:01 00:00:00", "+00:00", "000"},
      {at_seconds(-86'400 * 400), 3600, "1970:01:01 00:00:00", "+01:00", "000"},
      // The clock ends in 2262; the clamp to 9999 is there for wider clocks.
      {system_clock::time_point::max(), -3600, "2262:04:11 22:47:16", "-01:00", "854"},
      {system_clock::time_point::min(), 0, "1970:01:01 00:00:00", "+00:00", "000"},
      {at_seconds(0), 20 * 3600, "1970:01:01 14:00:00", "+14:00", "000"},
  };
  for (const Case& c : cases) {
    // Each field is compared on its own, so a failure names the part of the date that differs.
    const ExifDate date = exif_date(c.at, c.offset);
    EXPECT_EQ(date.date_time, c.date_time);
    EXPECT_EQ(date.offset, c.zone);
    EXPECT_EQ(date.subseconds, c.sub);
  }
}

TEST(ExifPosition, OutOfRangeOrNotANumberIsDropped) {
  const double nan = std::nan("");
  struct Case {
    double lat, lon;
    bool kept;
  };
  // The limits ±90 and ±180 are inclusive, while anything just past them, NaN or infinity drops
  // the whole position.
  const Case cases[] = {{48.8584, 2.2945, true}, {-90, 180, true},   {90.0001, 0, false},
                        {0, -180.5, false},      {nan, 0, false},    {0, INFINITY, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(valid_position(GeoPosition{c.lat, c.lon, {}, {}, {}}).has_value(), c.kept) << c.lat << "," << c.lon;
  }
  // A NaN altitude and a negative accuracy are removed one by one, while the valid latitude and
  // longitude keep the position alive.
  const auto odd = valid_position(GeoPosition{1, 2, nan, -5, {}});
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->altitude);
  EXPECT_FALSE(odd->accuracy);
}

TEST(ExifJpeg, TheSegmentGoesAfterJfifAndBadJpegsAreRefused) {
  // The smallest TIFF header, little-endian with a zero IFD offset tail. The JPEG is SOI, then an
  // APP0 whose length 4 covers its own two length bytes plus "JF", then EOI.
  const std::vector<std::uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> jfif{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xD9};
  const auto segment = jpeg_exif_segment(jfif, tiff);
  ASSERT_TRUE(segment);
  std::vector<std::uint8_t> tagged;
  // Joining the three spans from around() gives exactly the bytes that save_photo would write to
  // the file.
  for (const auto piece : segment->around(jfif)) tagged.insert(tagged.end(), piece.begin(), piece.end());
  // APP1 is inserted after the 8 bytes of SOI and APP0 and before EOI. Its length 18 counts 2
  // length bytes, 6 for "Exif\0\0" and the 10 TIFF bytes.
  const std::vector<std::uint8_t> expected{0xFF, 0xD8, 0xFF, 0xE0, 0, 4,   'J', 'F', 0xFF, 0xE1, 0, 18, 'E',
                                           'x',  'i',  'f',  0,    0, 'I', 'I', 42,  0,    8,    0, 0,  0,
                                           0,    0,    0xFF, 0xD9};
  EXPECT_EQ(tagged, expected);
  // Data that does not begin with the SOI marker is refused.
  EXPECT_FALSE(jpeg_exif_segment(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}, tiff));
  // An APP0 declaring 0xFFFF bytes runs past the end of the data, so no insertion point can be
  // found.
  EXPECT_FALSE(jpeg_exif_segment(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0}, tiff));
  // A 70000-byte block cannot fit, because a segment length is a 16-bit field.
  EXPECT_FALSE(jpeg_exif_segment(jfif, std::vector<std::uint8_t>(70'000)));
}

// Photos written with metadata, read back by exiftool as a photo manager would.
class ExifFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, so machines without exiftool still pass.
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    // The directory is not created here. save_photo creates it, which also covers that path.
    dir_ = fs::temp_directory_path() / ("exif_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Collects all of the command's standard output. Its exit status is ignored, and a failed popen
  // gives empty text.
  static std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }
  static nlohmann::json tags(const fs::path& file) {
    // Parsing without exceptions turns bad output into a discarded value. Anything other than a
    // non-empty array becomes an empty object, so each lookup falls to its default and the
    // expectation fails instead of throwing. -G1 prefixes every tag with its group, such as
    // "IFD0:".
    const auto parsed = nlohmann::json::parse(run("exiftool -j -G1 '" + file.string() + "'"), nullptr, false);
    return parsed.is_array() && !parsed.empty() ? parsed[0] : nlohmann::json::object();
  }
  // What exiftool's validation says, errors and warnings alike: "OK" when it finds nothing.
  static std::string validation(const fs::path& file) {
    // -s3 prints bare values, so a clean file yields just "OK" and a newline.
    return run("exiftool -validate -warning -error -a -s3 '" + file.string() + "'");
  }

  fs::path dir_;
};

TEST_F(ExifFileTest, JpegAndPngCarryDateCameraSizeAndPlace) {
  Frame frame = sample_frame(3, 64, 48);
  // The offset is +2 h. The capture at 14:25:01 UTC should read 16:25:01 in DateTimeOriginal,
  // while the filename keeps the UTC time.
  PhotoDetails details{at_seconds(1'805'120'701, 7), 2 * 3600, "uvcvideo", "HD Webcam C270", "Camera 1.0",
                       GeoPosition{-33.8568, 151.2153, 58.5, 12, at_seconds(1'805'120'600)}};
  for (const PhotoFormat format : all_values<PhotoFormat>()) {
    auto saved = save_photo(dir_, frame, format, details);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->filename().string(),
              format == PhotoFormat::Jpeg ? "IMG_20270315_142501_007.jpg" : "IMG_20270315_142501_007.png");
    const nlohmann::json t = tags(*saved);
    EXPECT_EQ(t.value("ExifIFD:DateTimeOriginal", ""), "2027:03:15 16:25:01") << t.dump(1);
    EXPECT_EQ(t.value("ExifIFD:CreateDate", ""), "2027:03:15 16:25:01");
    EXPECT_EQ(t.value("ExifIFD:OffsetTimeOriginal", ""), "+02:00");
    EXPECT_EQ(t.value("IFD0:Make", ""), "uvcvideo");
    EXPECT_EQ(t.value("IFD0:Model", ""), "HD Webcam C270");
    EXPECT_EQ(t.value("IFD0:Software", ""), "Camera 1.0");
    EXPECT_EQ(t.value("IFD0:Orientation", ""), "Horizontal (normal)");
    EXPECT_EQ(t.value("ExifIFD:ExifImageWidth", 0), 64);
    EXPECT_EQ(t.value("ExifIFD:ExifImageHeight", 0), 48);
    EXPECT_EQ(t.value("GPS:GPSLatitudeRef", ""), "South");
    // 151.2153° is 151° plus 0.2153 × 60 = 12.918', and 0.918 × 60 = 55.08".
    EXPECT_EQ(t.value("GPS:GPSLongitude", ""), "151 deg 12' 55.08\"");
    EXPECT_EQ(t.value("GPS:GPSDateStamp", ""), "2027:03:15");
    EXPECT_EQ(validation(*saved), "OK\n") << saved->string();
    // The pixels are what they were without metadata.
    std::ifstream in(*saved, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto decoded = format == PhotoFormat::Jpeg ? image::decode_jpeg(bytes) : image::decode_png(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 64u);
    // Only PNG is compared pixel for pixel, because JPEG is lossy. The JPEG check stops at
    // decoding and the width.
    if (format == PhotoFormat::Png) {
      EXPECT_EQ(decoded->pixels, frame.pixels);
    }
  }
}

TEST_F(ExifFileTest, BadDetailsStillGiveValidExif) {
  const Frame frame = sample_frame(1, 32, 32);
  // Control bytes, a newline and a NUL followed by 500 'W's. After cleaning it starts "Camerax"
  // and is cut to 127 bytes.
  const std::string noisy = std::string("Cam\x01\x02\nera\0x", 12) + std::string(500, 'W');
  // Every field is out of range. The earliest time becomes the epoch, 99 h becomes +14:00, the
  // (123, 500) position is dropped, and the empty software string leaves its tag out.
  PhotoDetails details{system_clock::time_point::min(), 99 * 3600, noisy, noisy, "",
                       GeoPosition{123, 500, {}, {}, system_clock::time_point::max()}};
  for (const PhotoFormat format : all_values<PhotoFormat>()) {
    // A subdirectory per format keeps the two photos apart even though they share one stamp.
    auto saved = save_photo(dir_ / document_form(format), frame, format, details);
    ASSERT_TRUE(saved) << saved.error();
    const nlohmann::json t = tags(*saved);
    EXPECT_EQ(t.value("ExifIFD:DateTimeOriginal", ""), "1970:01:01 00:00:00");
    EXPECT_EQ(t.value("ExifIFD:OffsetTimeOriginal", ""), "+14:00");
    EXPECT_EQ(t.value("IFD0:Make", "").size(), 127u);
    EXPECT_FALSE(t.contains("GPS:GPSLatitude"));
    EXPECT_FALSE(t.contains("IFD0:Software"));
    EXPECT_EQ(validation(*saved), "OK\n") << saved->string();
  }
}

}  // namespace
}  // namespace camera
