/*
 * Builds, checks, paints and transforms RGBA frames stored as width*height*4 bytes in row order.
 * The size checks reject products that would overflow or go past the capture, photo and delivery
 * limits. fill_rect clips to the frame and writes pixel by pixel when the buffer is short.
 * sample_frame paints a synthetic scene: a sky and ground gradient, a scene layer chosen by scene
 * % 6, then grain and vignette over everything. A reduced frame can carry the camera's JPEG, and
 * decode_full_picture and full_size_picture rebuild the full picture from it, flipping it again
 * when the reduced frame is mirrored.
 */
#include "apps/camera/src/frame/frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "runtime/image/image.hpp"

namespace camera {

// Multiplies in 64 bits so width*height cannot wrap, and throws when the byte count would not fit
// size_t; every byte starts at zero, which is transparent black.
Frame Frame::blank(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > SIZE_MAX / 4) {
    throw std::length_error("frame size overflows the address space");
  }
  Frame frame;
  frame.pixels.assign(static_cast<std::size_t>(pixels) * 4, 0);
  frame.width = width;
  frame.height = height;
  return frame;
}

// Zero dimensions are rejected, and the 64-bit product keeps 65536*65536 from wrapping to 0;
// max_pixels is checked before pixels*4 is formed, and byte_len must equal that product exactly,
// so padded or short buffers fail.
bool frame_shape_ok(std::uint32_t width, std::uint32_t height, std::uint64_t byte_len, std::uint64_t max_pixels) {
  if (width == 0 || height == 0) {
    return false;
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  return pixels <= max_pixels && byte_len == pixels * 4;
}

bool is_capture_buffer_ok(std::uint32_t width, std::uint32_t height, std::uint64_t byte_len) {
  return frame_shape_ok(width, height, byte_len, kMaxCapturePixels);
}

// A deliverable frame must pass the capture shape test and also stay within the delivery byte
// limit.
bool is_deliverable(const Frame& frame) {
  const std::uint64_t len = frame.pixels.size();
  return is_capture_buffer_ok(frame.width, frame.height, len) && len <= kMaxDeliveredBytes;
}

// Photo encoding uses the same shape rule, but with its own pixel limit.
bool is_encodable_photo(const Frame& frame) {
  return frame_shape_ok(frame.width, frame.height, frame.pixels.size(), kMaxPhotoPixels);
}

namespace {

// True only when the buffer holds exactly the pixels that width and height name; fill_rect takes
// its fast row path only in that case.
bool well_formed(const Frame& frame) {
  return frame.pixels.size() == static_cast<std::size_t>(frame.width) * frame.height * 4;
}

// Signed coordinate range [lo, hi) clipped to [0, limit).
struct Span {
  std::int64_t begin;
  std::int64_t end;
  // A range that lies wholly outside the frame comes out empty, e.g. lo=-10, hi=-2 becomes [0,-2).
  bool empty() const { return begin >= end; }
};
// The upper bound is kept as given, so hi < lo yields an empty span rather than a swapped one.
Span clip(std::int64_t lo, std::int64_t hi, std::uint32_t limit) {
  return {std::max<std::int64_t>(lo, 0), std::min<std::int64_t>(hi, limit)};
}

}  // namespace

// Fills [x0,x1) x [y0,y1) with opaque colour; coordinates may be negative or past the frame, e.g.
// x0=-5, x1=3 on a frame 10 wide fills columns 0 to 2.
void fill_rect(Frame& frame, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour) {
  const std::uint8_t r = red_of(colour);
  const std::uint8_t g = green_of(colour);
  const std::uint8_t b = blue_of(colour);
  const Span xs = clip(x0, x1, frame.width);
  const Span ys = clip(y0, y1, frame.height);
  if (xs.empty() || ys.empty()) {
    return;
  }
  if (!well_formed(frame)) {
    // A short buffer: let put_pixel decide pixel by pixel.
    for (auto y = ys.begin; y < ys.end; ++y) {
      for (auto x = xs.begin; x < xs.end; ++x) {
        put_pixel(frame, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), r, g, b);
      }
    }
    return;
  }
  // Each row is written from its first clipped column through a raw pointer, which well_formed has
  // shown stays inside the buffer.
  const std::size_t stride = static_cast<std::size_t>(frame.width) * 4;
  for (auto y = ys.begin; y < ys.end; ++y) {
    std::uint8_t* p =
        frame.pixels.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(xs.begin) * 4;
    for (auto x = xs.begin; x < xs.end; ++x, p += 4) {
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
}

// Allocates its own output; the two-argument form lets a caller reuse one buffer across frames.
image::GreyImage frame_to_luma(const image::RgbaImage& rgba) {
  image::GreyImage out;
  frame_to_luma(rgba, out);
  return out;
}

void frame_to_luma(const image::RgbaImage& rgba, image::GreyImage& out) {
  const std::uint32_t width = rgba.width;
  const std::uint32_t height = rgba.height;
  out.width = width;
  out.height = height;
  const std::size_t area = static_cast<std::size_t>(width) * height;
  out.pixels.resize(area);
  // Converts only as many pixels as the source actually holds and sets the rest of the output to
  // 0, so a short RGBA buffer gives a black tail instead of a read past its end.
  const std::size_t n = std::min(area, rgba.pixels.size() / 4);
  std::fill(out.pixels.begin() + static_cast<std::ptrdiff_t>(n), out.pixels.end(), std::uint8_t{0});
  // floor((299 R + 587 G + 114 B) / 1000), the Rec. 601 weights, worked out
  // exactly in 16-bit lanes so that the loop vectorises even on baseline x86-64
  // (which has no 32-bit vector multiply):
  //   sum / 8 = 37 R + 73 G + 14 B + (3 R + 3 G + 2 B) / 8, at most 31875;
  //   u / 125 = (u * 33555) >> 22 for every u up to 31875.
  // Single-precision float arithmetic gives the same byte for all but 836 of
  // the 2^24 colours: those whose weighted sum is a whole number and where
  // float rounding lands just below it, so float gives one less.
  const std::uint8_t* p = rgba.pixels.data();
  std::uint8_t* l = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t r = p[4 * i];
    const std::uint16_t g = p[4 * i + 1];
    const std::uint16_t b = p[4 * i + 2];
    // White (r=g=b=255) gives 124*255 + (8*255 >> 3) = 31620 + 255 = 31875, the largest possible
    // sum, so the 16-bit cast loses nothing.
    const auto eighth = static_cast<std::uint16_t>(37 * r + 73 * g + 14 * b + ((3 * r + 3 * g + 2 * b) >> 3));
    // For white, (31875*33555) >> 16 = 16320 and 16320 >> 6 = 255, the same as 255000/1000;
    // splitting the shift into 16 then 6 keeps the intermediate within 16 bits.
    const auto high = static_cast<std::uint16_t>((std::uint32_t{eighth} * std::uint32_t{33555}) >> 16);
    l[i] = static_cast<std::uint8_t>(high >> 6);
  }
}

namespace {

// Colours for one scene: the ends of the sky gradient, the ground, the hill and building colour,
// and the light source.
struct Palette {
  std::uint32_t sky_top;
  std::uint32_t sky_horizon;
  std::uint32_t ground;
  std::uint32_t hill;
  std::uint32_t sun;
};

// sample_frame indexes this table with scene % 6, so every scene byte picks one of these six.
constexpr std::array<Palette, 6> kPalettes{{
    {pack_rgb(0x60, 0xA5, 0xFA), pack_rgb(0xBF, 0xDB, 0xFE), pack_rgb(0x34, 0x60, 0x40), pack_rgb(0x1E, 0x3A, 0x46),
     pack_rgb(0xFA, 0xFA, 0xF0)},
    {pack_rgb(0xF4, 0x72, 0x5A), pack_rgb(0xFC, 0xD3, 0x4D), pack_rgb(0x3C, 0x28, 0x3C), pack_rgb(0x58, 0x1C, 0x40),
     pack_rgb(0xFF, 0xED, 0xC8)},
    {pack_rgb(0x1E, 0x29, 0x3B), pack_rgb(0x47, 0x55, 0x69), pack_rgb(0x0F, 0x12, 0x1C), pack_rgb(0x33, 0x41, 0x55),
     pack_rgb(0xFA, 0xCC, 0x15)},
    {pack_rgb(0x3C, 0x32, 0x46), pack_rgb(0x78, 0x5A, 0x6E), pack_rgb(0x28, 0x1E, 0x2D), pack_rgb(0x5A, 0x46, 0x5A),
     pack_rgb(0xF4, 0xD3, 0xBC)},
    {pack_rgb(0x86, 0xC0, 0xA0), pack_rgb(0xD6, 0xE8, 0xC8), pack_rgb(0x22, 0x46, 0x30), pack_rgb(0x18, 0x36, 0x28),
     pack_rgb(0xF5, 0xF5, 0xE1)},
    {pack_rgb(0xFA, 0xC8, 0x8C), pack_rgb(0xFC, 0xE8, 0xC4), pack_rgb(0xB0, 0x7C, 0x4E), pack_rgb(0x8C, 0x5C, 0x3C),
     pack_rgb(0xFF, 0xF4, 0xDE)},
}};

constexpr std::uint32_t kBlack = 0x000000;
// Mixed into each building by a varying amount to darken it.
constexpr std::uint32_t kNightBlue = pack_rgb(0x0C, 0x0E, 0x16);

// Painting helpers for a well-formed frame: the pixel at (x, y) is in range.
class Canvas {
 public:
  // Keeps a reference to the frame, so the frame must outlive the canvas and keep its width,
  // because the stride is fixed here.
  explicit Canvas(Frame& frame) : frame_(frame), stride_(static_cast<std::size_t>(frame.width) * 4) {}

  // Does no bounds check, so callers must pass coordinates that are already clipped to a
  // well-formed frame.
  std::uint8_t* at(std::int64_t x, std::int64_t y) {
    return frame_.pixels.data() + static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) * 4;
  }
  void put(std::int64_t x, std::int64_t y, std::uint32_t c) {
    std::uint8_t* p = at(x, y);
    p[0] = red_of(c);
    p[1] = green_of(c);
    p[2] = blue_of(c);
    p[3] = 255;
  }
  // alpha is clamped to [0,1] before blending.
  void blend(std::int64_t x, std::int64_t y, std::uint32_t c, float alpha) {
    detail::blend_at(at(x, y), red_of(c), green_of(c), blue_of(c), detail::clamp_unit(alpha));
  }
  // Builds the opaque pixel once as a 4-byte word and copies it into every column of the row.
  void fill_row(std::int64_t y, std::uint32_t c) {
    const std::array<std::uint8_t, 4> px{red_of(c), green_of(c), blue_of(c), 255};
    std::uint32_t word = 0;
    std::memcpy(&word, px.data(), 4);
    std::uint8_t* p = at(0, y);
    for (std::uint32_t x = 0; x < frame_.width; ++x) {
      std::memcpy(p + static_cast<std::size_t>(x) * 4, &word, 4);
    }
  }

 private:
  Frame& frame_;
  std::size_t stride_;
};

// Draws a disc of radius 0.1*height in the middle column, 0.12*height above the horizon h, with a
// halo out to 3r whose alpha falls from 0.35 at r to 0 at 3r; for height 480, r=48 and the halo
// reaches 144. Only rows above the horizon are touched.
void paint_sun(Canvas& canvas, const Palette& pal, std::uint32_t width, std::uint32_t height, std::int32_t h) {
  const float cx = static_cast<float>(width) * 0.5f;
  const float cy = static_cast<float>(h) - 0.12f * static_cast<float>(height);
  const float r = 0.1f * static_cast<float>(height);
  const float halo = 3.0f * r;
  const float halo_width = 2.0f * r;
  const std::int64_t rows = std::min<std::int64_t>(h, height);
  // Only the halo's bounding box can change; the margin of 2 pixels covers
  // the rounding of x - cx, so the per-pixel test below still decides.
  const Span xs = clip(static_cast<std::int64_t>(std::floor(cx - halo)) - 2,
                       static_cast<std::int64_t>(std::ceil(cx + halo)) + 2, width);
  for (std::int64_t y = 0; y < rows; ++y) {
    const float dy = static_cast<float>(y) - cy;
    const float dy2 = dy * dy;
    if (std::sqrt(dy2) >= halo) {
      continue;  // d >= |dy| for every pixel of the row
    }
    for (std::int64_t x = xs.begin; x < xs.end; ++x) {
      const float dx = static_cast<float>(x) - cx;
      const float d = std::sqrt(dx * dx + dy2);
      if (d < r) {
        canvas.blend(x, y, pal.sun, 0.95f);
      } else if (d < halo) {
        canvas.blend(x, y, pal.sun, (1.0f - (d - r) / halo_width) * 0.35f);
      }
    }
  }
}

// Lays buildings out from left to right, each spanning bx to bx+w+24, and then advances bx by
// w+28, which leaves a 4-pixel gap; it paints through fill_rect, which clips tops that lie above
// row 0.
void paint_skyline(Frame& frame, const Palette& pal, std::int32_t scene, std::uint32_t width, std::uint32_t height,
                   std::int32_t h) {
  // Seeds and building numbers are wrapping 32-bit values.
  const auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
  const auto add = [](std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
  };
  std::int64_t bx = 0;
  std::uint32_t k = 0;
  while (bx < static_cast<std::int64_t>(width)) {
    // Width, height and shade seeds mix the building number with the scene through wrap, so the
    // 64-bit products fold back into 32-bit seeds.
    const std::int32_t w = trunc_i32(hash_noise(wrap(7LL * k + 31LL * scene)) * 46.0f);
    const std::int32_t b = trunc_i32((hash_noise(wrap(13LL * k + 3)) * 0.34f + 0.18f) * static_cast<float>(height));
    const std::int32_t top = wrap(static_cast<std::int64_t>(h) - b);
    const std::uint32_t colour = lerp_color(pal.hill, kNightBlue, hash_noise(wrap(5LL * k)) * 0.6f);
    const std::int64_t right = std::min<std::int64_t>(bx + w + 24, width);
    fill_rect(frame, static_cast<std::int32_t>(bx), top, static_cast<std::int32_t>(right), h, colour);

    // Lit windows.
    std::int32_t row_seed = wrap(131LL * bx + 57LL * top + 1111 + k);
    // Window rows step by 11 from 8 below the top and stop 6 above the horizon, columns step by 9
    // across the building, and a window lights only when its seed's noise is above 0.45.
    for (std::int64_t wy = static_cast<std::int64_t>(top) + 8; wy < static_cast<std::int64_t>(h) - 6; wy += 11) {
      std::int32_t seed = row_seed;
      for (std::int64_t wx = bx + 5; wx < bx + w + 19; wx += 9) {
        if (hash_noise(seed) > 0.45f) {
          const auto x = static_cast<std::int32_t>(wx);
          const auto y = static_cast<std::int32_t>(wy);
          blend_pixel(frame, x, y, red_of(pal.sun), green_of(pal.sun), blue_of(pal.sun), 0.85f);
          blend_pixel(frame, x + 1, y, red_of(pal.sun), green_of(pal.sun), blue_of(pal.sun), 0.85f);
          blend_pixel(frame, x, y + 1, red_of(pal.sun), green_of(pal.sun), blue_of(pal.sun), 0.6f);
        }
        // Seeds advance by fixed wrapping steps per window and per row, so each window draws its
        // own noise value.
        seed = add(seed, 1179);
      }
      row_seed = add(row_seed, 627);
    }

    bx += static_cast<std::int64_t>(w) + 28;
    ++k;
  }
}

// Scatters 26 soft discs with centres in the sky rows [0,h) and radius hash_noise*34+10; each
// disc's alpha falls from 0.25 at the centre to 0 at its edge.
void paint_lights(Canvas& canvas, const Palette& pal, std::int32_t scene, std::uint32_t width, std::uint32_t height,
                  std::int32_t h) {
  for (std::int32_t k = 0; k < 26; ++k) {
    const std::int64_t cx = trunc_i32(hash_noise(17 * k + scene) * static_cast<float>(width));
    const std::int64_t cy = trunc_i32(hash_noise(31 * k + 7) * static_cast<float>(h));
    const float r = hash_noise(13 * k + 3) * 34.0f + 10.0f;
    const std::int64_t big_r = trunc_i32(r);
    // !(r > 0) is also true for NaN, so such a radius is skipped as well.
    if (!(r > 0.0f)) {
      continue;
    }
    const std::uint32_t colour = lerp_color(pal.sun, pal.sky_top, hash_noise(5 * k));
    // The square [c-R, c+R) is clipped to the frame, and then the distance test keeps only the
    // disc.
    const Span xs = clip(cx - big_r, cx + big_r, width);
    const Span ys = clip(cy - big_r, cy + big_r, height);
    for (std::int64_t y = ys.begin; y < ys.end; ++y) {
      for (std::int64_t x = xs.begin; x < xs.end; ++x) {
        // Squared distance is computed in 64-bit integers, followed by a single float sqrt.
        const std::int64_t sq = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        const float d = std::sqrt(static_cast<float>(sq));
        if (d < r) {
          canvas.blend(x, y, colour, (1.0f - d / r) * 0.25f);
        }
      }
    }
  }
}

// Paints three ridges whose base lines sit 3, 2 and 1 bands (height/18) above the horizon, with
// amplitudes of 0.05, 0.07 and 0.09 of height; each column is filled from the ridge down to the
// horizon, so later, lower ridges paint over earlier ones.
void paint_hills(Canvas& canvas, const Palette& pal, std::int32_t scene, std::uint32_t width, std::uint32_t height,
                 std::int32_t h) {
  const float w = static_cast<float>(width);
  const float scene_f = static_cast<float>(scene);
  const std::int64_t bottom = std::min<std::int64_t>(h, height);
  const std::int64_t band = height / 18;
  for (std::int32_t k = 0; k < 3; ++k) {
    const float kf = static_cast<float>(k);
    const std::uint32_t colour = lerp_color(pal.hill, pal.ground, kf / 3.0f);
    const float a = (0.05f + 0.02f * kf) * static_cast<float>(height);
    const float base = static_cast<float>(static_cast<std::int64_t>(h) - (3 - k) * band);
    const float f = static_cast<float>(k + 2);
    const float ripple = 0.4f * a;
    for (std::int64_t x = 0; x < width; ++x) {
      const float t = f * (static_cast<float>(x) / w * 3.1415927f);
      const float top = base - std::sin(scene_f + t) * a - ripple * std::cos(1.7f * t);
      // Ridge tops above the frame start at row 0, and rows end at the horizon or at the frame
      // height, whichever is smaller.
      for (std::int64_t y = std::max<std::int64_t>(trunc_i32(top), 0); y < bottom; ++y) {
        canvas.put(x, y, colour);
      }
    }
  }
}

// Every pixel gets a little white grain (a hash of its position decides) and
// a darkening towards the corners. Both blends are done with precomputed
// per-row factors so the loops stay simple enough to vectorise; the results
// equal blend_pixel's bit for bit:
//  - white at 4% depends only on the old channel value, so it is a table;
//  - black at alpha a is a * 0 + (1 - a) * old, and a * 0 + y == y exactly,
//    so it is one multiplication (by exactly 1 where there is no vignette).
void paint_grain_and_vignette(Canvas& canvas, std::uint32_t scene, std::uint32_t width, std::uint32_t height) {
  // Blends every possible old value with white at 4% through blend_at itself, so the table matches
  // it exactly.
  std::array<std::uint8_t, 256> grain{};
  for (std::uint32_t v = 0; v < 256; ++v) {
    std::array<std::uint8_t, 4> px{static_cast<std::uint8_t>(v), 0, 0, 0};
    detail::blend_at(px.data(), 255, 255, 255, 0.04f);
    grain[v] = px[0];
  }

  const float wf = static_cast<float>(width);
  const float hf = static_cast<float>(height);
  std::vector<float> dx2(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    const float dx = (static_cast<float>(x) / wf - 0.5f) * 2.0f;
    dx2[x] = dx * dx;
  }
  std::vector<float> factor(width);
  // The same factors per byte of a row, exactly 1 for alpha.
  std::vector<float> keep(static_cast<std::size_t>(width) * 4, 1.0f);
  std::vector<std::uint8_t> grainy(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float dy = (static_cast<float>(y) / hf - 0.5f) * 2.0f;
    const float dy2 = dy * dy;
    // Unsigned products wrap, so the seed stays defined for any scene, x and y, and a pixel gets
    // grain only when its noise is above 0.93.
    const std::uint32_t row_seed = scene * 9176u + y * 668265u;
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto seed = static_cast<std::int32_t>(row_seed + x * 374761u);
      grainy[x] = static_cast<std::uint8_t>(hash_noise(seed) > 0.93f);
      const float d = std::sqrt(dx2[x] + dy2);
      // d is at most about 1.415, so the alpha (d - 0.7) * 0.5 needs no clamping.
      const float alpha = (d - 0.7f) * 0.5f;
      // At the corner (0,0), dx=dy=-1 and d is about 1.414, so alpha is about 0.357 and factor
      // about 0.643; at the centre d=0 and factor is exactly 1.
      factor[x] = d > 0.7f ? 1.0f - alpha : 1.0f;
    }
    std::uint8_t* row = canvas.at(0, y);
    for (std::uint32_t x = 0; x < width; ++x) {
      if (grainy[x] != 0) {
        std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
        p[0] = grain[p[0]];
        p[1] = grain[p[1]];
        p[2] = grain[p[2]];
      }
    }
    // dx grows with x, so the pixels without vignette (factor exactly 1,
    // nothing changes) form one run in the middle of the row: skip it.
    std::size_t clear_begin = 0;
    // Near the top and bottom, every d may be above 0.7; clear_begin then reaches width and the
    // whole row is darkened.
    while (clear_begin < width && factor[clear_begin] != 1.0f) {
      ++clear_begin;
    }
    std::size_t clear_end = clear_begin;
    while (clear_end < width && factor[clear_end] == 1.0f) {
      ++clear_end;
    }
    const auto spread = [&](std::size_t from, std::size_t to) {
      for (std::size_t x = from; x < to; ++x) {
        keep[x * 4] = factor[x];
        keep[x * 4 + 1] = factor[x];
        keep[x * 4 + 2] = factor[x];
      }
    };
    // keep entries inside the clear run may hold factors from earlier rows, but darken never reads
    // them; alpha entries are never written, so they stay 1.
    spread(0, clear_begin);
    spread(clear_end, width);
    // 0 <= factor <= 1 keeps the product inside 0..255; alpha is 255 * 1.
    const auto darken = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        row[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(keep[i] * static_cast<float>(row[i])));
      }
    };
    darken(0, clear_begin * 4);
    darken(clear_end * 4, static_cast<std::size_t>(width) * 4);
  }
}

}  // namespace

// Frame::blank throws for sizes past the address space, and a zero width or height returns the
// empty frame unpainted.
Frame sample_frame(std::uint8_t scene, std::uint32_t width, std::uint32_t height) {
  Frame frame = Frame::blank(width, height);
  if (width == 0 || height == 0) {
    return frame;  // nothing to paint
  }
  Canvas canvas(frame);
  const Palette& pal = kPalettes[scene % 6];
  const std::int32_t seed = scene;

  // h is the horizon row, 62% of the way down: height 480 gives trunc(297.6) = 297.
  const std::int32_t h = trunc_i32(static_cast<float>(height) * 0.62f);
  const std::int64_t sky_rows = std::min<std::int64_t>(h, height);

  // The divisors are at least 1, so a sky or ground of a single row uses t=0 instead of dividing
  // by zero.
  const float d1 = static_cast<float>(h >= 2 ? h : 1);
  for (std::int64_t y = 0; y < sky_rows; ++y) {
    canvas.fill_row(y, lerp_color(pal.sky_top, pal.sky_horizon, static_cast<float>(y) / d1));
  }

  const std::uint32_t dark_ground = lerp_color(pal.ground, kBlack, 0.3f);
  const std::int64_t ground_rows = static_cast<std::int64_t>(height) - h;
  const float d2 = static_cast<float>(ground_rows >= 2 ? ground_rows : 1);
  // Ground rows run from h to the bottom and fade towards the ground colour mixed with 30% black.
  for (std::int64_t y = std::max<std::int64_t>(h, 0); y < height; ++y) {
    canvas.fill_row(y, lerp_color(pal.ground, dark_ground, static_cast<float>(y - h) / d2));
  }

  // Scenes 1 and 5 get a sun, 2 a skyline, 3 lights, and 0 and 4 hills.
  switch (scene % 6) {
    case 1:
    case 5: paint_sun(canvas, pal, width, height, h); break;
    case 2: paint_skyline(frame, pal, seed, width, height, h); break;
    case 3: paint_lights(canvas, pal, seed, width, height, h); break;
    default: paint_hills(canvas, pal, seed, width, height, h); break;
  }

  // Runs last, so grain and vignette cover the sky, the ground and the scene layer alike.
  paint_grain_and_vignette(canvas, scene, width, height);
  return frame;
}

// The pixel flip runs only when the buffer holds width*height pixels, while the mirrored flag
// toggles in every case.
void mirror_frame(Frame& frame) {
  const std::size_t width = frame.width;
  if (width > 0 && frame.pixels.size() >= width * 4 * frame.height) {
    for (std::size_t y = 0; y < frame.height; ++y) {
      std::uint8_t* row = frame.pixels.data() + y * width * 4;
      // Pixels swap as 4-byte words from both ends inwards.
      for (std::size_t left = 0, right = width - 1; left < right; ++left, --right) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, row + left * 4, 4);
        std::memcpy(&b, row + right * 4, 4);
        std::memcpy(row + left * 4, &b, 4);
        std::memcpy(row + right * 4, &a, 4);
      }
    }
  }
  // A full-size frame drops its JPEG, which no longer matches the flipped pixels; a reduced frame
  // keeps it, and the flag tells decode_full_picture to flip the decoded picture.
  if (!frame.reduced()) frame.jpeg.reset();
  frame.mirrored = !frame.mirrored;
}

// Decodes under the capture pixel limit, refuses a picture whose size differs from full_width and
// full_height, and copies the JPEG and the arrival time onto the result.
std::expected<Frame, std::string> decode_full_picture(const Frame& reduced) {
  if (!reduced.jpeg) return std::unexpected(std::string("the frame carries no camera picture"));
  auto decoded = image::decode_jpeg(*reduced.jpeg, kMaxCapturePixels);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->width != reduced.full_width || decoded->height != reduced.full_height) {
    return std::unexpected(std::string("the camera's picture is not the size its frame names"));
  }
  Frame full(std::move(decoded->pixels), decoded->width, decoded->height);
  full.jpeg = reduced.jpeg;
  full.arrived = reduced.arrived;
  // The decoded picture is in the camera's orientation, so the reduced frame's mirroring is
  // applied to it again.
  if (reduced.mirrored) mirror_frame(full);
  return full;
}

// A null frame or one that is already full size is returned as it is; a reduced frame is decoded
// into a new shared frame, and the input is left untouched.
std::expected<std::shared_ptr<const Frame>, std::string> full_size_picture(std::shared_ptr<const Frame> frame) {
  if (!frame || !frame->reduced()) return frame;
  auto full = decode_full_picture(*frame);
  if (!full) return std::unexpected(std::move(full.error()));
  return std::make_shared<const Frame>(std::move(*full));
}

}  // namespace camera
