/*
 * Turns a camera's GStreamer caps text into StreamModes and picks a StreamPlan from them.
 * parse_camera_modes keeps only raw and JPEG structures. It reads each one's framerate into a base
 * mode with add_rate, then makes one mode for every pairing of a width span with a height span
 * from int_spans. choose_stream tries best_covering and best_between in a fixed order, each
 * ranking candidates by a tuple key, and otherwise takes the largest size as offered. describe
 * renders a plan as short text.
 */
#include "apps/camera/src/capture/modes.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <limits>
#include <tuple>

namespace camera {
namespace {

// Upper bound used when a structure names no width or height, so such a source spans every size
// from 1 up.
constexpr std::uint32_t kBig = std::numeric_limits<std::uint32_t>::max();

// Non-positive values become 0; parse_camera_modes later drops any span whose maximum is 0.
std::uint32_t to_u32(int v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0; }

// The values of an int field: one, a list of several, or a range (as one pair).
std::vector<std::pair<std::uint32_t, std::uint32_t>> int_spans(const GValue* value) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  if (value == nullptr) {
    spans.emplace_back(1, kBig);
  } else if (G_VALUE_HOLDS_INT(value)) {
    const auto v = to_u32(g_value_get_int(value));
    spans.emplace_back(v, v);
  } else if (GST_VALUE_HOLDS_INT_RANGE(value)) {
    spans.emplace_back(to_u32(gst_value_get_int_range_min(value)), to_u32(gst_value_get_int_range_max(value)));
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    // Lists are flattened recursively, so a list of 640 and 1280 gives two one-value spans.
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
      auto inner = int_spans(gst_value_list_get_value(value, i));
      spans.insert(spans.end(), inner.begin(), inner.end());
    }
  }
  return spans;
}

// Compares fractions by cross-multiplying in 64 bits, which holds only for positive denominators:
// 15/2 against 30/1 gives 15 >= 60, false.
bool at_least(Rate a, Rate b) { return std::int64_t{a.num} * b.den >= std::int64_t{b.num} * a.den; }

void add_rate(const GValue* value, StreamMode& mode) {
  const auto consider = [&mode](Rate r) {
    if (r.den <= 0) return;
    // Keeps the highest rate seen; an equal later rate does not replace the first.
    if (!mode.max_rate || !at_least(*mode.max_rate, r)) mode.max_rate = r;
  };
  if (GST_VALUE_HOLDS_FRACTION(value)) {
    const Rate r{gst_value_get_fraction_numerator(value), gst_value_get_fraction_denominator(value)};
    consider(r);
    // Compares the value, not the form, so 60/2 also counts as exactly 30.
    if (std::int64_t{r.num} == std::int64_t{r.den} * 30) mode.offers_30 = true;
  } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
    // A source of any rate (a test source, a converter) picks its own: the rate stays
    // unknown, which counts as fast, and is not asked for.
    mode.any_rate = true;
  } else if (GST_VALUE_HOLDS_LIST(value)) {
    for (guint i = 0; i < gst_value_list_get_size(value); ++i) add_rate(gst_value_list_get_value(value, i), mode);
  }
}

bool reaches_30(const StreamMode& mode) {
  // An unknown or ranged rate counts as reaching 30.
  return mode.any_rate || !mode.max_rate || at_least(*mode.max_rate, Rate{30, 1});
}

// The size this mode would be asked for to give at least `want`, when it can.
std::optional<StreamSize> covering(const StreamMode& mode, StreamSize want) {
  // Clamping into the mode's range gives the smallest size not below want. Asked for 960x540, a
  // fixed 1280x720 mode yields 1280x720, while a fixed 640x480 mode yields 640x480 and is refused.
  const StreamSize size{std::clamp(want.width, mode.min_width, mode.max_width),
                        std::clamp(want.height, mode.min_height, mode.max_height)};
  if (size.width < want.width || size.height < want.height) return std::nullopt;
  return size;
}

StreamPlan plan_for(const StreamMode& mode, StreamSize camera, StreamSize output) {
  // A ranged rate leaves the plan's rate empty, so the launch caps ask for no framerate.
  StreamPlan plan{mode.format, camera, mode.any_rate ? std::nullopt : mode.max_rate, output};
  // Asking for exactly 30 where it is offered keeps a camera with 60 from costing twice.
  if (mode.offers_30) plan.rate = Rate{30, 1};
  return plan;
}

std::uint64_t area(StreamSize s) { return std::uint64_t{s.width} * s.height; }

double rate_of(const StreamMode& mode) {
  // Unknown or ranged rates score 1e9, so they rank as fastest.
  return mode.max_rate && !mode.any_rate ? static_cast<double>(mode.max_rate->num) / mode.max_rate->den : 1e9;
}

// The cheapest covering mode for `want`, if any; only those reaching 30 when `fast`.
std::optional<StreamPlan> best_covering(std::span<const StreamMode> modes, StreamSize want, bool fast) {
  std::optional<StreamPlan> best;
  std::tuple<std::uint64_t, int, double> best_key{};
  for (const StreamMode& mode : modes) {
    if (fast && !reaches_30(mode)) continue;
    const auto size = covering(mode, want);
    if (!size) continue;
    // Smaller first, raw before MJPEG, then faster.
    const std::tuple<std::uint64_t, int, double> key(area(*size), mode.format == StreamFormat::Raw ? 0 : 1,
                                                     -rate_of(mode));
    // Tuples compare element by element: smaller area first, then raw (0) before JPEG (1), then
    // the negated rate, so a higher rate wins ties.
    if (!best || key < best_key) {
      best = plan_for(mode, *size, want);
      best_key = key;
    }
  }
  return best;
}

// Below the request but not below the fallback: the largest such size that reaches 30.
std::optional<StreamPlan> best_between(std::span<const StreamMode> modes, StreamSize requested) {
  std::optional<StreamPlan> best;
  std::tuple<std::uint64_t, int, double> best_key{};
  for (const StreamMode& mode : modes) {
    if (!reaches_30(mode)) continue;
    // Shrinks to the request, so a 1080p mode asked for 4K gives 1920x1080.
    const StreamSize size{std::min(mode.max_width, requested.width), std::min(mode.max_height, requested.height)};
    if (size.width < mode.min_width || size.height < mode.min_height) continue;
    if (size.width < kFallbackStreamSize.width || size.height < kFallbackStreamSize.height) continue;
    // Subtracting from the maximum makes the largest area the smallest key.
    const std::tuple<std::uint64_t, int, double> key(std::numeric_limits<std::uint64_t>::max() - area(size),
                                                     mode.format == StreamFormat::Raw ? 0 : 1, -rate_of(mode));
    if (!best || key < best_key) {
      // No scaling here: the output is the size the camera is asked for.
      best = plan_for(mode, size, size);
      best_key = key;
    }
  }
  return best;
}

}  // namespace

std::vector<StreamMode> parse_camera_modes(const std::string& text) {
  std::vector<StreamMode> modes;
  GstCaps* caps = gst_caps_from_string(text.c_str());
  if (caps == nullptr) return modes;
  if (gst_caps_is_any(caps)) {
    gst_caps_unref(caps);
    return modes;
  }
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    StreamFormat format;
    if (gst_structure_has_name(s, "video/x-raw")) {
      format = StreamFormat::Raw;
    } else if (gst_structure_has_name(s, "image/jpeg")) {
      format = StreamFormat::Jpeg;
    } else {
      continue;
    }
    StreamMode base;
    base.format = format;
    if (const GValue* rate = gst_structure_get_value(s, "framerate")) add_rate(rate, base);
    const auto widths = int_spans(gst_structure_get_value(s, "width"));
    const auto heights = int_spans(gst_structure_get_value(s, "height"));
    for (const auto& [wmin, wmax] : widths) {
      for (const auto& [hmin, hmax] : heights) {
        // A zero maximum came from non-positive values; minimums are raised to 1 so a range never
        // reaches 0.
        if (wmax == 0 || hmax == 0) continue;
        StreamMode mode = base;
        mode.min_width = std::max<std::uint32_t>(wmin, 1);
        mode.max_width = wmax;
        mode.min_height = std::max<std::uint32_t>(hmin, 1);
        mode.max_height = hmax;
        modes.push_back(mode);
      }
    }
  }
  gst_caps_unref(caps);
  return modes;
}

std::optional<StreamPlan> choose_stream(std::span<const StreamMode> modes, StreamSize requested) {
  // The order of these calls is the order of preference; the first plan found wins.
  if (auto plan = best_covering(modes, requested, true)) return plan;
  if (auto plan = best_between(modes, requested)) return plan;
  // Reached when the fallback lies above the request or nothing between them reaches 30.
  if (auto plan = best_covering(modes, kFallbackStreamSize, true)) return plan;
  if (auto plan = best_covering(modes, requested, false)) return plan;
  // Smaller than asked for everywhere: the largest there is, as it comes.
  std::optional<StreamPlan> best;
  for (const StreamMode& mode : modes) {
    const StreamSize size{mode.max_width, mode.max_height};
    // Only a strictly larger area replaces the current choice, so ties keep the earlier mode and
    // rate is not weighed.
    if (!best || area(size) > area(best->camera)) best = plan_for(mode, size, size);
  }
  return best;
}

std::string describe(const StreamPlan& plan) {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on "x" + std::to_string(…).
  const auto size = [](std::string& text, StreamSize s) {
    text += std::to_string(s.width);
    text += 'x';
    text += std::to_string(s.height);
  };
  std::string text = plan.format == StreamFormat::Jpeg ? "MJPEG " : "raw ";
  size(text, plan.camera);
  if (plan.rate) {
    text += '@';
    text += std::to_string(plan.rate->num);
    // A denominator of 1 is left out: 30/1 prints as "@30", 15/2 as "@15/2".
    if (plan.rate->den != 1) {
      text += '/';
      text += std::to_string(plan.rate->den);
    }
  }
  // The scaled size is appended only when the output differs from the camera size.
  if (plan.output != plan.camera) {
    text += " scaled to ";
    size(text, plan.output);
  }
  return text;
}

}  // namespace camera
