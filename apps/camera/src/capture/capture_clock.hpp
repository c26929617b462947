#pragma once

// When a buffer was captured, on the clock that camera frames and sound share.

#include <gst/gst.h>

#include <chrono>
#include <optional>

namespace camera {

// The pipelines run on GStreamer's monotonic system clock, so a buffer's running time plus its
// pipeline's base time is a moment on std::chrono::steady_clock; nothing when either is unknown.
inline std::optional<std::chrono::steady_clock::time_point> captured_at(GstElement* element, GstBuffer* buffer) {
  if (buffer == nullptr || !GST_CLOCK_TIME_IS_VALID(GST_BUFFER_PTS(buffer))) return std::nullopt;
  const GstClockTime base = gst_element_get_base_time(element);
  if (!GST_CLOCK_TIME_IS_VALID(base)) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(base + GST_BUFFER_PTS(buffer)));
}

}  // namespace camera
