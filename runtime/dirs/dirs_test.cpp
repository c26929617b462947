/*
 * Tests the directory lookups against a throwaway home tree and environment variables set for each
 * check. Each fixture test gets its own folder under the system temp directory with a fake home
 * and a `.config` inside it. Picture-directory cases write a fresh `user-dirs.dirs` and compare
 * `picture_dir()` with paths resolved against that home. The home, data-home, application-folder
 * and folder-creation checks cover their fallbacks and their refusals.
 */
#include "runtime/dirs/dirs.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/test_support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the life of the object.
using test_support::ScopedEnv;

class DirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent test processes and different tests out of
    // each other's folders; `remove_all` clears whatever an earlier interrupted run left behind.
    root_ = fs::temp_directory_path() / ("dirs_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Creating `home/.config` up front gives the default config location and `home_` a real folder
    // before any test writes to them.
    fs::create_directories(root_ / "home" / ".config");
    home_ = root_ / "home";
  }
  void TearDown() override { fs::remove_all(root_); }

  void write_config(const fs::path& dir, const std::string& text) {
    fs::create_directories(dir);
    // `std::ofstream` truncates by default, so each call replaces the file and each case in a loop
    // sees only its own text.
    std::ofstream(dir / "user-dirs.dirs") << text;
  }

  fs::path root_;
  fs::path home_;
};

TEST_F(DirsTest, PictureDirEntries) {
  struct Case {
    const char* config;
    // Resolved below: "Pictures" becomes `home_ / "Pictures"`, while "/srv/photos" is used as is.
    std::optional<std::string> expected;  // relative to home unless absolute
  };
  // The cases require the trailing slash to be dropped ("/srv/photos/" gives "/srv/photos"),
  // escaped quotes to be unescaped, and comments and spaces around '=' to be allowed. Unquoted or
  // unterminated values, near-miss keys like `XDG_PICTURES_DIRS`, `$HOMEDIR` and relative paths
  // all give none.
  const Case cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "Pictures"},
      {"XDG_PICTURES_DIR=\"/srv/photos\"", "/srv/photos"},
      {"XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos"},
      {"  XDG_PICTURES_DIR = \"$HOME/Bilder\" # trailing\n", "Bilder"},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "My \"Pics\""},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
       "Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"$HOME/New\"\n", "New"},
      // The home directory itself means the entry is disabled; later lines still win.
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"HOME\"\n", std::nullopt},  // relative: not valid
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "Pictures"},
      {"# XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"Pictures\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOMEDIR/Pictures\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=$HOME/Pictures\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/Pictures\n", std::nullopt},
      {"XDG_PICTURES_DIRS=\"$HOME/Pictures\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"", std::nullopt},
  };
  ScopedEnv home("HOME", home_.c_str());
  // With `XDG_CONFIG_HOME` unset, the lookup must fall back to `$HOME/.config`, which is where
  // `write_config` puts each case.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    write_config(home_ / ".config", c.config);
    std::optional<fs::path> expected;
    if (c.expected) expected = fs::path(*c.expected).is_absolute() ? fs::path(*c.expected) : home_ / *c.expected;
    EXPECT_EQ(dirs::picture_dir(), expected);
  }
}

// An absolute `XDG_CONFIG_HOME` wins over the default, and empty or relative values are ignored.
// An absolute one whose file is missing gives none and does not fall back to `~/.config`.
TEST_F(DirsTest, ConfigLocation) {
  ScopedEnv home("HOME", home_.c_str());
  write_config(home_ / ".config", "XDG_PICTURES_DIR=\"$HOME/FromDefault\"\n");
  write_config(root_ / "xdg", "XDG_PICTURES_DIR=\"$HOME/FromXdg\"\n");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "xdg").c_str());
    EXPECT_EQ(dirs::picture_dir(), home_ / "FromXdg");
  }
  for (const char* ignored : {"", "relative/xdg"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(dirs::picture_dir(), home_ / "FromDefault") << '"' << ignored << '"';
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root_ / "missing").c_str());
    EXPECT_EQ(dirs::picture_dir(), std::nullopt);
  }
}

TEST_F(DirsTest, HomeFromEnvironmentOrPasswordDatabase) {
  {
    ScopedEnv home("HOME", "/somewhere/else");
    EXPECT_EQ(dirs::home(), fs::path("/somewhere/else"));
  }
  const passwd* pw = ::getpwuid(::getuid());
  std::optional<fs::path> from_db;
  // Computed the same way the fallback is specified: a missing entry or an empty `pw_dir` means no
  // home at all.
  if (pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') from_db = fs::path(pw->pw_dir);
  // Both an unset and an empty `HOME` must defer to the password database.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", unset);
    EXPECT_EQ(dirs::home(), from_db);
  }
}

// Without a home, `$HOME` entries cannot be expanded and give none, but absolute entries still
// resolve.
TEST(ParseUserDir, RelativeEntryNeedsAHome) {
  EXPECT_EQ(dirs::parse_user_dir("XDG_PICTURES_DIR=\"$HOME/Pictures\"", "XDG_PICTURES_DIR", std::nullopt),
            std::nullopt);
  EXPECT_EQ(dirs::parse_user_dir("XDG_PICTURES_DIR=\"/p\"", "XDG_PICTURES_DIR", std::nullopt), fs::path("/p"));
}

}  // namespace

// Sets the variables directly instead of through `ScopedEnv`, saving `HOME` first and putting it
// back only when it was set before. `XDG_DATA_HOME` ends unset.
TEST(DataHome, AbsoluteXdgValueOrTheHomeFallback) {
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  // The path need not exist: the fallback is built from `HOME` by joining ".local/share", as the
  // expected "/home/tester/.local/share" shows.
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(dirs::data_home(), std::filesystem::path("/srv/data"));
  setenv("XDG_DATA_HOME", "relative/data", 1);  // invalid by the XDG rules
  EXPECT_EQ(dirs::data_home(), std::filesystem::path("/home/tester/.local/share"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(dirs::data_home(), std::filesystem::path("/home/tester/.local/share"));
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(DirsTest, AnApplicationsDataFolderIsOnePlainNameUnderTheDataHome) {
  // An absolute data home inside the test folder keeps the result under `root_`.
  ScopedEnv data("XDG_DATA_HOME", (root_ / "data").string());
  EXPECT_EQ(dirs::app_data_dir("so.example.app"), root_ / "data" / "so.example.app");
  // Empty, ".", "..", a name with a slash and an absolute path are all refused, each with an error
  // naming it as not a folder name.
  for (const char* refused : {"", ".", "..", "a/b", "/abs"}) {
    const auto folder = dirs::app_data_dir(refused);
    ASSERT_FALSE(folder) << refused;
    EXPECT_NE(folder.error().find("is not a folder name"), std::string::npos) << folder.error();
  }
}

namespace {

TEST_F(DirsTest, CreateFoldersMakesWhatIsMissingAndRefusesAFileInTheWay) {
  const fs::path deep = root_ / "a" / "b" / "c";
  ASSERT_TRUE(dirs::create_folders(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(dirs::create_folders(deep));  // there already
  std::ofstream(root_ / "file") << "x";
  // A regular file in the middle of the path makes creation fail; the error is the system's text
  // for ENOTDIR.
  const auto refused = dirs::create_folders(root_ / "file" / "inside");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory");
}

}  // namespace
