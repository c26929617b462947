/*
 * Checks civil_from_days against fixed day counts: the epoch, a leap day and the day after it,
 * negative counts, year zero, and the last day of year 9999.
 */
#include "runtime/ui/paint/date.hpp"

#include <gtest/gtest.h>

TEST(CivilFromDays, KnownDates) {
  struct Case {
    std::int64_t days;
    ui::date::CivilDate date;
  };
  const Case cases[] = {
      {0, {1970, 1, 1}},     {59, {1970, 3, 1}},        {11016, {2000, 2, 29}},
      {11017, {2000, 3, 1}}, {20833, {2027, 1, 15}},    {-1, {1969, 12, 31}},
      {-719468, {0, 3, 1}},  {2932896, {9999, 12, 31}}, {20833 + 59, {2027, 3, 15}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::date::civil_from_days(c.days), c.date) << c.days;
}
