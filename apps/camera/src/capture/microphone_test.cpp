#include "apps/camera/src/capture/microphone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace camera {
namespace {

using namespace std::chrono_literals;

// Chunks keep their arrival order across polls; sound still waiting when the time runs out is not
// collected.
std::vector<SoundChunk> record(Microphone& microphone, std::chrono::milliseconds how_long) {
  std::vector<SoundChunk> chunks;
  const auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    for (SoundChunk& chunk : microphone.take()) chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The stand-in beeps at every whole 100 ms of the monotonic clock: where a beep starts in the
// chunks, by their stamps, says whether the stamps are moments of that clock.
TEST(Microphone, StampsSoundOnTheMonotonicClock) {
  auto microphone = Microphone::start({"camerabeepsrc beep-every=100"});
  ASSERT_TRUE(microphone) << microphone.error();
  const auto started = std::chrono::steady_clock::now();
  const auto chunks = record(*microphone, 600ms);
  ASSERT_FALSE(chunks.empty());
  int onsets = 0;
  // Carries the previous sample's silence across chunks, so a beep that starts at a chunk boundary
  // still counts as an onset.
  bool quiet = false;
  for (const SoundChunk& chunk : chunks) {
    ASSERT_EQ(chunk.channels, 1);
    // Every stamp must lie between a second before the start and the present.
    EXPECT_GT(chunk.captured, started - 1s);
    EXPECT_LT(chunk.captured, std::chrono::steady_clock::now());
    for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
      const bool loud = chunk.samples[i] != 0;
      if (loud && quiet) {
        // At 48 kHz, sample 480 of a chunk lies 10 ms after the chunk's stamp.
        const auto at = chunk.captured + std::chrono::nanoseconds(i * 1'000'000'000 / kSoundRate);
        const auto phase = at.time_since_epoch() % 100ms;
        // Taking the nearer distance to a 100 ms mark accepts onsets just before the mark as well
        // as just after it.
        EXPECT_LT(std::min(phase, 100ms - phase), 1ms) << "a beep starts " << phase.count() << " ns into its period";
        ++onsets;
      }
      quiet = !loud;
    }
  }
  // 600 ms spans about six beeps; three leave room for start-up.
  EXPECT_GE(onsets, 3);
}

TEST(Microphone, ConvertsToWhatClipsHold) {
  struct Case {
    const char* source;
    std::uint16_t channels;
  };
  // Mono stays mono, eight channels mix down to two, and F32 input is converted to S16LE.
  const Case cases[] = {
      {"audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1", 1},
      {"audiotestsrc is-live=true ! audio/x-raw,rate=96000,channels=8", 2},
      {"audiotestsrc is-live=true ! audio/x-raw,format=F32LE,rate=44100,channels=2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto microphone = Microphone::start({c.source});
    ASSERT_TRUE(microphone) << microphone.error();
    const auto chunks = record(*microphone, 300ms);
    ASSERT_FALSE(chunks.empty());
    std::size_t frames = 0;
    for (const SoundChunk& chunk : chunks) {
      EXPECT_EQ(chunk.channels, c.channels);
      frames += chunk.samples.size() / chunk.channels;
    }
    // 48 kHz, whatever the source's rate: at least 200 ms of the 300 came through.
    EXPECT_GT(frames, 9'600u);
    // A healthy source never posts an error.
    EXPECT_FALSE(microphone->failure());
  }
}

}  // namespace
}  // namespace camera
