/*
 * Turns second counts into display text. timecode splits a clamped duration into hours, minutes
 * and seconds. relative sorts the gap between two epoch times into growing units, then falls back
 * to a day-and-month date. That date comes from civil_from_days on floor-divided day numbers and
 * adds the year only when it differs from now's year.
 */
#include "runtime/ui/paint/format.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "runtime/ui/paint/date.hpp"

namespace ui::format {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Floor division, so instants before 1970 fall on the right day.
std::int64_t day_of(std::int64_t seconds) { return seconds / kDay - (seconds % kDay < 0 ? 1 : 0); }

}  // namespace

std::string timecode(std::int64_t seconds) {
  // Clamping keeps the remainders non-negative, so even INT64_MIN reads "0:00".
  if (seconds < 0) seconds = 0;
  // Example: 3661 gives h = 1, m = 3661 % 3600 / 60 = 1 and s = 1, so the result is "1:01:01".
  // With h = 0, the shorter "m:ss" form is used.
  const std::int64_t h = seconds / kHour;
  const std::int64_t m = seconds % kHour / kMinute;
  const std::int64_t s = seconds % kMinute;
  char buf[48];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%" PRId64 ":%02" PRId64 ":%02" PRId64, h, m, s);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRId64 ":%02" PRId64, m, s);
  }
  return buf;
}

std::string relative(std::int64_t now_seconds, std::int64_t then_seconds) {
  // Subtracting could overflow for absurd inputs; those count as far apart.
  std::int64_t ago = 0;
  if (__builtin_sub_overflow(now_seconds, then_seconds, &ago)) {
    // If now is far after then, the gap saturates at the maximum and prints as a date. If the
    // overflow goes the other way, the gap is treated as 0.
    ago = now_seconds > then_seconds ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  char buf[48];
  // Negative gaps, meaning then is after now, also land here.
  if (ago < kMinute) return "Just now";
  if (ago < kHour) {
    std::snprintf(buf, sizeof buf, "%" PRId64 " min ago", ago / kMinute);
    return buf;
  }
  if (ago < kDay) {
    std::snprintf(buf, sizeof buf, "%" PRId64 " h ago", ago / kHour);
    return buf;
  }
  // This covers gaps from 24 hours up to just under 48 hours.
  if (ago < 2 * kDay) return "Yesterday";
  if (ago < 7 * kDay) {
    std::snprintf(buf, sizeof buf, "%" PRId64 " days ago", ago / kDay);
    return buf;
  }
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The two instants are compared by UTC calendar year, not by a 365-day span.
  const date::CivilDate then = date::civil_from_days(day_of(then_seconds));
  const date::CivilDate now = date::civil_from_days(day_of(now_seconds));
  const char* month = kMonths[(then.month - 1) % 12];
  if (then.year == now.year) {
    std::snprintf(buf, sizeof buf, "%u %s", then.day, month);
  } else {
    std::snprintf(buf, sizeof buf, "%u %s %" PRId64, then.day, month, then.year);
  }
  return buf;
}

}  // namespace ui::format
