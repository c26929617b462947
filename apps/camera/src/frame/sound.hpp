#pragma once

// Sound as the microphone delivers it to a recording: runs of 16-bit PCM at 48 kHz, each
// stamped with the moment its first sample was captured, on the clock the camera frames'
// arrival times use.

#include <chrono>
#include <cstdint>
#include <vector>

namespace camera {

inline constexpr std::uint32_t kSoundRate = 48'000;

struct SoundChunk {
  // Interleaved samples, `channels` per sample frame.
  std::vector<std::int16_t> samples;
  std::uint16_t channels = 1;
  std::chrono::steady_clock::time_point captured;
};

}  // namespace camera
