#pragma once

// The frame the capture benchmarks feed: a camera-like 4K picture, the sample scene with a
// little sensor noise, made once.

#include <algorithm>
#include <cstdint>

#include "apps/camera/src/frame/frame.hpp"

inline const camera::Frame& noisy_frame_4k() {
  static const camera::Frame frame = [] {
    camera::Frame f = camera::sample_frame(2, 3840, 2160);
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < f.pixels.size(); ++i) {
      if (i % 4 == 3) continue;
      s = s * 1664525u + 1013904223u;
      f.pixels[i] = static_cast<std::uint8_t>(std::clamp(int{f.pixels[i]} + static_cast<int>(s >> 29) - 4, 0, 255));
    }
    return f;
  }();
  return frame;
}
