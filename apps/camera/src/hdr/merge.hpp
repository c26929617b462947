#pragma once

// Merging a burst into one photo: align each frame to the newest by a global translation,
// average them per pixel while leaving out what disagrees with the newest (so that nothing
// that moved leaves a double image), and brighten the shadows of the result with a gain
// that follows the local light. Pure pixel work: no GStreamer, no interface.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "apps/camera/src/frame/frame.hpp"

namespace camera::hdr {

struct Shift {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const Shift&, const Shift&) = default;
};

// The spread of the per-pixel difference statistic the merge compares frames by (the sum of
// the three channel differences), estimated from one frame's neighbouring pixels. At least 3.
std::uint32_t difference_noise(const Frame& frame);

// Where `other` shows what `reference` shows at (x, y): at (x + dx, y + dy). Found coarse to
// fine on a luma pyramid. Nothing when the frames differ in size, or when most of the
// picture still disagrees after the best shift (the scene moved rather than the camera).
std::optional<Shift> align(const Frame& reference, const Frame& other, std::uint32_t noise);

// Raises dark regions (at most twice) and leaves bright pixels as they are, by a gain that
// follows the light of the neighbourhood rather than each pixel, so contrast within a region
// is kept.
void tone_map(Frame& frame);

struct MergedPhoto {
  Frame image;
  // Frames that went into the image. 1 means no merge helped and `image` is the newest frame
  // exactly as it came.
  std::size_t frames = 1;
};

// The burst, newest first. The newest is the reference: frames of another size or that
// cannot be aligned are left out, and what remains is merged and tone-mapped. An empty burst
// or an invalid newest frame gives an empty image.
MergedPhoto merge_burst(std::span<const std::shared_ptr<const Frame>> burst);

}  // namespace camera::hdr
