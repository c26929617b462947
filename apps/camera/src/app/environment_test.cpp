#include "apps/camera/src/app/environment.hpp"

#include <gtest/gtest.h>

namespace camera {
namespace {

TEST(EnvironmentValues, ParseOrLeaveUnchanged) {
  EXPECT_EQ(parse_screen("documents"), CameraScreen::Documents);
  EXPECT_EQ(parse_screen("document"), CameraScreen::Documents);
  EXPECT_EQ(parse_screen("Settings"), std::nullopt);
  EXPECT_EQ(parse_mode("video"), CameraMode::Video);
  EXPECT_EQ(parse_mode("VIDEO"), std::nullopt);

  struct ScrollCase {
    std::string_view text;
    std::optional<double> value;
  };
  for (const auto& c :
       {ScrollCase{"120.5", 120.5}, ScrollCase{"-3", -3.0}, ScrollCase{"+2e2", 200.0}, ScrollCase{"", std::nullopt},
        ScrollCase{"12px", std::nullopt}, ScrollCase{"inf", std::nullopt}, ScrollCase{"nan", std::nullopt}}) {
    EXPECT_EQ(parse_scroll(c.text), c.value) << c.text;
  }

  struct HoverCase {
    std::string_view text;
    std::optional<ui::Point> point;
  };
  for (const auto& c : {HoverCase{"10,20", ui::Point{10, 20}}, HoverCase{" 10.5 ,\t-4 ", ui::Point{10.5, -4}},
                        HoverCase{"1,2,3", std::nullopt}, HoverCase{"10", std::nullopt}, HoverCase{"10,", std::nullopt},
                        HoverCase{"inf,2", std::nullopt}, HoverCase{"a,b", std::nullopt}}) {
    EXPECT_EQ(parse_hover(c.text), c.point) << c.text;
  }
}

}  // namespace
}  // namespace camera
