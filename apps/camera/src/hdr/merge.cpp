#include "apps/camera/src/hdr/merge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "apps/camera/src/hdr/burst.hpp"

namespace camera::hdr {
namespace {

// Rows [0, rows) split in two halves, the second on a thread of its own: the merge may use
// two cores, never more.
void over_rows(std::uint32_t rows, const std::function<void(std::uint32_t, std::uint32_t)>& work) {
  if (rows < 64) {
    work(0, rows);
    return;
  }
  const std::uint32_t half = rows / 2;
  std::jthread second([&] { work(half, rows); });
  work(0, half);
}

// One byte of grey per pixel at some scale of the frame.
struct Plane {
  std::vector<std::uint8_t> v;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  }
};

// Grey of each 2 x 2 block, (R + 2G + B) / 4 averaged: alignment needs no finer picture than
// this, and it is a quarter of the pixels.
Plane half_luma(const Frame& frame) {
  Plane p;
  p.w = static_cast<std::int32_t>(frame.width / 2);
  p.h = static_cast<std::int32_t>(frame.height / 2);
  p.v.resize(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h));
  const std::size_t stride = std::size_t{frame.width} * 4;
  over_rows(static_cast<std::uint32_t>(p.h), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* a = frame.pixels.data() + std::size_t{y} * 2 * stride;
      const std::uint8_t* b = a + stride;
      std::uint8_t* out = p.v.data() + std::size_t{y} * static_cast<std::size_t>(p.w);
      for (std::int32_t x = 0; x < p.w; ++x) {
        const std::size_t i = static_cast<std::size_t>(x) * 8;
        const std::uint32_t sum = a[i] + 2u * a[i + 1] + a[i + 2] + a[i + 4] + 2u * a[i + 5] + a[i + 6] + b[i] +
                                  2u * b[i + 1] + b[i + 2] + b[i + 4] + 2u * b[i + 5] + b[i + 6];
        out[x] = static_cast<std::uint8_t>(sum / 16);
      }
    }
  });
  return p;
}

Plane half_of(const Plane& in) {
  Plane p;
  p.w = in.w / 2;
  p.h = in.h / 2;
  p.v.resize(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h));
  for (std::int32_t y = 0; y < p.h; ++y) {
    for (std::int32_t x = 0; x < p.w; ++x) {
      const std::uint32_t sum =
          in.at(2 * x, 2 * y) + in.at(2 * x + 1, 2 * y) + in.at(2 * x, 2 * y + 1) + in.at(2 * x + 1, 2 * y + 1);
      p.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.w) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(sum / 4);
    }
  }
  return p;
}

// Finest first; the coarsest is still some 40 pixels on its short side.
std::vector<Plane> pyramid(const Frame& frame) {
  std::vector<Plane> levels;
  levels.push_back(half_luma(frame));
  while (levels.size() < 6 && std::min(levels.back().w, levels.back().h) >= 80)
    levels.push_back(half_of(levels.back()));
  return levels;
}

// Mean absolute difference of a and b shifted by s over their overlap, on at most ~`rows`
// evenly spaced rows. Infinite when the overlap is under half of either side.
double plane_cost(const Plane& a, const Plane& b, Shift s, std::int32_t rows) {
  const std::int32_t x0 = std::max(0, -s.dx);
  const std::int32_t x1 = std::min(a.w, b.w - s.dx);
  const std::int32_t y0 = std::max(0, -s.dy);
  const std::int32_t y1 = std::min(a.h, b.h - s.dy);
  if ((x1 - x0) * 2 < a.w || (y1 - y0) * 2 < a.h) return std::numeric_limits<double>::infinity();
  const std::int32_t step = std::max(1, (y1 - y0) / rows);
  std::uint64_t sum = 0;
  std::uint64_t count = 0;
  for (std::int32_t y = y0; y < y1; y += step) {
    const std::uint8_t* ra = &a.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(a.w)];
    const std::uint8_t* rb = &b.v[static_cast<std::size_t>(y + s.dy) * static_cast<std::size_t>(b.w)];
    std::uint32_t row = 0;
    for (std::int32_t x = x0; x < x1; ++x) row += static_cast<std::uint32_t>(std::abs(ra[x] - rb[x + s.dx]));
    sum += row;
    count += static_cast<std::uint64_t>(x1 - x0);
  }
  return count == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(sum) / static_cast<double>(count);
}

// The best shift within `radius` of `around`; the centre wins ties, so a featureless picture
// stays where it is.
Shift best_shift(const Plane& a, const Plane& b, Shift around, std::int32_t radius, std::int32_t rows) {
  Shift best = around;
  double best_cost = plane_cost(a, b, around, rows);
  for (std::int32_t dy = -radius; dy <= radius; ++dy) {
    for (std::int32_t dx = -radius; dx <= radius; ++dx) {
      const Shift s{around.dx + dx, around.dy + dy};
      if (const double c = plane_cost(a, b, s, rows); c < best_cost) {
        best_cost = c;
        best = s;
      }
    }
  }
  return best;
}

// Sum of the three channels at pixel i of an RGBA buffer.
inline std::int32_t rgb_sum(const std::uint8_t* p) { return p[0] + p[1] + p[2]; }

// Where frame `a` and frame `b` moved by `s` overlap: columns [x0, x1), rows [y0, y1).
struct Overlap {
  std::int32_t x0, x1, y0, y1;
};
Overlap overlap(const Frame& a, Shift s) {
  const auto w = static_cast<std::int32_t>(a.width);
  const auto h = static_cast<std::int32_t>(a.height);
  return {std::max(0, -s.dx), std::min(w, w - s.dx), std::max(0, -s.dy), std::min(h, h - s.dy)};
}

// Calls `visit` with the difference of the channel sums at each pixel where `a` and `b` moved
// by `s` overlap, on about `rows` evenly spaced rows; returns how many pixels it visited.
template <typename Visit>
std::uint64_t visit_differences(const Frame& a, const Frame& b, Shift s, std::int32_t rows, Visit visit) {
  const auto [x0, x1, y0, y1] = overlap(a, s);
  if (x1 <= x0 || y1 <= y0) return 0;
  const std::int32_t step = std::max(1, (y1 - y0) / rows);
  std::uint64_t count = 0;
  for (std::int32_t y = y0; y < y1; y += step) {
    const std::uint8_t* ra = a.pixels.data() + static_cast<std::size_t>(y) * a.width * 4;
    const std::uint8_t* rb = b.pixels.data() + static_cast<std::size_t>(y + s.dy) * b.width * 4;
    for (std::int32_t x = x0; x < x1; ++x) visit(std::abs(rgb_sum(ra + x * 4) - rgb_sum(rb + (x + s.dx) * 4)));
    count += static_cast<std::uint64_t>(x1 - x0);
  }
  return count;
}

// The same cost at full size on the channel sums, on sparse rows: the last step of alignment.
double frame_cost(const Frame& a, const Frame& b, Shift s) {
  std::uint64_t sum = 0;
  const std::uint64_t count =
      visit_differences(a, b, s, 256, [&](std::int32_t d) { sum += static_cast<std::uint32_t>(d); });
  if (count == 0) return std::numeric_limits<double>::infinity();
  return static_cast<double>(sum) / static_cast<double>(count);
}

bool valid(const Frame& f) { return frame_shape_ok(f.width, f.height, f.pixels.size(), kMaxPhotoPixels); }

// Weights 0..16 by the size of a difference: full up to 2.5 noise spreads, none from 4, on a
// straight line between. Worked out rather than looked up, so that the merge's loops have no
// table to gather from and the compiler vectorises them.
class Weighting {
 public:
  explicit Weighting(std::uint32_t noise) {
    const auto spread = static_cast<std::int32_t>(std::min<std::uint32_t>(noise, 1u << 16));
    const std::int32_t full = spread * 5 / 2;
    none_ = std::max(spread * 4, full + 1);
    slope_ = (16 * 256 + (none_ - full) - 1) / (none_ - full);  // rounded up: 16 at `full`
  }
  std::int32_t operator()(std::int32_t difference) const {
    return std::clamp(((none_ - difference) * slope_) >> 8, 0, 16);
  }

 private:
  std::int32_t none_ = 1;
  std::int32_t slope_ = 0;  // in 1/256 of a weight per level of difference
};

// The share of the overlap that differs by more than 2.5 noise spreads, on sparse rows.
double disagreement(const Frame& a, const Frame& b, Shift s, std::uint32_t noise) {
  const auto limit = static_cast<std::int32_t>(noise * 5 / 2);
  std::uint64_t off = 0;
  const std::uint64_t count = visit_differences(a, b, s, 128, [&](std::int32_t d) { off += d > limit ? 1 : 0; });
  return count == 0 ? 1.0 : static_cast<double>(off) / static_cast<double>(count);
}

std::optional<Shift> align_pyramids(const Frame& reference, const std::vector<Plane>& ref_levels, const Frame& other,
                                    std::uint32_t noise) {
  const std::vector<Plane> levels = pyramid(other);
  if (levels.size() != ref_levels.size()) return std::nullopt;
  Shift s{};
  for (std::size_t i = levels.size(); i-- > 0;) {
    const bool coarsest = i + 1 == levels.size();
    if (!coarsest) s = {s.dx * 2, s.dy * 2};
    s = best_shift(ref_levels[i], levels[i], s, coarsest ? std::max(4, levels[i].w / 16) : 1, 256);
  }
  // From half size to full size, then the last pixel on the full frame.
  s = {s.dx * 2, s.dy * 2};
  Shift best = s;
  double best_cost = frame_cost(reference, other, s);
  for (std::int32_t dy = -1; dy <= 1; ++dy) {
    for (std::int32_t dx = -1; dx <= 1; ++dx) {
      const Shift t{s.dx + dx, s.dy + dy};
      if (const double c = frame_cost(reference, other, t); c < best_cost) {
        best_cost = c;
        best = t;
      }
    }
  }
  // Noise alone puts about 1 % of the pixels past the limit; a third of the picture beyond it
  // means the scene moved, not the camera.
  if (disagreement(reference, other, best, noise) > 0.3) return std::nullopt;
  return best;
}

struct Aligned {
  const Frame* frame;
  Shift shift;
};

// One row of the merge: the reference's pixels at weight 16, each aligned frame's by how
// well it agrees with the reference there. The sums are kept per channel in rows of their
// own, so every loop runs over plain arrays.
struct MergeRow {
  explicit MergeRow(std::size_t width) : sum(width), r(width), g(width), b(width), total(width) {}
  std::vector<std::int32_t> sum, r, g, b, total;  // the reference's channel sum; weighted sums
};

void start_row(MergeRow& row, const std::uint8_t* ref, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = ref + x * 4;
    row.sum[static_cast<std::size_t>(x)] = p[0] + p[1] + p[2];
    row.r[static_cast<std::size_t>(x)] = p[0] * 16;
    row.g[static_cast<std::size_t>(x)] = p[1] * 16;
    row.b[static_cast<std::size_t>(x)] = p[2] * 16;
    row.total[static_cast<std::size_t>(x)] = 16;
  }
}

// Adds columns [x0, x1) of a frame's row whose pixel for column x is at x + dx.
void add_to_row(MergeRow& row, const std::uint8_t* src, std::int32_t dx, std::int32_t x0, std::int32_t x1,
                Weighting weighting) {
  const std::int32_t* __restrict sum = row.sum.data();
  std::int32_t* __restrict r = row.r.data();
  std::int32_t* __restrict g = row.g.data();
  std::int32_t* __restrict b = row.b.data();
  std::int32_t* __restrict total = row.total.data();
  for (std::int32_t x = x0; x < x1; ++x) {
    const std::uint8_t* p = src + (x + dx) * 4;
    const std::int32_t weight = weighting(std::abs(p[0] + p[1] + p[2] - sum[x]));
    r[x] += weight * p[0];
    g[x] += weight * p[1];
    b[x] += weight * p[2];
    total[x] += weight;
  }
}

void finish_row(const MergeRow& row, std::uint8_t* out, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) {
    const auto i = static_cast<std::size_t>(x);
    const float scale = 1.0f / static_cast<float>(row.total[i]);
    std::uint8_t* p = out + x * 4;
    p[0] = static_cast<std::uint8_t>(static_cast<float>(row.r[i]) * scale + 0.5f);
    p[1] = static_cast<std::uint8_t>(static_cast<float>(row.g[i]) * scale + 0.5f);
    p[2] = static_cast<std::uint8_t>(static_cast<float>(row.b[i]) * scale + 0.5f);
    p[3] = 255;
  }
}

void merge_into(Frame& out, const Frame& reference, std::span<const Aligned> others, std::uint32_t noise) {
  const Weighting weighting(noise);
  const auto w = static_cast<std::int32_t>(reference.width);
  const auto h = static_cast<std::int32_t>(reference.height);
  over_rows(reference.height, [&](std::uint32_t y0, std::uint32_t y1) {
    MergeRow row(static_cast<std::size_t>(w));
    for (std::uint32_t y = y0; y < y1; ++y) {
      start_row(row, reference.pixels.data() + std::size_t{y} * reference.width * 4, w);
      for (const Aligned& a : others) {
        const std::int32_t sy = static_cast<std::int32_t>(y) + a.shift.dy;
        if (sy < 0 || sy >= h) continue;
        const std::uint8_t* src = a.frame->pixels.data() + static_cast<std::size_t>(sy) * a.frame->width * 4;
        // Column x takes the pixel at x + dx; only columns whose pixel is inside the frame.
        add_to_row(row, src, a.shift.dx, std::max(0, -a.shift.dx), std::min(w, w - a.shift.dx), weighting);
      }
      finish_row(row, out.pixels.data() + std::size_t{y} * out.width * 4, w);
    }
  });
}

}  // namespace

std::uint32_t difference_noise(const Frame& frame) {
  // Neighbours on sparse rows: in the flat parts, which are most of any picture, their
  // difference is the difference of two noisy samples of one value, as between two frames.
  std::array<std::uint32_t, 766> histogram{};
  std::uint64_t count = 0;
  const std::uint32_t step = std::max<std::uint32_t>(frame.height / 128, 1);
  for (std::uint32_t y = 0; y < frame.height; y += step) {
    const std::uint8_t* row = frame.pixels.data() + std::size_t{y} * frame.width * 4;
    for (std::uint32_t x = 0; x + 1 < frame.width; x += 2) {
      ++histogram[static_cast<std::size_t>(std::abs(rgb_sum(row + x * 4) - rgb_sum(row + x * 4 + 4)))];
      ++count;
    }
  }
  std::uint64_t seen = 0;
  std::uint32_t median = 0;
  for (; median < histogram.size(); ++median) {
    seen += histogram[median];
    if (seen * 2 >= count) break;
  }
  // A normal spread is 1.48 times the median absolute value.
  return std::max<std::uint32_t>(3, (median * 148 + 99) / 100);
}

std::optional<Shift> align(const Frame& reference, const Frame& other, std::uint32_t noise) {
  if (!valid(reference) || !valid(other) || reference.width != other.width || reference.height != other.height ||
      reference.width < 4 || reference.height < 4) {
    return std::nullopt;
  }
  return align_pyramids(reference, pyramid(reference), other, noise);
}

void tone_map(Frame& frame) {
  if (!valid(frame)) return;
  // The light of the neighbourhood: mean grey of cells about 1/48 of the long side, smoothed.
  const std::uint32_t cell = std::max<std::uint32_t>(std::max(frame.width, frame.height) / 48, 4);
  const std::uint32_t gw = (frame.width + cell - 1) / cell;
  const std::uint32_t gh = (frame.height + cell - 1) / cell;
  std::vector<float> light(std::size_t{gw} * gh, 0.0f);
  std::vector<std::uint32_t> counts(light.size(), 0);
  // Every other pixel of every other row is plenty for a mean over a cell.
  std::vector<std::uint64_t> sums(light.size(), 0);
  for (std::uint32_t y = 0; y < frame.height; y += 2) {
    const std::uint8_t* row = frame.pixels.data() + std::size_t{y} * frame.width * 4;
    std::uint64_t* cells = &sums[std::size_t{y / cell} * gw];
    std::uint32_t* counted = &counts[std::size_t{y / cell} * gw];
    for (std::uint32_t x0 = 0; x0 < frame.width; x0 += cell) {
      const std::uint32_t x1 = std::min(x0 + cell, frame.width);
      std::uint32_t sum = 0;
      std::uint32_t n = 0;
      for (std::uint32_t x = x0 + (x0 & 1); x < x1; x += 2, ++n)
        sum += row[x * 4] + 2u * row[x * 4 + 1] + row[x * 4 + 2];
      cells[x0 / cell] += sum;
      counted[x0 / cell] += n;
    }
  }
  for (std::size_t i = 0; i < light.size(); ++i) {
    light[i] = counts[i] ? static_cast<float>(sums[i]) / (4.0f * static_cast<float>(counts[i])) : 0;
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<float> smooth(light.size());
    for (std::uint32_t y = 0; y < gh; ++y) {
      for (std::uint32_t x = 0; x < gw; ++x) {
        float sum = 0;
        int n = 0;
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
          for (std::int32_t dx = -1; dx <= 1; ++dx) {
            const std::int64_t yy = std::int64_t{y} + dy;
            const std::int64_t xx = std::int64_t{x} + dx;
            if (yy < 0 || xx < 0 || yy >= gh || xx >= gw) continue;
            sum += light[static_cast<std::size_t>(yy) * gw + static_cast<std::size_t>(xx)];
            ++n;
          }
        }
        smooth[std::size_t{y} * gw + x] = sum / static_cast<float>(n);
      }
    }
    light.swap(smooth);
  }
  // Gain in 1/256: the curve 255 (L / 255)^0.6 over L, at most 2.
  std::vector<std::int32_t> gain(light.size());
  for (std::size_t i = 0; i < light.size(); ++i) {
    const float l = std::max(light[i], 1.0f) / 255.0f;
    gain[i] = static_cast<std::int32_t>(256.0f * std::min(2.0f, std::pow(l, 0.6f) / l));
  }
  // Bilinear between cell centres, in 1/256 of a cell: where each column and row falls.
  struct Place {
    std::uint32_t cell0, cell1;
    std::int32_t t;
  };
  const auto place = [cell](std::uint32_t at, std::uint32_t cells) {
    const std::int64_t f = (std::int64_t{at} * 256 + 128) / cell - 128;
    const auto c0 = static_cast<std::uint32_t>(std::clamp<std::int64_t>(f >> 8, 0, cells - 1));
    return Place{c0, std::min(c0 + 1, cells - 1), static_cast<std::int32_t>(f < 0 ? 0 : f & 255)};
  };
  std::vector<Place> columns(frame.width);
  for (std::uint32_t x = 0; x < frame.width; ++x) columns[x] = place(x, gw);
  over_rows(frame.height, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<std::int32_t> row_gain(frame.width);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const Place r = place(y, gh);
      const std::int32_t* above = &gain[std::size_t{r.cell0} * gw];
      const std::int32_t* below = &gain[std::size_t{r.cell1} * gw];
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        const Place& c = columns[x];
        const std::int32_t top = above[c.cell0] * (256 - c.t) + above[c.cell1] * c.t;
        const std::int32_t bottom = below[c.cell0] * (256 - c.t) + below[c.cell1] * c.t;
        row_gain[x] = (top * (256 - r.t) + bottom * r.t) >> 16;
      }
      std::uint8_t* p = frame.pixels.data() + std::size_t{y} * frame.width * 4;
      for (std::uint32_t x = 0; x < frame.width; ++x, p += 4) {
        // A pixel bright already keeps its value: the highlights hold wherever they are.
        const std::int32_t brightest = std::max({p[0], p[1], p[2]});
        const std::int32_t g = 256 + (((row_gain[x] - 256) * (255 - brightest)) >> 8);
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, (p[c] * g + 128) >> 8));
      }
    }
  });
}

MergedPhoto merge_burst(std::span<const std::shared_ptr<const Frame>> burst) {
  if (burst.empty() || !burst.front() || !valid(*burst.front())) return {};
  const Frame& reference = *burst.front();
  const auto single = [&] { return MergedPhoto{reference, 1}; };
  if (burst.size() < 2 || reference.width < 16 || reference.height < 16) return single();
  const std::uint32_t noise = difference_noise(reference);
  const std::vector<Plane> ref_levels = pyramid(reference);
  std::vector<Aligned> others;
  for (const auto& frame : burst.subspan(1).first(std::min(burst.size() - 1, kMaxBurst))) {
    if (!frame || !valid(*frame) || frame->width != reference.width || frame->height != reference.height) continue;
    if (const auto shift = align_pyramids(reference, ref_levels, *frame, noise))
      others.push_back({frame.get(), *shift});
  }
  if (others.empty()) return single();
  MergedPhoto merged{Frame::blank(reference.width, reference.height), others.size() + 1};
  merge_into(merged.image, reference, others, noise);
  tone_map(merged.image);
  return merged;
}

}  // namespace camera::hdr
