#include "runtime/ui/launch/launch.hpp"

#include <gtest/gtest.h>

#include <new>
#include <sstream>

#include "runtime/ui/host/harness.hpp"

namespace ui {
namespace {

LaunchConfig test_config() {
  LaunchConfig config;
  config.application_id = "test.app";
  config.version = "1.2.3";
  config.flag_options = {"--disk"};
  config.value_options = {"--screen", "--mode", "--mode"};
  config.mode_options = {"--emit-photos"};
  config.message_prefix = "tester";
  return config;
}

std::expected<LaunchArgs, std::string> parse(std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> list(args);
  return parse_launch_args(test_config(), list);
}

TEST(ParseLaunchArgs, AcceptsDeclaredOptions) {
  const auto args = parse({"--disk", "--screen", "settings", "--mode=video", "--shot", "/tmp/a.png", "--size",
                           "640x480", "--emit-photos", "out", "--mode", "photo"});
  ASSERT_TRUE(args) << args.error();
  EXPECT_TRUE(args->has("--disk"));
  EXPECT_FALSE(args->has("--crop"));
  EXPECT_EQ(args->value("--screen"), "settings");
  EXPECT_EQ(args->value("--mode"), "photo");  // the last one wins
  EXPECT_EQ(args->value("--emit-photos"), "out");
  EXPECT_EQ(args->shot_path(), std::filesystem::path("/tmp/a.png"));
  EXPECT_EQ(args->window_size(), (Size{640, 480}));
  EXPECT_FALSE(args->value("--disk"));
}

// Plain arguments belong to a mode that takes them, wherever they stand.
TEST(ParseLaunchArgs, PlainArgumentsOnlyWithAModeThatTakesThem) {
  LaunchConfig config = test_config();
  config.mode_options.push_back("--make-pdf");
  config.operand_modes = {"--make-pdf"};
  const std::vector<std::string_view> list = {"--make-pdf", "out.pdf", "a.png", "--screen", "x", "b=c.jpg", "a.png"};
  const auto args = parse_launch_args(config, list);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->value("--make-pdf"), "out.pdf");
  EXPECT_EQ(args->operands(), (std::vector<std::string>{"a.png", "b=c.jpg", "a.png"}));
  EXPECT_EQ(args->value("--screen"), "x");

  const std::vector<std::string_view> other_mode = {"--emit-photos", "dir", "a.png"};
  const auto refused = parse_launch_args(config, other_mode);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unexpected argument 'a.png'");
}

// Options stand before or after the plain arguments; a mode option with no value beside it
// takes the first plain argument. Declared both ways, --recognize is a flag beside --make-pdf.
TEST(ParseLaunchArgs, ModeValuesComeFromThePlainArgumentsWhenNotBesideTheOption) {
  LaunchConfig config = test_config();
  config.flag_options.push_back("--recognize");
  config.value_options.push_back("--language");
  config.mode_options = {"--recognize", "--make-pdf", "--read-codes"};
  config.operand_modes = {"--make-pdf", "--read-codes"};
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::string_view> recognize, make_pdf, read_codes, language;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {{"--recognize", "--language", "spa", "page.png"}, "page.png", {}, {}, "spa", {}},
      {{"page.png", "--recognize"}, "page.png", {}, {}, {}, {}},
      {{"--recognize", "page.png", "--language=deu"}, "page.png", {}, {}, "deu", {}},
      {{"--make-pdf", "--recognize", "out.pdf", "a.png"}, {}, "out.pdf", {}, {}, {"a.png"}},
      {{"--recognize", "a.png", "--make-pdf", "out.pdf", "b.png"}, {}, "out.pdf", {}, {}, {"a.png", "b.png"}},
      {{"a.png", "b.png", "--read-codes"}, {}, {}, "a.png", {}, {"b.png"}},
      {{"--read-codes", "--disk", "a.png"}, {}, {}, "a.png", {}, {}},
      {{"--recognize"}, {}, {}, {}, {}, {}},  // a flag without its image: the application says what is missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto args = parse_launch_args(config, c.args);
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->value("--recognize"), c.recognize);
    EXPECT_EQ(args->value("--make-pdf"), c.make_pdf);
    EXPECT_EQ(args->value("--read-codes"), c.read_codes);
    EXPECT_EQ(args->value("--language"), c.language);
    EXPECT_EQ(args->operands(), c.operands);
  }
  EXPECT_TRUE(parse_launch_args(config, std::vector<std::string_view>{"--make-pdf", "o.pdf", "--recognize"})
                  ->has("--recognize"));
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--read-codes"}, std::vector<std::string_view>{"--make-pdf", "--recognize"}}) {
    const auto refused = parse_launch_args(config, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "option '" + std::string(args.front()) + "' needs a value");
  }
}

TEST(ParseLaunchArgs, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--screen"}, "option '--screen' needs a value"},
      {{"--shot"}, "option '--shot' needs a value"},
      {{"--shot="}, "option '--shot' needs a file path"},
      {{"--shot", "-"}, "option '--shot' needs a file path; '-' (standard output) is not supported"},
      {{"--disk=1"}, "option '--disk' takes no value"},
      {{"--size", "640"}, "option '--size' expects WIDTHxHEIGHT, got '640'"},
      {{"--size", "0x480"}, "option '--size' expects WIDTHxHEIGHT, got '0x480'"},
      {{"--size", "64x-4"}, "option '--size' expects WIDTHxHEIGHT, got '64x-4'"},
  };
  for (const auto& c : cases) {
    const auto args = parse_launch_args(test_config(), c.args);
    ASSERT_FALSE(args) << c.args.front();
    EXPECT_EQ(args.error(), c.error);
  }
}

struct HookCalls {
  int shots = 0;
  int modes = 0;
};

// Runs the launcher with hooks that report what they were asked and answer as told.
enum class Throw { Nothing, ShotError, BadAlloc };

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
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = run_with(c.args, calls, c.shot, c.mode, c.shot_throws);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << err;
    EXPECT_EQ(calls.shots, c.shots);
    EXPECT_EQ(calls.modes, c.modes);
    if (code != 0) {
      // Every message line carries the configured prefix, not the program's name.
      EXPECT_FALSE(err.empty());
      std::istringstream lines(err);
      for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("tester: ")) << line;
    }
  }
}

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
  testing::internal::CaptureStderr();
  const std::vector<std::string_view> bogus = {"--screen", "bogus"};
  EXPECT_EQ(run(config, bogus, "test"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester: option '--screen' expects camera, got 'bogus'\ntester: run 'test --help' to see the options\n");
  const std::vector<std::string_view> good = {"--screen", "camera"};
  EXPECT_EQ(run(config, good, "test"), 0);
  EXPECT_EQ(modes, 1);
}

TEST(Run, WithoutADisplayTheWindowedRunExplainsShots) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  HookCalls calls;
  testing::internal::CaptureStderr();
  const int code = run_with({}, calls, ShotOutcome::NotShotLaunch, LaunchModeOutcome::not_handled());
  const std::string err = testing::internal::GetCapturedStderr();
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.find("--shot"), std::string::npos) << err;
}

TEST(Run, AWindowTooLargeToPaintIsRefusedWithoutTheDisplayHint) {
  HookCalls calls;
  testing::internal::CaptureStderr();
  const int code =
      run_with({"--size", "20000x20000"}, calls, ShotOutcome::NotShotLaunch, LaunchModeOutcome::not_handled());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err,
            "tester: cannot open a window: 20000x20000 pixels cannot be drawn: at most 67108864 pixels in all "
            "(for example 8192x8192)\n");
}

TEST(UsageText, ListsEveryOptionWithItsHelp) {
  LaunchConfig config = test_config();
  config.option_help = {{"--screen", "NAME", "the screen"}, {"--size", "WxH", "how big"}};
  const std::string text = usage_text(config, "prog");
  EXPECT_EQ(text,
            "usage: prog [options]\n"
            "  --shot PATH              render one frame headless into a PNG file and exit\n"
            "  --scale FACTOR           interface scale, 0.5 to 4 (default: the desktop's, GDK_SCALE)\n"
            "  --screen NAME            the screen\n"
            "  --size WxH               how big\n"
            "  --emit-photos VALUE\n"  // declared without help: still listed
            "  --mode VALUE\n"
            "  --disk\n"
            "  --help                   show this help and exit\n"
            "  --version                show the version and exit\n");
}

}  // namespace
}  // namespace ui
