/*
 * Feeds strings through parse_signed_decimal into record_clock. Parsed values must be used as
 * given, with negatives as 0, and every string that fails to parse must fall back to the system
 * clock.
 */
#include "apps/camera/src/state/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace camera {
namespace {

TEST(RecordClock, ShotNowReplacesTheSystemClock) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> expected;  // nullopt: the system clock
  };
  const Case cases[] = {
      {"1800000000", 1800000000},
      {"+42", 42},
      {"-5", 0},
      {"0", 0},
      {"12abc", std::nullopt},
      {"", std::nullopt},
      {"+-3", std::nullopt},
      {" 7", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::int64_t now = record_clock(parse_signed_decimal(c.value));
    if (c.expected) {
      EXPECT_EQ(now, *c.expected) << c.value;
    } else {
      // This threshold is above every fixed value in the table except 1800000000. A fallback that
      // wrongly gave 0 or a parsed value would fail here.
      EXPECT_GT(now, 1'700'000'000) << c.value;  // fell back to the real clock
    }
  }
  EXPECT_GT(record_clock(), 1'700'000'000);
}

}  // namespace
}  // namespace camera
