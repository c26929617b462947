/*
 * Tests run's exit codes and messages. The shot and launch-mode hooks are stubbed to count their
 * calls and to answer or throw as each case says. Other tests cover check_args refusing a value,
 * the no-display hint, and a window size refused before any display is tried. Standard error is
 * captured so every message line can be checked.
 */
#include "runtime/ui/host/run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/ui/host/harness.hpp"
#include "runtime/ui/launch/test_support/config.hpp"

namespace ui {
namespace {

using testing::test_config;

// Counts how often each hook ran, so a case can show that a hook was never reached.
struct HookCalls {
  int shots = 0;
  int modes = 0;
};

// Runs the launcher with hooks that report what they were asked and answer as told.
enum class Throw { Nothing, ShotError, BadAlloc };

// The hooks hold calls by reference, so the counts are read after run returns. shot, mode and
// shot_throws are held by value.
int run_with(std::initializer_list<std::string_view> args, HookCalls& calls, ShotOutcome shot, LaunchModeOutcome mode,
             Throw shot_throws = Throw::Nothing) {
  LaunchConfig config = test_config();
  config.shot_hook = [&, shot, shot_throws](const LaunchArgs&) {
    ++calls.shots;
    if (shot_throws == Throw::ShotError) throw ShotError("cannot write");
    if (shot_throws == Throw::BadAlloc) throw std::bad_alloc();
    return shot;
  };
  config.launch_mode_hook = [&, mode](const LaunchArgs&) {
    ++calls.modes;
    return mode;
  };
  const std::vector<std::string_view> list(args);
  return run(config, list, "test");
}

TEST(Run, ExitCodesFollowTheHooks) {
  struct Case {
    std::initializer_list<std::string_view> args;
    ShotOutcome shot;
    LaunchModeOutcome mode;
    Throw shot_throws;
    int code;
    int shots;
    int modes;
  };
  // An unreadable option and "--shot -" both give 2 before any hook runs. --help and --version
  // give 0 without hooks. A written shot gives 0 and skips the mode hook, and a ShotError or
  // bad_alloc gives 1. NotShotLaunch falls through to the mode hook: handled gives 0, an error
  // gives 1.
  const Case cases[] = {
      {{"--nope"}, ShotOutcome::ShotWritten, LaunchModeOutcome::handled(), Throw::Nothing, 2, 0, 0},
      {{"--shot", "-"}, ShotOutcome::ShotWritten, LaunchModeOutcome::handled(), Throw::Nothing, 2, 0, 0},
      {{"--help"}, ShotOutcome::ShotWritten, LaunchModeOutcome::handled(), Throw::Nothing, 0, 0, 0},
      {{"--version"}, ShotOutcome::ShotWritten, LaunchModeOutcome::handled(), Throw::Nothing, 0, 0, 0},
      {{"--shot", "x.png"}, ShotOutcome::ShotWritten, LaunchModeOutcome::handled(), Throw::Nothing, 0, 1, 0},
      {{"--shot", "x.png"}, ShotOutcome::ShotWritten, LaunchModeOutcome::handled(), Throw::ShotError, 1, 1, 0},
      {{"--shot", "x.png"}, ShotOutcome::ShotWritten, LaunchModeOutcome::handled(), Throw::BadAlloc, 1, 1, 0},
      {{}, ShotOutcome::NotShotLaunch, LaunchModeOutcome::handled(), Throw::Nothing, 0, 1, 1},
      {{}, ShotOutcome::NotShotLaunch, LaunchModeOutcome::error("bad"), Throw::Nothing, 1, 1, 1},
  };
  for (const auto& c : cases) {
    HookCalls calls;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = run_with(c.args, calls, c.shot, c.mode, c.shot_throws);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << err;
    EXPECT_EQ(calls.shots, c.shots);
    EXPECT_EQ(calls.modes, c.modes);
    if (code != 0) {
      // Every message line carries the configured prefix, not the program's name.
      EXPECT_FALSE(err.empty());
      std::istringstream lines(err);
      // The prefix is "tester: " from the configuration, not "test", the program name passed to
      // run.
      for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("tester: ")) << line;
    }
  }
}

// A refusal from check_args returns before the hooks. So the mode hook runs once, and only for the
// accepted value.
TEST(Run, ValuesTheApplicationRefusesAreUsageErrors) {
  LaunchConfig config = test_config();
  int modes = 0;
  config.launch_mode_hook = [&](const LaunchArgs&) {
    ++modes;
    return LaunchModeOutcome::handled();
  };
  config.check_args = [](const LaunchArgs& args) -> std::optional<std::string> {
    if (args.value("--screen") == "bogus") return "option '--screen' expects camera, got 'bogus'";
    return std::nullopt;
  };
  ::testing::internal::CaptureStderr();
  const std::vector<std::string_view> bogus = {"--screen", "bogus"};
  EXPECT_EQ(run(config, bogus, "test"), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tester: option '--screen' expects camera, got 'bogus'\ntester: run 'test --help' to see the options\n");
  const std::vector<std::string_view> good = {"--screen", "camera"};
  EXPECT_EQ(run(config, good, "test"), 0);
  EXPECT_EQ(modes, 1);
}

TEST(Run, WithoutADisplayTheWindowedRunExplainsShots) {
  const char* display = std::getenv("DISPLAY");
  // DISPLAY is copied before unsetenv, which can invalidate the pointer getenv returned.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  HookCalls calls;
  ::testing::internal::CaptureStderr();
  // With both variables unset, run_window takes its no-display path, which returns 1 and suggests
  // --shot.
  const int code = run_with({}, calls, ShotOutcome::NotShotLaunch, LaunchModeOutcome::not_handled());
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("--shot"), std::string::npos) << err;
}

// Each side of 20000x20000 is within 32766, but the area exceeds 67,108,864. The size is checked
// before the display, so the message carries no --shot hint.
TEST(Run, AWindowTooLargeToPaintIsRefusedWithoutTheDisplayHint) {
  HookCalls calls;
  ::testing::internal::CaptureStderr();
  const int code =
      run_with({"--size", "20000x20000"}, calls, ShotOutcome::NotShotLaunch, LaunchModeOutcome::not_handled());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err,
            "tester: cannot open a window: 20000x20000 pixels cannot be drawn: at most 67108864 pixels in all "
            "(for example 8192x8192)\n");
}

}  // namespace
}  // namespace ui
