#pragma once

// The frames an HDR photo is merged from: the newest few the camera delivered, kept while
// HDR is on. The ring shares the frames the viewfinder already received (nothing is
// copied), so what it costs is the frames it keeps alive past their turn as the latest; of
// a frame the viewfinder shows reduced from the camera's JPEG, only the JPEG stays alive.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"

namespace camera::hdr {

inline constexpr std::size_t kMinBurst = 4;
inline constexpr std::size_t kMaxBurst = 8;
// The frames a merge holds at most, at the camera's full size: 8 frames of 1080p (66 MB),
// 4 of 4K (133 MB).
inline constexpr std::uint64_t kBurstBudgetBytes = 136ull << 20;
// Older frames than this behind the newest belong to another moment (or another camera).
inline constexpr std::chrono::milliseconds kBurstSpan{1000};

// How many frames a burst ending in `newest` should merge: more when the picture is dark,
// since the noise that merging removes is what dark frames are made of. Never more than
// the memory budget holds at this size, and at least 1.
std::size_t burst_length(const Frame& newest);

class BurstRing {
 public:
  // Keeps the frame as the newest. A frame of another size than the last, or one that
  // arrived long after it, starts the ring over.
  void push(std::shared_ptr<const Frame> frame);
  void clear() { frames_.clear(); }
  std::size_t size() const { return frames_.size(); }

  // The burst for a shutter press on `latest`: up to burst_length(latest) newest frames,
  // newest first. Just `latest` when the ring does not end in it (it was never pushed).
  std::vector<std::shared_ptr<const Frame>> burst_for(const std::shared_ptr<const Frame>& latest) const;

 private:
  std::vector<std::shared_ptr<const Frame>> frames_;  // oldest first
};

}  // namespace camera::hdr
