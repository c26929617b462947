#pragma once

#include <cstdint>

namespace ui::date {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar.
CivilDate civil_from_days(std::int64_t days);

}  // namespace ui::date
