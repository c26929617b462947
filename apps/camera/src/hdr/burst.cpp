#include "apps/camera/src/hdr/burst.hpp"

#include <algorithm>

namespace camera::hdr {
namespace {

// Mean green of a sparse grid: green carries most of the luma and a grid of a few thousand
// pixels tells the light as well as all of them.
std::uint32_t mean_level(const Frame& frame) {
  if (frame.width == 0 || frame.height == 0 || frame.pixels.size() < std::size_t{frame.width} * frame.height * 4) {
    return 0;
  }
  const std::uint32_t step_x = std::max<std::uint32_t>(frame.width / 64, 1);
  const std::uint32_t step_y = std::max<std::uint32_t>(frame.height / 64, 1);
  std::uint64_t sum = 0;
  std::uint64_t count = 0;
  for (std::uint32_t y = step_y / 2; y < frame.height; y += step_y) {
    for (std::uint32_t x = step_x / 2; x < frame.width; x += step_x) {
      sum += frame.pixels[(std::size_t{y} * frame.width + x) * 4 + 1];
      ++count;
    }
  }
  return count == 0 ? 0 : static_cast<std::uint32_t>(sum / count);
}

// A frame shown reduced is merged at the camera's full size: that is what the merge holds.
std::size_t budget_frames(const Frame& frame) {
  const std::uint64_t pixels = frame.reduced() ? std::uint64_t{frame.full_width} * frame.full_height
                                               : std::uint64_t{frame.width} * frame.height;
  const std::uint64_t bytes = std::max<std::uint64_t>(pixels * 4, 1);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(kBurstBudgetBytes / bytes, 1, kMaxBurst));
}

bool same_size(const Frame& a, const Frame& b) { return a.width == b.width && a.height == b.height; }

// What the ring keeps of a frame that is no longer the newest. A reduced frame is merged from
// its camera JPEG, decoded again at full size, so its viewfinder pixels need not stay alive.
std::shared_ptr<const Frame> kept_behind(std::shared_ptr<const Frame> frame) {
  if (!frame->reduced()) return frame;
  auto bare = std::make_shared<Frame>();
  bare->width = frame->width;
  bare->height = frame->height;
  bare->jpeg = frame->jpeg;
  bare->full_width = frame->full_width;
  bare->full_height = frame->full_height;
  bare->arrived = frame->arrived;
  bare->mirrored = frame->mirrored;
  return bare;
}

}  // namespace

std::size_t burst_length(const Frame& newest) {
  const std::uint32_t level = mean_level(newest);
  const std::size_t wanted = level < 50 ? 8 : level < 90 ? 6 : level < 140 ? 5 : kMinBurst;
  return std::min(wanted, budget_frames(newest));
}

void BurstRing::push(std::shared_ptr<const Frame> frame) {
  if (!frame) return;
  if (!frames_.empty()) {
    const Frame& last = *frames_.back();
    const bool stale = last.arrived && frame->arrived && *frame->arrived - *last.arrived > kBurstSpan;
    if (!same_size(last, *frame) || stale) {
      frames_.clear();
    } else {
      frames_.back() = kept_behind(std::move(frames_.back()));
    }
  }
  frames_.push_back(std::move(frame));
  const std::size_t keep = budget_frames(*frames_.back());
  if (frames_.size() > keep) frames_.erase(frames_.begin(), frames_.end() - static_cast<std::ptrdiff_t>(keep));
}

std::vector<std::shared_ptr<const Frame>> BurstRing::burst_for(const std::shared_ptr<const Frame>& latest) const {
  if (!latest) return {};
  if (frames_.empty() || frames_.back() != latest) return {latest};
  const std::size_t n = std::min(burst_length(*latest), frames_.size());
  return {frames_.rbegin(), frames_.rbegin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace camera::hdr
