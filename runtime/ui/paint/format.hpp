#pragma once

#include <cstdint>
#include <string>

namespace ui::format {

// Elapsed time as "m:ss", or "h:mm:ss" from one hour on. Negative durations read "0:00".
std::string timecode(std::int64_t seconds);

// How long ago `then` was, seen at `now` (both seconds since the Unix epoch): "Just now" under
// a minute (and for times ahead of now), "5 min ago", "3 h ago", "Yesterday" from 24 to 48
// hours, "4 days ago" under a week, then the UTC date: "12 Mar" within the current year,
// "12 Mar 2025" before it.
std::string relative(std::int64_t now_seconds, std::int64_t then_seconds);

}  // namespace ui::format
