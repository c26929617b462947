#pragma once

// What a camera offers and which of it to ask for. A USB webcam lists a few
// sizes per format, each at fixed rates: raw YUY2 is free to show but USB 2 can
// carry it at full rate only for small sizes; MJPEG reaches 30 frames a second
// at every size but costs a decode. The choice is made from the camera's own
// list, before the pipeline is built.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/camera/src/capture/devices.hpp"

namespace camera {

enum class StreamFormat : std::uint8_t { Raw, Jpeg };

struct Rate {
  int num = 0;
  int den = 1;
  friend bool operator==(const Rate&, const Rate&) = default;
};

// One entry of a camera's caps: a format over a range of sizes (a fixed size
// has min = max) and the rates it can be asked for.
struct StreamMode {
  StreamFormat format = StreamFormat::Raw;
  std::uint32_t min_width = 0, max_width = 0;
  std::uint32_t min_height = 0, max_height = 0;
  // Unknown (a source that states no rate) counts as fast enough.
  std::optional<Rate> max_rate;
  bool offers_30 = false;  // exactly 30/1 can be asked for
  bool any_rate = false;   // a range of rates: the source picks one itself
};

// What the pipeline asks of the camera, and the size frames come out at.
struct StreamPlan {
  StreamFormat format = StreamFormat::Raw;
  StreamSize camera;  // asked of the camera
  std::optional<Rate> rate;
  StreamSize output;  // the frames' size: the size requested (scaled down from camera)
  friend bool operator==(const StreamPlan&, const StreamPlan&) = default;
};

// The modes of GStreamer caps in their text form ("image/jpeg, width=(int)1920, …;
// video/x-raw, …"). Structures of other media (H.264, Bayer) are left out; lists
// of sizes become one mode each; ranges stay ranges.
std::vector<StreamMode> parse_camera_modes(const std::string& caps);

// The choice for a requested size, in this order:
//  1. the smallest size at least as large as the request that reaches 30 frames
//     a second, raw before MJPEG at the same size (raw costs no decode);
//  2. the largest size below the request, but at least the fallback size
//     (1280 x 720), that reaches 30 (a 1080p webcam asked for 4K gives 1080p);
//  3. the smallest size at least as large as the fallback that reaches 30;
//  4. the smallest size at least as large as the request at its highest rate;
//  5. the largest size offered, at its highest rate.
// A larger size is scaled to the request. Nothing when the camera offers nothing usable.
std::optional<StreamPlan> choose_stream(std::span<const StreamMode> modes, StreamSize requested);

// "MJPEG 1920x1080@30" or "raw 640x480@30 scaled to 320x240", for messages and benchmarks.
std::string describe(const StreamPlan& plan);

}  // namespace camera
