/*
 * Tests try_os_open and open_in_background against a fake xdg-open. SetUp points PATH at a private
 * directory and disables the session bus, so the portal is skipped and the script alone decides.
 * The script writes its first argument to a file named asked and exits with the chosen status.
 * This checks both the target handed over and how each status is reported back.
 */
#include "runtime/ui/desktop/link.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

namespace ui {
namespace {

namespace fs = std::filesystem;

// Replaces xdg-open with a script that records what it was asked and answers as told.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes running at the same time apart.
    dir_ = fs::path(::testing::TempDir()) / ("fake-opener-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Restored in TearDown so later tests see the original PATH.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // no portal here: the opener decides
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void install_opener(int exit_code) {
    const fs::path script = dir_ / "xdg-open";
    // printf '%s' writes $1 with no newline, so asked() equals the target exactly.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "asked").string() << "'\nexit " << exit_code
                          << "\n";
    // owner_all includes the execute bit that posix_spawnp needs to run the script.
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string asked() const {
    std::ifstream in(dir_ / "asked");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::string saved_path_;
};

TEST_F(FakeOpener, HandsTheTargetToTheDesktopOpener) {
  install_opener(0);
  EXPECT_TRUE(link::try_os_open("settings://privacy/camera"));
  EXPECT_EQ(asked(), "settings://privacy/camera");
}

TEST_F(FakeOpener, SaysWhyNothingCouldOpenIt) {
  install_opener(3);
  auto refused = link::try_os_open("tel:+4912345");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no application is set up to open it"), std::string::npos) << refused.error();

  // With the script gone, PATH holds no xdg-open and the spawn fails with ENOENT.
  fs::remove(dir_ / "xdg-open");
  auto missing = link::try_os_open("https://example.org");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("xdg-open is not installed"), std::string::npos) << missing.error();
}

using BackgroundOpen = FakeOpener;

// The caller gets the answer by polling, once, after a wake; whatever the opener said.
TEST_F(BackgroundOpen, AnswersThroughPollAfterAWake) {
  struct Case {
    int exit_code;
    bool opened;
  };
  // Exit 0 must give a value and exit 3 an error. install_opener rewrites the script on each
  // round.
  for (const Case c : {Case{0, true}, Case{3, false}}) {
    install_opener(c.exit_code);
    std::promise<void> woken;
    std::future<void> answered = woken.get_future();
    // The wake sets the promise, so it must fire exactly once: a second set_value would throw.
    auto pending = link::open_in_background("tel:+4912345", WakeHandle([&woken] { woken.set_value(); }));
    ASSERT_TRUE(pending) << pending.error();
    // A bound for a broken build only: the answer comes within the opener's own timeout.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "exit " << c.exit_code;
    // The wake has fired, so the answer must be in the channel now.
    const auto result = pending->poll();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->has_value(), c.opened) << "exit " << c.exit_code;
    EXPECT_FALSE(pending->poll()) << "the answer is taken once";
    EXPECT_EQ(asked(), "tel:+4912345");
  }
}

}  // namespace
}  // namespace ui
