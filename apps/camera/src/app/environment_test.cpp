/*
 * Tests the launch-variable parsers and `read_environment`. Each parser yields a value only for
 * text it fully accepts, and otherwise yields nothing. The last test sets every CAMERA_ variable
 * through `ScopedEnv` and compares the whole `Environment` that is read.
 */
#include "apps/camera/src/app/environment.hpp"

#include <gtest/gtest.h>

#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

TEST(EnvironmentValues, ParseOrLeaveUnchanged) {
  // "document" is also accepted for the Documents screen, and screen names are case-sensitive, so
  // "Settings" is refused.
  EXPECT_EQ(parse_screen("documents"), CameraScreen::Documents);
  EXPECT_EQ(parse_screen("document"), CameraScreen::Documents);
  EXPECT_EQ(parse_screen("Settings"), std::nullopt);
  EXPECT_EQ(parse_mode("video"), CameraMode::Video);
  EXPECT_EQ(parse_mode("VIDEO"), std::nullopt);

  struct ScrollCase {
    std::string_view text;
    std::optional<double> value;
  };
  // The scroll offset must be a finite number that fills the whole text. A leading '+' and an
  // exponent are accepted, so "+2e2" gives 200; trailing units, empty text, inf and nan are
  // refused.
  for (const auto& c :
       {ScrollCase{"120.5", 120.5}, ScrollCase{"-3", -3.0}, ScrollCase{"+2e2", 200.0}, ScrollCase{"", std::nullopt},
        ScrollCase{"12px", std::nullopt}, ScrollCase{"inf", std::nullopt}, ScrollCase{"nan", std::nullopt}}) {
    // Streaming `c.text` names the input that failed.
    EXPECT_EQ(parse_scroll(c.text), c.value) << c.text;
  }

  struct HoverCase {
    std::string_view text;
    std::optional<ui::Point> point;
  };
  // A hover is exactly two finite numbers separated by one comma, with spaces or tabs around each
  // number allowed. Three parts, a missing part or a non-number are refused.
  for (const auto& c : {HoverCase{"10,20", ui::Point{10, 20}}, HoverCase{" 10.5 ,\t-4 ", ui::Point{10.5, -4}},
                        HoverCase{"1,2,3", std::nullopt}, HoverCase{"10", std::nullopt}, HoverCase{"10,", std::nullopt},
                        HoverCase{"inf,2", std::nullopt}, HoverCase{"a,b", std::nullopt}}) {
    EXPECT_EQ(parse_hover(c.text), c.point) << c.text;
  }
}

TEST(EnvironmentValues, PickCommandIsSplitAtSpaces) {
  EXPECT_EQ(parse_command("/usr/bin/pick"), std::vector<std::string>{"/usr/bin/pick"});
  // The split is only on spaces, with no quoting: "'b c'" becomes two words that keep their
  // quotes. Runs of spaces are dropped, so blank or empty text gives no command.
  EXPECT_EQ(parse_command(" a  'b c' "), (std::vector<std::string>{"a", "'b", "c'"}));
  EXPECT_TRUE(parse_command("   ").empty());
  EXPECT_TRUE(parse_command("").empty());
}

TEST(EnvironmentValues, TheProcessEnvironmentIsReadIntoOneValue) {
  using test_support::ScopedEnv;
  const ScopedEnv screen("CAMERA_SCREEN", "scanner");
  const ScopedEnv mode("CAMERA_MODE", "bogus");
  const ScopedEnv shot_mode("CAMERA_SHOT_MODE", "anything");
  const ScopedEnv scroll("CAMERA_SCROLL", std::nullopt);
  const ScopedEnv hover("CAMERA_SHOT_HOVER", " 3 , 4 ");
  const ScopedEnv scan_first("CAMERA_SCAN_FIRST", "");
  const ScopedEnv crop("CAMERA_CROP", std::nullopt);
  const ScopedEnv timer("CAMERA_SHOT_TIMER_RUNNING", std::nullopt);
  const ScopedEnv forced("CAMERA_SHOT_CAMERA_STATE", "whatever");
  const ScopedEnv now("CAMERA_SHOT_NOW", "-12");
  const ScopedEnv pick("CAMERA_PICK_COMMAND", "  kdialog  --getopenfilename ");
  // The bad CAMERA_MODE becomes nullopt, while shot_mode falls back to Photo. The camera state is
  // kept as raw text, a negative now is accepted, and unset flags read as false.
  const Environment expected{.screen = CameraScreen::Scanner,
                             .mode = std::nullopt,
                             .shot_mode = CameraMode::Photo,
                             .scroll = std::nullopt,
                             .hover = ui::Point{3, 4},
                             .scan_first = true,
                             .crop = false,
                             .timer_running = false,
                             .forced_camera = "whatever",
                             .now = -12,
                             .pick_command = {"kdialog", "--getopenfilename"}};
  EXPECT_EQ(read_environment(), expected);
}

}  // namespace
}  // namespace camera
