#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace camera {

// Whole seconds since the Unix epoch for records and captures. A fixed time (a shot's
// CAMERA_SHOT_NOW) replaces the system clock so that headless shots are reproducible;
// negative values and clocks before 1970 give 0.
std::int64_t record_clock(std::optional<std::int64_t> fixed = std::nullopt);

// A signed 64-bit decimal with an optional leading '+' or '-', nothing else.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace camera
