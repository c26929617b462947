/*
 * Parses the fixed-time override and gives record timestamps in whole seconds, clamping any value
 * below zero to 0.
 */
#include "apps/camera/src/state/clock.hpp"

#include <charconv>
#include <chrono>

namespace camera {

// from_chars accepts '-' but not '+', so one '+' is stripped here first. "+-3" is refused, not
// read as -3. Empty text, trailing or leading characters, and values outside int64 give nullopt.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t record_clock(std::optional<std::int64_t> fixed) {
  if (fixed) return *fixed < 0 ? 0 : *fixed;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace camera
