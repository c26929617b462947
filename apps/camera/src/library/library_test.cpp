/*
 * Tests the library's directory rule, file naming and save_photo on real files. EnvVar sets or
 * unsets an environment variable for a scope and puts the earlier value back when destroyed. Tests
 * use it to drive library_dir() and the time zone. LibraryTest roots each test in a temporary
 * directory named by process id and test name, so tests share no files. Outputs are checked by
 * decoding, probing, comparing bytes and, when installed, ImageMagick.
 */
#include "apps/camera/src/library/library.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "runtime/image/image.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied now, because later setenv calls can change what getenv's pointer
    // shows.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable is removed for the scope.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable twice, in whichever order the copies die.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object. Every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("library_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // A test locks a directory without write permission, and removal needs write permission back.
    // The error_code forms keep cleanup from throwing.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  static std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing directory yields an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
    return out;
  }

  static Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

TEST(LibraryDir, Rule) {
  struct Case {
    std::optional<std::string_view> camera_dir;
    std::optional<fs::path> pictures;
    std::optional<fs::path> home;
    fs::path expected;
  };
  // A given CAMERA_DIR is used verbatim, relative paths included, with no "Camera" added. An empty
  // value counts as unset.
  const Case cases[] = {
      {"/media/card/DCIM", "/p", "/h", "/media/card/DCIM"},  // used as given, no "Camera"
      {"relative/dir", "/p", "/h", "relative/dir"},
      {"", "/p", "/h", "/p/Camera"},
      {std::nullopt, "/p", "/h", "/p/Camera"},
      {std::nullopt, std::nullopt, "/h", "/h/Pictures/Camera"},
      {"", std::nullopt, "/h", "/h/Pictures/Camera"},
      {std::nullopt, std::nullopt, std::nullopt, "./Camera"},
      {"", std::nullopt, std::nullopt, "./Camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(camera::library_dir(c.camera_dir, c.pictures, c.home), c.expected);
  }
}

TEST_F(LibraryTest, LibraryDirFromEnvironment) {
  // HOME points at the test root and the config directory starts empty, so the first lookups find
  // no user-dirs.dirs file.
  EnvVar home("HOME", root_.c_str());
  EnvVar xdg("XDG_CONFIG_HOME", (root_ / "config").c_str());
  {
    EnvVar camera_dir("CAMERA_DIR", "/srv/camera");
    EXPECT_EQ(camera::library_dir(), fs::path("/srv/camera"));
  }
  EnvVar camera_dir("CAMERA_DIR", "");
  EXPECT_EQ(camera::library_dir(), root_ / "Pictures" / "Camera");
  fs::create_directories(root_ / "config");
  // The test expects $HOME in this line to be expanded to the test root.
  std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(camera::library_dir(), root_ / "Bilder" / "Camera");
}

TEST(CaptureFileName, StampFromTime) {
  using namespace std::chrono;
  // The stamp is UTC: run in a zone half an hour off any whole-hour zone, so local time
  // would change both the hours and the minutes. (POSIX form: no time zone files needed.)
  struct RestoreZone {
    // Locals are destroyed in reverse order, so tz puts the old TZ back first. Then this tzset
    // makes the C library load it.
    ~RestoreZone() { ::tzset(); }  // after tz below has put the old TZ back
  } restore;
  EnvVar tz("TZ", "IST-5:30");
  ::tzset();
  std::tm local{};
  const std::time_t epoch = 0;
  // At the epoch this zone's local minute is 30. That proves TZ took effect before the cases rely
  // on it.
  ASSERT_EQ(::localtime_r(&epoch, &local)->tm_min, 30) << "TZ was not applied";
  struct Case {
    nanoseconds since_epoch;
    const char* expected;
  };
  // Negative times clamp to the epoch, and the extra 999999 ns is truncated away.
  // 1709251199.999999999 s is the last millisecond of a leap day, and 9 h 9 min 9 s gives 090909.
  const Case cases[] = {
      {0s, "IMG_19700101_000000_000.jpg"},
      {-1ms, "IMG_19700101_000000_000.jpg"},
      {-86'400s * 400, "IMG_19700101_000000_000.jpg"},
      {1805120701s + 7ms, "IMG_20270315_142501_007.jpg"},
      {1805120701s + 7ms + 999'999ns, "IMG_20270315_142501_007.jpg"},  // truncated, not rounded
      {946684800s + 60ms, "IMG_20000101_000000_060.jpg"},
      {1709251199s + 999'999'999ns, "IMG_20240229_235959_999.jpg"},
      {9s + 9min + 9h, "IMG_19700101_090909_000.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(camera::capture_file_name("IMG_", "jpg", system_clock::time_point(c.since_epoch)), c.expected);
  }
  EXPECT_EQ(camera::capture_file_name("VID_", "avi", system_clock::time_point(0s)), "VID_19700101_000000_000.avi");
}

// prefix, then YYYYMMDD_HHMMSS_mmm, then "." and the extension.
bool has_stamp_shape(std::string_view name, std::string_view prefix, std::string_view extension) {
  // 'd' marks a digit position, and every other position must be an underscore.
  constexpr std::string_view kShape = "dddddddd_dddddd_ddd";
  if (!name.starts_with(prefix) || !name.ends_with(std::string(".") + std::string(extension))) return false;
  // Strips the prefix and the "." plus extension, leaving only the stamp.
  const std::string_view stamp = name.substr(prefix.size(), name.size() - prefix.size() - extension.size() - 1);
  if (stamp.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == 'd' ? !digit : stamp[i] != '_') return false;
  }
  return true;
}

TEST(CaptureFileName, UsesTheClock) {
  const std::string name = camera::capture_file_name("VID_", "avi");
  // "VID_20" holds as long as the system clock is in the years 2000 to 2099.
  EXPECT_TRUE(name.starts_with("VID_20") && has_stamp_shape(name, "VID_", "avi")) << name;
}

TEST_F(LibraryTest, SavesJpegOrPngByFormat) {
  camera::Frame frame = camera::sample_frame(3, 160, 96);
  // PNG keeps alpha exactly; give it some to keep.
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4 * 7) frame.pixels[i] = static_cast<std::uint8_t>(i);

  for (const camera::PhotoFormat format : camera::all_values<camera::PhotoFormat>()) {
    SCOPED_TRACE(camera::document_form(format));
    // The two nested levels check that save_photo creates missing parents.
    const fs::path dir = root_ / camera::document_form(format) / "nested" / "Camera";
    auto saved = camera::save_photo(dir, frame, format);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->parent_path(), dir);
    const bool png = format == camera::PhotoFormat::Png;
    EXPECT_TRUE(has_stamp_shape(saved->filename().string(), "IMG_", png ? "png" : "jpg")) << *saved;
    // Exactly one file is expected, so a temporary or leftover file would fail the test.
    EXPECT_EQ(files_in(dir), std::vector<fs::path>{*saved});

    const Bytes bytes = read(*saved);
    auto decoded = png ? image::decode_png(bytes) : image::decode_jpeg(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, frame.width);
    EXPECT_EQ(decoded->height, frame.height);
    if (png) {
      EXPECT_EQ(decoded->pixels, frame.pixels);
    } else {
      long diff = 0;
      for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        // Alpha bytes are skipped, since JPEG drops them. The mean absolute error per colour byte
        // must stay under 3.
        if (i % 4 != 3) diff += std::abs(int{decoded->pixels[i]} - int{frame.pixels[i]});
      }
      EXPECT_LT(static_cast<double>(diff) / (frame.width * frame.height * 3.0), 3.0);
    }
  }
}

TEST_F(LibraryTest, OnePixelFrame) {
  // A single opaque RGBA pixel, the smallest frame that can be encoded.
  const camera::Frame frame{{10, 200, 30, 255}, 1, 1};
  for (const camera::PhotoFormat format : camera::all_values<camera::PhotoFormat>()) {
    auto saved = camera::save_photo(root_ / camera::document_form(format), frame, format);
    ASSERT_TRUE(saved) << saved.error();
    auto info = image::probe(read(*saved));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->format, format == camera::PhotoFormat::Jpeg ? image::Format::Jpeg : image::Format::Png);
    EXPECT_EQ(info->width, 1u);
    EXPECT_EQ(info->height, 1u);
  }
}

TEST_F(LibraryTest, JpegIgnoresTransparency) {
  const camera::Frame opaque = camera::sample_frame(1, 64, 48);
  camera::Frame clear = opaque;
  // With every alpha byte zeroed, the JPEG must match the opaque one byte for byte.
  for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 0;
  auto a = camera::save_photo(root_ / "opaque", opaque, camera::PhotoFormat::Jpeg);
  auto b = camera::save_photo(root_ / "clear", clear, camera::PhotoFormat::Jpeg);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(read(*a), read(*b));
}

TEST_F(LibraryTest, InvalidFramesWriteNothing) {
  // Zero sizes, buffers one byte short or long, and a 4x4 frame given only 16 of its 64 bytes.
  const camera::Frame cases[] = {
      {},
      {{}, 0, 4},
      {Bytes(16), 0, 4},
      {Bytes(16), 4, 0},
      {Bytes(15), 2, 2},
      {Bytes(17), 2, 2},
      {Bytes(16), 4, 4},
      {Bytes(16), 0x80000000u, 2},  // 2^31 * 2 * 4 wraps to 0 in 32 bits
  };
  for (const camera::Frame& frame : cases) {
    SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " with " +
                 std::to_string(frame.pixels.size()) + " bytes");
    for (const camera::PhotoFormat format : camera::all_values<camera::PhotoFormat>()) {
      auto saved = camera::save_photo(root_ / "Camera", frame, format);
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), "invalid camera frame");
    }
  }
  // Frames are refused before any directory is created.
  EXPECT_FALSE(fs::exists(root_ / "Camera"));
}

TEST_F(LibraryTest, UnusableDirectoryIsAnError) {
  std::ofstream(root_ / "file") << "x";
  const camera::Frame frame = camera::sample_frame(0, 8, 8);
  // One path is itself a file, and the other lies under a file, so neither can become a directory.
  for (const fs::path& dir : {root_ / "file", root_ / "file" / "Camera"}) {
    SCOPED_TRACE(dir);
    auto saved = camera::save_photo(dir, frame, camera::PhotoFormat::Jpeg);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("could not create directory " + dir.string() + ": ", 0), 0u) << saved.error();
  }
  // Only the plain file remains, so nothing was created beside it.
  EXPECT_EQ(files_in(root_).size(), 1u);

  if (::geteuid() != 0) {  // root writes through permission bits
    fs::create_directories(root_ / "locked");
    // Read and search permission without write: the directory exists, but no file can be created
    // in it.
    fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto saved = camera::save_photo(root_ / "locked", frame, camera::PhotoFormat::Png);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("could not write " + (root_ / "locked").string() + "/IMG_", 0), 0u) << saved.error();
    EXPECT_NE(saved.error().find(": Permission denied"), std::string::npos) << saved.error();
  }
}

// A write that stops part-way (here at the file size limit, as it would on a
// full disk) must not leave a cut-off photo behind under the photo's name.
TEST_F(LibraryTest, FailedWriteLeavesNoPartialFile) {
  const camera::Frame frame = camera::sample_frame(2, 200, 150);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // A 1000-byte limit stops both writes part-way. Ignoring SIGXFSZ turns the overrun into a failed
  // write instead of killing the test process.
  small.rlim_cur = 1000;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto jpeg = camera::save_photo(root_, frame, camera::PhotoFormat::Jpeg);
  auto png = camera::save_photo(root_, frame, camera::PhotoFormat::Png);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  for (const auto* saved : {&jpeg, &png}) {
    ASSERT_FALSE(*saved);
    EXPECT_EQ(saved->error().rfind("could not write " + root_.string() + "/IMG_", 0), 0u) << saved->error();
    EXPECT_NE(saved->error().find(": File too large"), std::string::npos) << saved->error();
  }
  // No partial file and no temporary is left behind for either format.
  EXPECT_TRUE(files_in(root_).empty());
}

// The quality is visible only in the bytes: an encode at 90 must match the photo exactly,
// one at 89 must not.
TEST_F(LibraryTest, JpegPhotosAreQuality90) {
  const camera::Frame frame = camera::sample_frame(2, 96, 64);
  auto saved = camera::save_photo(root_, frame, camera::PhotoFormat::Jpeg);
  ASSERT_TRUE(saved) << saved.error();
  const Bytes photo = read(*saved);
  const auto at90 = image::encode_jpeg(frame.pixels, frame.width, frame.height, 90);
  const auto at89 = image::encode_jpeg(frame.pixels, frame.width, frame.height, 89);
  ASSERT_TRUE(at90 && at89);
  EXPECT_EQ(photo, *at90);
  EXPECT_NE(photo, *at89);
}

// Every name the clock will give for the next few seconds is taken already, as by a photo
// saved in the same millisecond: the new photo is numbered and the earlier file kept.
TEST_F(LibraryTest, ATakenNameIsNumberedNotReplaced) {
  using namespace std::chrono;
  const auto start = system_clock::now();
  // Creates an empty file for each millisecond of the next five seconds, 5000 names in all.
  for (milliseconds ms{0}; ms < 5s; ++ms) std::ofstream(root_ / camera::capture_file_name("IMG_", "png", start + ms));
  const std::size_t taken = files_in(root_).size();

  auto saved = camera::save_photo(root_, camera::Frame{{1, 2, 3, 255}, 1, 1}, camera::PhotoFormat::Png);
  ASSERT_TRUE(saved) << saved.error();
  const std::string name = saved->filename().string();
  // 23 is "IMG_" (4) plus the 19-character stamp, so base is the unnumbered name.
  const fs::path base = root_ / (name.substr(0, 23) + ".png");
  // If the save landed outside the five seconds, its name was free and there is nothing to check.
  if (!fs::exists(base)) GTEST_SKIP() << "the save came more than 5 s after the names were taken";
  EXPECT_EQ(name.substr(23), "_1.png");
  // The earlier empty file is untouched.
  EXPECT_EQ(fs::file_size(base), 0u);
  EXPECT_GT(fs::file_size(*saved), 0u);
  EXPECT_EQ(files_in(root_).size(), taken + 1);
}

std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  // A non-zero exit counts as failure, so "command -v" tells whether identify exists.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Our own decoder reading our own files proves little; ImageMagick is an
// independent reader.
TEST_F(LibraryTest, PhotosOpenInImageMagick) {
  if (!run("command -v identify >/dev/null 2>&1")) GTEST_SKIP() << "ImageMagick identify not installed";
  const camera::Frame frame = camera::sample_frame(4, 120, 80);
  for (const camera::PhotoFormat format : camera::all_values<camera::PhotoFormat>()) {
    auto saved = camera::save_photo(root_ / camera::document_form(format), frame, format);
    ASSERT_TRUE(saved) << saved.error();
    // %z is the bit depth. -regard-warnings makes warnings fail the command, and stderr is merged
    // so failures are seen.
    auto out = run("identify -regard-warnings -format '%m %w %h %z' '" + saved->string() + "' 2>&1");
    ASSERT_TRUE(out) << "identify failed on " << *saved;
    EXPECT_EQ(*out, format == camera::PhotoFormat::Jpeg ? "JPEG 120 80 8" : "PNG 120 80 8");
  }
}

}  // namespace
