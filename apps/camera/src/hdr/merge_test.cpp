#include "apps/camera/src/hdr/merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "apps/camera/src/hdr/burst.hpp"

namespace camera::hdr {
namespace {

constexpr std::uint32_t kW = 320;
constexpr std::uint32_t kH = 240;

struct Rect {
  std::int32_t x0, y0, x1, y1;
};
// Flat patches of the scene, well inside their areas so a few pixels of shake keep them flat.
constexpr Rect kDarkPatch{30, 150, 110, 220};
constexpr Rect kMidPatch{130, 150, 200, 220};
constexpr Rect kBrightPatch{230, 20, 300, 90};
// A vertical step from dark to bright at x = 160, over these rows.
constexpr std::int32_t kEdgeX = 160;
constexpr std::int32_t kEdgeTop = 20, kEdgeBottom = 120;

// The scene's grey at (x, y): dark room, a mid wall, a bright window and a sharp edge.
std::uint8_t scene(std::int32_t x, std::int32_t y) {
  if (y >= 140) return x < 120 ? 40 : x < 210 ? 110 : 70;
  if (x >= 220) return 210;
  if (y < 130) return x < kEdgeX ? 50 : 180;
  return 60;
}

// The scene seen by a camera moved by `shift` (what the reference shows at p is at p + shift
// here), with Gaussian noise of `sigma` on each pixel's grey. An optional bright square.
Frame shot(Shift shift, double sigma, std::uint32_t seed, std::optional<Rect> patch = std::nullopt) {
  Frame f = Frame::blank(kW, kH);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (std::int32_t y = 0; y < static_cast<std::int32_t>(kH); ++y) {
    for (std::int32_t x = 0; x < static_cast<std::int32_t>(kW); ++x) {
      const std::int32_t sx = std::clamp(x - shift.dx, 0, static_cast<std::int32_t>(kW) - 1);
      const std::int32_t sy = std::clamp(y - shift.dy, 0, static_cast<std::int32_t>(kH) - 1);
      double v = scene(sx, sy);
      if (patch && x >= patch->x0 && x < patch->x1 && y >= patch->y0 && y < patch->y1) v = 240;
      const auto g = channel_u8(static_cast<float>(std::lround(v + noise(rng))));
      put_pixel(f, x, y, g, g, g);
    }
  }
  return f;
}

std::vector<std::shared_ptr<const Frame>> burst_of(std::vector<Frame> frames) {
  std::vector<std::shared_ptr<const Frame>> out;
  for (auto& f : frames) out.push_back(std::make_shared<const Frame>(std::move(f)));
  return out;
}

struct Stats {
  double mean = 0, sd = 0;
};
Stats stats(const Frame& f, Rect r) {
  double sum = 0, sq = 0, n = 0;
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      const double v = f.pixels[pixel_offset(f, x, y) + 1];
      sum += v;
      sq += v * v;
      ++n;
    }
  }
  const double mean = sum / n;
  return {mean, std::sqrt(std::max(0.0, sq / n - mean * mean))};
}

// Noise relative to the signal: tone mapping scales both, so this is what the merge changed.
double relative_noise(const Frame& f, Rect r) {
  const Stats s = stats(f, r);
  return s.sd / s.mean;
}

// Pixels the edge takes to rise from 10 % to 90 % of its step, on the profile averaged
// over the edge's rows (the average removes the noise, not the blur).
int edge_width(const Frame& f) {
  std::vector<double> profile;
  for (std::int32_t x = kEdgeX - 12; x < kEdgeX + 12; ++x) {
    double sum = 0;
    for (std::int32_t y = kEdgeTop + 8; y < kEdgeBottom - 8; ++y) sum += f.pixels[pixel_offset(f, x, y) + 1];
    profile.push_back(sum / (kEdgeBottom - kEdgeTop - 16));
  }
  const double lo = profile.front(), hi = profile.back();
  int rising = 0;
  for (const double v : profile) rising += v > lo + 0.1 * (hi - lo) && v < lo + 0.9 * (hi - lo) ? 1 : 0;
  return rising;
}

const std::vector<Shift> kShake{{0, 0}, {3, -2}, {-2, 1}, {1, 3}, {-3, -3}, {2, 0}, {0, -2}, {-1, 2}};

TEST(Align, FindsTheCameraShiftInNoise) {
  const Frame reference = shot({}, 8, 1);
  const std::uint32_t noise = difference_noise(reference);
  for (const Shift s : std::vector<Shift>{{0, 0}, {3, -2}, {-7, 5}, {12, 9}, {-20, -1}, {-19, -1}, {-20, 0}, {20, 1}}) {
    EXPECT_EQ(align(reference, shot(s, 8, 7), noise), std::optional<Shift>(s)) << s.dx << "," << s.dy;
  }
}

TEST(Merge, FourFramesHalveTheNoiseAndKeepTheEdges) {
  const double sigma = 8;
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < 4; ++i) frames.push_back(shot(kShake[i], sigma, static_cast<std::uint32_t>(10 + i)));
  const Frame single = frames.front();
  const MergedPhoto merged = merge_burst(burst_of(std::move(frames)));
  ASSERT_EQ(merged.frames, 4u);
  for (const Rect patch : {kDarkPatch, kMidPatch, kBrightPatch}) {
    EXPECT_LE(relative_noise(merged.image, patch), 0.6 * relative_noise(single, patch)) << patch.x0;
  }
  EXPECT_LE(edge_width(merged.image), edge_width(single));
  // Shadows lifted, highlights held.
  EXPECT_GT(stats(merged.image, kDarkPatch).mean, stats(single, kDarkPatch).mean * 1.3);
  EXPECT_NEAR(stats(merged.image, kBrightPatch).mean, stats(single, kBrightPatch).mean, 12);
}

TEST(Merge, AMovingPatchLeavesNoGhost) {
  // The square sits somewhere else in each older frame and nowhere in the newest.
  std::vector<Frame> frames{shot(kShake[0], 6, 20)};
  for (std::int32_t i = 1; i < 6; ++i) {
    frames.push_back(shot(kShake[static_cast<std::size_t>(i)], 6, 20 + static_cast<std::uint32_t>(i),
                          Rect{10 + 40 * i, 145, 40 + 40 * i, 175}));
  }
  std::vector<Frame> still;
  for (std::size_t i = 0; i < 6; ++i) still.push_back(shot(kShake[i], 6, static_cast<std::uint32_t>(20 + i)));
  const MergedPhoto ghosted = merge_burst(burst_of(std::move(frames)));
  const MergedPhoto clean = merge_burst(burst_of(std::move(still)));
  ASSERT_EQ(ghosted.frames, 6u);
  const Rect path{50, 150, 250, 170};
  EXPECT_NEAR(stats(ghosted.image, path).mean, stats(clean.image, path).mean, 2.0);
}

TEST(Merge, BadBurstsStillGiveTheNewestFrame) {
  const auto flat = [](std::uint8_t v) {
    Frame f = Frame::blank(kW, kH);
    fill_rect(f, 0, 0, kW, kH, pack_rgb(v, v, v));
    return f;
  };
  const auto black = [&] { return flat(0); };
  const auto white = [&] { return flat(255); };
  std::mt19937 rng(5);
  const auto chaos = [&] {
    Frame f = Frame::blank(kW, kH);
    for (auto& b : f.pixels) b = static_cast<std::uint8_t>(rng());
    return f;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // newest first
    std::size_t merged;
  };
  std::vector<Case> cases;
  cases.push_back({"one frame", {shot({}, 8, 1)}, 1});
  cases.push_back({"sizes change", {shot({}, 8, 1), sample_frame(1, 160, 120), sample_frame(2, 640, 480)}, 1});
  cases.push_back({"some of another size", {shot({}, 8, 1), sample_frame(1, 160, 120), shot({1, 1}, 8, 2)}, 2});
  cases.push_back({"black", {black(), black(), black(), black()}, 4});
  cases.push_back({"white", {white(), white(), white(), white()}, 4});
  cases.push_back({"extreme motion", {shot({}, 8, 1), chaos(), chaos(), chaos()}, 1});
  cases.push_back({"another scene", {shot({}, 8, 1), sample_frame(3, kW, kH), sample_frame(4, kW, kH)}, 1});
  cases.push_back({"an empty frame behind", {shot({}, 8, 1), Frame{}, Frame(std::vector<std::uint8_t>(7), kW, kH)}, 1});
  for (auto& c : cases) {
    const Frame newest = c.frames.front();
    const MergedPhoto merged = merge_burst(burst_of(std::move(c.frames)));
    EXPECT_EQ(merged.frames, c.merged) << c.name;
    // A burst that cannot be merged gives the newest frame untouched; black and white stay so.
    if (c.merged == 1 || newest.pixels.front() == 0 || newest.pixels.front() == 255) {
      EXPECT_EQ(merged.image.pixels, newest.pixels) << c.name;
    }
  }
  EXPECT_TRUE(merge_burst({}).image.pixels.empty());
  const std::vector<std::shared_ptr<const Frame>> invalid{std::make_shared<const Frame>()};
  EXPECT_TRUE(merge_burst(invalid).image.pixels.empty());
}

TEST(BurstRing, KeepsTheNewestFramesOfOneSizeWithinTheBudget) {
  BurstRing ring;
  std::vector<std::shared_ptr<const Frame>> dark;
  for (int i = 0; i < 10; ++i) {
    dark.push_back(std::make_shared<const Frame>(std::vector<std::uint8_t>(kW * kH * 4, 30), kW, kH));
    ring.push(dark.back());
  }
  EXPECT_EQ(ring.size(), kMaxBurst);
  // Dark frames: the longest burst, newest first.
  const auto burst = ring.burst_for(dark.back());
  ASSERT_EQ(burst.size(), kMaxBurst);
  EXPECT_EQ(burst.front(), dark.back());
  EXPECT_EQ(burst.back(), dark[2]);
  // A frame the ring never saw is its own burst.
  EXPECT_EQ(ring.burst_for(dark.front()).size(), 1u);
  // A bright frame asks for the shortest.
  auto bright = std::make_shared<const Frame>(std::vector<std::uint8_t>(kW * kH * 4, 230), kW, kH);
  ring.push(bright);
  EXPECT_EQ(ring.burst_for(bright).size(), kMinBurst);
  // Another size starts over.
  auto other = std::make_shared<const Frame>(sample_frame(1, 160, 120));
  ring.push(other);
  EXPECT_EQ(ring.size(), 1u);
  // At 4K the budget holds four frames.
  EXPECT_EQ(burst_length(Frame(std::vector<std::uint8_t>(3840ull * 2160 * 4, 10), 3840, 2160)), 4u);
}

// Frames the viewfinder shows reduced from a 4K JPEG: merged at 4K, so the budget counts them
// at 4K, and behind the newest only their JPEG is kept.
TEST(BurstRing, ReducedFramesCountAtFullSizeAndKeepOnlyTheirJpegBehindTheNewest) {
  const auto jpeg = std::make_shared<const std::vector<std::uint8_t>>(100, 0xFF);
  const auto reduced = [&] {
    auto frame = std::make_shared<Frame>(std::vector<std::uint8_t>(kW * kH * 4, 10), kW, kH);
    frame->jpeg = jpeg;
    frame->full_width = 3840;
    frame->full_height = 2160;
    frame->mirrored = true;
    return std::shared_ptr<const Frame>(std::move(frame));
  };
  BurstRing ring;
  std::shared_ptr<const Frame> newest;
  for (int i = 0; i < 6; ++i) ring.push(newest = reduced());
  EXPECT_EQ(ring.size(), 4u);
  const auto burst = ring.burst_for(newest);
  ASSERT_EQ(burst.size(), 4u);
  EXPECT_EQ(burst.front(), newest);
  for (std::size_t i = 1; i < burst.size(); ++i) {
    EXPECT_TRUE(burst[i]->pixels.empty());
    EXPECT_EQ(burst[i]->jpeg, jpeg);
    EXPECT_TRUE(burst[i]->reduced());
    EXPECT_TRUE(burst[i]->mirrored);
    EXPECT_EQ(burst[i]->width, kW);
  }
}

}  // namespace
}  // namespace camera::hdr
