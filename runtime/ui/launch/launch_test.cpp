/*
 * Tests the launch-argument parser and the usage text against the shared test configuration.
 * parse() runs parse_launch_args on test_config(), and other tests first copy that config and add
 * flag, value, mode and operand-mode options. The cases check the forms that are accepted: a value
 * beside the option, a value after '=', and a repeated option where the last value wins. They also
 * check how plain arguments go to the modes that take them, the exact error text for refused
 * input, and the exact layout of usage_text.
 */
#include "runtime/ui/launch/launch.hpp"

#include <gtest/gtest.h>

#include "runtime/ui/launch/test_support/config.hpp"

namespace ui {
namespace {

using testing::test_config;

// Copies the literals into a vector of string_views, the same form the other tests pass straight
// to parse_launch_args.
std::expected<LaunchArgs, std::string> parse(std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> list(args);
  return parse_launch_args(test_config(), list);
}

// --mode is given twice, once spaced and once with '=', and only the later "photo" survives.
// --shot and --size are accepted here although test_config does not list them.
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
  // A flag is present without a value, so has() is true while value() is empty.
  EXPECT_FALSE(args->value("--disk"));
}

// Plain arguments belong to a mode that takes them, wherever they stand.
TEST(ParseLaunchArgs, PlainArgumentsOnlyWithAModeThatTakesThem) {
  LaunchConfig config = test_config();
  // Declared both as a mode and as an operand mode, so plain arguments after its value are kept as
  // operands.
  config.mode_options.push_back("--make-pdf");
  config.operand_modes = {"--make-pdf"};
  // Trace: --make-pdf takes "out.pdf" as its value. Then "a.png", "b=c.jpg" and "a.png" become
  // operands in order, with the duplicate kept and no split at '='. "--screen x" in between is
  // still read as an option.
  const std::vector<std::string_view> list = {"--make-pdf", "out.pdf", "a.png", "--screen", "x", "b=c.jpg", "a.png"};
  const auto args = parse_launch_args(config, list);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->value("--make-pdf"), "out.pdf");
  EXPECT_EQ(args->operands(), (std::vector<std::string>{"a.png", "b=c.jpg", "a.png"}));
  EXPECT_EQ(args->value("--screen"), "x");

  // --emit-photos is a mode but not an operand mode, so the extra plain argument is refused.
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
  // --recognize is in flag_options and mode_options, so it reads as a flag when another mode
  // claims the plain arguments.
  config.mode_options = {"--recognize", "--make-pdf", "--read-codes"};
  config.operand_modes = {"--make-pdf", "--read-codes"};
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::string_view> recognize, make_pdf, read_codes, language;
    std::vector<std::string> operands;
  };
  // Traces: in {"page.png", "--recognize"}, --recognize has no value beside it, so it takes
  // "page.png". In {"a.png", "b.png", "--read-codes"}, --read-codes takes "a.png" and "b.png"
  // becomes an operand. With --make-pdf present, --recognize gets no value and "a.png" stays an
  // operand. The flag --disk between --read-codes and "a.png" does not stop it taking "a.png".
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
  // After --make-pdf has its value, a trailing --recognize is still recorded as present.
  EXPECT_TRUE(parse_launch_args(config, std::vector<std::string_view>{"--make-pdf", "o.pdf", "--recognize"})
                  ->has("--recognize"));
  // An operand mode with nothing left to take is refused. In {"--make-pdf", "--recognize"}, the
  // flag does not count as the value, and the error names the first argument.
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--read-codes"}, std::vector<std::string_view>{"--make-pdf", "--recognize"}}) {
    const auto refused = parse_launch_args(config, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "option '" + std::string(args.front()) + "' needs a value");
  }
}

// Covers an unknown option and a stray plain argument with no mode. It also covers a value option
// at the end, an empty '=' path, '-' for standard output, a flag given a value, and --size without
// an 'x', with zero width or with negative height.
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
    // Streams the first argument so a failing case can be told apart.
    ASSERT_FALSE(args) << c.args.front();
    EXPECT_EQ(args.error(), c.error);
  }
}

// Only --screen and --size get help from option_help. --shot, --scale, --help and --version print
// their own help text. In this output, --mode appears once although test_config lists it twice,
// and options without help are still printed as "NAME VALUE". Help text starts at a fixed column.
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
