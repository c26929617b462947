/*
 * Exercises file_io against a real folder: whole replacement that keeps permission bits, failed
 * writes that leave the old file, refusal of links, folders and special files, numbered names for
 * new files, and the sweep of old temporaries. Each test gets a fresh folder named after the
 * process id, which is deleted afterwards, and names() lets a test show that no hidden temporary
 * remained. kNew holds 5000 bytes, more than the 1000-byte file size limit that one test imposes.
 */
#include "runtime/image/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // remove_all runs first to clear anything an earlier crashed run left in the same folder.
    root_ = fs::path(::testing::TempDir()) / ("file-io-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Lists hidden entries too, so a leftover ".write-*.tmp" would make the comparison fail.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(root_)) out.insert(entry.path().filename().string());
    return out;
  }

  fs::path root_;
};

const Bytes kNew(5000, 'n');

TEST_F(FileIoTest, ReplacesARegularFileWhole) {
  const fs::path path = root_ / "shot.png";
  std::ofstream(path) << "old";
  // These bits are 0640, not the usual default, so bits that were kept differ from those of a
  // freshly created file.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(image::write_file(path, kNew));
  EXPECT_EQ(read(path), std::string(kNew.begin(), kNew.end()));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(), std::set<std::string>{"shot.png"});  // no temporary left over
}

// The write stops at the file size limit, as on a full disk: the old file must survive and
// nothing else may be left. A forked child keeps the limit away from the test process.
TEST_F(FileIoTest, FailedWriteKeepsTheOldFile) {
  const fs::path path = root_ / "shot.png";
  std::ofstream(path) << "old";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exceeding RLIMIT_FSIZE would kill the child with SIGXFSZ; with the signal ignored, the write
    // fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto written = image::write_file(path, kNew);
    // "File too large" is the strerror text for EFBIG.
    const bool says_why = !written && written.error() == "could not write " + path.string() + ": File too large";
    ::_exit(says_why ? 0 : 1);
  }
  int status = 0;
  // The parent checks only after the child is gone, when write_file has returned and its temporary
  // must already be unlinked.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as expected";
  EXPECT_EQ(read(path), "old");
  EXPECT_EQ(names(), std::set<std::string>{"shot.png"});
}

TEST_F(FileIoTest, RefusesWhatIsNotARegularFile) {
  std::ofstream(root_ / "target") << "kept";
  fs::create_symlink(root_ / "target", root_ / "link");
  // A dangling link must be refused as a link, not treated as a free name.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  fs::create_directory(root_ / "folder");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string_view reason;
  };
  const Case cases[] = {
      {root_ / "link", "symbolic link"},   {root_ / "dangling", "symbolic link"},
      {root_ / "folder", "folder"},        {root_ / "fifo", "not a regular file"},  // opening it would block
      {"/dev/null", "not a regular file"},
  };
  // Snapshot taken to show that the loop adds nothing, not even a temporary.
  const auto before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto written = image::write_file(c.path, kNew);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("could not write " + c.path.string() + ": ")) << written.error();
    EXPECT_NE(written.error().find(c.reason), std::string::npos) << written.error();
  }
  EXPECT_EQ(names(), before);
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));
  EXPECT_TRUE(fs::is_symlink(root_ / "dangling"));
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  EXPECT_TRUE(fs::is_fifo(root_ / "fifo"));
  EXPECT_EQ(read(root_ / "target"), "kept");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(FileIoTest, NewFilesNeverReplaceAndTakeTheNextNumber) {
  // With "_2" a file and "_3" a dangling link, four writes get the plain name, then "_1", then
  // skip to "_4" and "_5".
  const fs::path path = root_ / "IMG_1.jpg";
  std::ofstream(root_ / "IMG_1_2.jpg") << "taken";
  fs::create_symlink(root_ / "nowhere", root_ / "IMG_1_3.jpg");
  std::vector<fs::path> got;
  for (int i = 0; i < 4; ++i) {
    const Bytes bytes(10, static_cast<std::uint8_t>('a' + i));
    auto written = image::write_new_file(path, bytes);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read(*written), std::string(bytes.begin(), bytes.end()));
    got.push_back(written->filename());
  }
  EXPECT_EQ(got, (std::vector<fs::path>{"IMG_1.jpg", "IMG_1_1.jpg", "IMG_1_4.jpg", "IMG_1_5.jpg"}));
  EXPECT_EQ(read(root_ / "IMG_1_2.jpg"), "taken");
  EXPECT_TRUE(fs::is_symlink(root_ / "IMG_1_3.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  // Four written files plus the two prepared entries, and no temporary.
  EXPECT_EQ(names().size(), 6u);
}

TEST_F(FileIoTest, UnwritableFolderLeavesNothing) {
  // Root passes the permission check, so the writes would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
  fs::create_directory(root_ / "locked");
  // Read and search only, so creating the temporary fails with EACCES.
  fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const auto replaced = image::write_file(root_ / "locked" / "a.png", kNew);
  const auto created = image::write_new_file(root_ / "locked" / "b.png", kNew);
  // Restored before any assertion can stop the test, so TearDown can still delete the folder.
  fs::permissions(root_ / "locked", fs::perms::owner_all);
  ASSERT_FALSE(replaced);
  ASSERT_FALSE(created);
  EXPECT_EQ(replaced.error(), "could not write " + (root_ / "locked" / "a.png").string() + ": Permission denied");
  EXPECT_EQ(created.error(), "could not write " + (root_ / "locked" / "b.png").string() + ": Permission denied");
  EXPECT_TRUE(fs::is_empty(root_ / "locked"));
}

// Only the writer's own temporaries go, and only once they are old: a younger one may belong
// to a write under way in another process.
TEST_F(FileIoTest, SweepRemovesOnlyOldTemporaries) {
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  // Only the first two are valid names that are also old; the rest differ by a trailing extension,
  // a non-numeric middle, uppercase hex, a missing dot, an unrelated name, or being young.
  const Case cases[] = {
      {".write-4242-a3f9c1-0.tmp", true, true},       {".write-1-0-17.tmp", true, true},
      {".write-4242-a3f9c1-0.tmp.keep", true, false}, {".write-notes.tmp", true, false},
      {".write-4242-A3F9C1-0.tmp", true, false},      {"write-4242-a3f9c1-0.tmp", true, false},
      {"IMG_20270315_142501_007.jpg", true, false},   {".write-5151-ffee-3.tmp", false, false},
  };
  // 7200 seconds is two hours, older than the one-hour min_age used below.
  const auto two_hours_ago = ::time(nullptr) - 7200;
  for (const Case& c : cases) {
    std::ofstream(root_ / c.name) << "partial";
    if (c.old) {
      const timespec times[2] = {{two_hours_ago, 0}, {two_hours_ago, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / c.name).c_str(), times, 0), 0);
    }
  }
  // A link and a folder under a temporary's name are not files this writer made.
  fs::create_symlink(root_ / "IMG_20270315_142501_007.jpg", root_ / ".write-7-7-7.tmp");
  fs::create_directory(root_ / ".write-8-8-8.tmp");

  EXPECT_EQ(image::remove_stale_temporaries(root_, std::chrono::hours(1)), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(root_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(root_ / ".write-7-7-7.tmp"));
  EXPECT_TRUE(fs::is_directory(root_ / ".write-8-8-8.tmp"));
  // A missing folder yields 0 rather than an exception.
  EXPECT_EQ(image::remove_stale_temporaries(root_ / "missing", std::chrono::hours(1)), 0u);
}

}  // namespace
