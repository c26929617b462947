/*
 * Pins the exact strings of timecode and relative. It covers both sides of each unit boundary and
 * clamping of negative and extreme inputs. For relative, a fixed now is used so the month-day form
 * and the change of year can be checked.
 */
#include "runtime/ui/paint/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(Format, Timecode) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {-5, "0:00"},
      {0, "0:00"},
      {5, "0:05"},
      {59, "0:59"},
      {60, "1:00"},
      {605, "10:05"},
      {3599, "59:59"},
      {3600, "1:00:00"},
      {3661, "1:01:01"},
      {36000, "10:00:00"},
      {std::numeric_limits<std::int64_t>::min(), "0:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::format::timecode(c.seconds), c.text) << c.seconds;
}

TEST(Format, Relative) {
  constexpr std::int64_t now = 1773316800;  // 2026-03-12 12:00:00 UTC
  constexpr std::int64_t h = 3600;
  constexpr std::int64_t d = 24 * h;
  const struct {
    std::int64_t then;
    const char* text;
  } cases[] = {
      {now + 300, "Just now"},  // clock skew: never "in the future"
      {now, "Just now"},
      {now - 59, "Just now"},
      {now - 60, "1 min ago"},
      {now - 5 * 60 - 30, "5 min ago"},
      {now - h + 1, "59 min ago"},
      {now - h, "1 h ago"},
      {now - 23 * h - 59 * 60, "23 h ago"},
      {now - d, "Yesterday"},
      {now - 2 * d + 1, "Yesterday"},
      {now - 2 * d, "2 days ago"},
      {now - 7 * d + 1, "6 days ago"},
      {now - 7 * d, "5 Mar"},
      {now - 70 * d, "1 Jan"},
      {now - 71 * d, "31 Dec 2025"},
      {-1, "31 Dec 1969"},
      {std::numeric_limits<std::int64_t>::max(), "Just now"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::format::relative(now, c.then), c.text) << c.then;
  // Distances too large to subtract still read as a date, not as "Just now".
  const std::string far = ui::format::relative(std::numeric_limits<std::int64_t>::max(), -86400);
  // INT64_MAX minus -86400 overflows, so the gap saturates. The years differ, so the date of then
  // is printed with its year.
  EXPECT_EQ(far, "31 Dec 1969");
}

}  // namespace
