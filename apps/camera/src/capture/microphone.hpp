#pragma once

// The microphone while a clip records: a GStreamer pipeline from the desktop's default input
// to an application sink, as 16-bit PCM at 48 kHz, mono or stereo as the source is (a source
// with more channels is mixed to stereo, any rate is resampled). Each buffer is stamped with
// the capture time of its first sample on the monotonic clock, the clock camera frames carry.
//
// The default input is PulseAudio's (`pulsesrc`), which PipeWire's Pulse server also serves:
// it follows the input the user chose in the desktop's sound settings, and without a sound
// server it fails at once with a clear reason, rather than falling through to a raw ALSA
// device as `autoaudiosrc` would.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/frame/sound.hpp"

typedef struct _GstElement GstElement;  // NOLINT(modernize-use-using): matches GStreamer's own declaration

namespace camera {

struct MicrophoneSource {
  // The first element(s) of the launch string; the last must feed audioconvert.
  std::string element = "pulsesrc";
};

// The launch string for a source: converted and resampled to what clips hold.
std::string microphone_launch_string(const MicrophoneSource& source);

struct MicrophoneQueue;

// A running microphone. Dropping it stops it (the pipeline goes to NULL, which joins its
// streaming thread).
class Microphone {
 public:
  // Builds and starts the pipeline; never waits for sound. The error is the reason for the
  // status line: "no microphone", "microphone access refused", or GStreamer's own words.
  static std::expected<Microphone, std::string> start(const MicrophoneSource& source);

  Microphone(Microphone&& other) noexcept;
  Microphone& operator=(Microphone&& other) noexcept;
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;
  ~Microphone();

  // The chunks captured since the last call, oldest first. At most a little more than a
  // clip's length of sound waits here; later sound is dropped until some is taken.
  std::vector<SoundChunk> take();
  // Why the microphone stopped mid-take (unplugged, the server gone), once it has.
  std::optional<std::string> failure() const;
  // Stops capturing; what was captured can still be taken.
  void stop() noexcept;

 private:
  Microphone(GstElement* pipeline, std::shared_ptr<MicrophoneQueue> queue);

  GstElement* pipeline_ = nullptr;
  std::shared_ptr<MicrophoneQueue> queue_;
};

}  // namespace camera
