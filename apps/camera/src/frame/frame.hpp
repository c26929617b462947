#pragma once

// RGBA frames, the small pixel toolkit that draws into them, the grey-scale
// copy the code scanner reads, and the procedural sample scenes that stand in
// for a camera.
//
// Every drawing operation silently skips pixels outside the frame, so callers
// can draw shapes that overhang the edges without clipping them first.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/image/pixels.hpp"

namespace camera {

// A picture from the camera or a sample scene: its RGBA pixels and what the camera said of
// them. Anything that reads only pixels takes an image::RgbaImage, which a frame is.
struct Frame : image::RgbaImage {
  Frame() = default;
  Frame(std::vector<std::uint8_t> pixels_, std::uint32_t width_, std::uint32_t height_)
      : image::RgbaImage{std::move(pixels_), width_, height_} {}

  // The camera's own JPEG of exactly these pixels, when it sent MJPEG: a clip
  // stores it as it is instead of compressing the pixels again. Shared, since
  // the bytes never change once received.
  std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
  // The JPEG's own size when the pixels show it at a reduced scale (the viewfinder needs no
  // more than the window's pixels); 0 x 0 when the pixels are the JPEG's own size. A photo or
  // a clip decodes the JPEG again at this size (full_size_picture).
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  // When the camera delivered the frame; unset for painted sample frames. A clip
  // places each frame at its time so that it plays as long as it was recorded.
  std::optional<std::chrono::steady_clock::time_point> arrived;
  // The pixels are the camera's JPEG at a reduced scale.
  bool reduced() const { return jpeg != nullptr && full_width != 0 && full_height != 0; }

  // Turned left for right, as a mirror shows it (the front camera's viewfinder). The code
  // scanner never reads such a frame: a mirrored code does not decode.
  bool mirrored = false;

  // A frame of the given size with every byte 0 (transparent black).
  // Throws std::length_error when width * height * 4 does not fit in memory
  // addresses at all.
  static Frame blank(std::uint32_t width, std::uint32_t height);

  friend bool operator==(const Frame&, const Frame&) = default;
};

// ---- Validity limits ------------------------------------------------------
// Each user of a frame checks the limit that concerns it. All arithmetic is
// in 64 bits so the products cannot overflow.

inline constexpr std::uint64_t kMaxCapturePixels = 8'847'360;    // 4096 x 2160
inline constexpr std::uint64_t kMaxDeliveredBytes = 50'331'648;  // 48 MiB
inline constexpr std::uint64_t kMaxPhotoPixels = 33'554'432;     // 2^25

// Non-zero dimensions, at most max_pixels pixels, and exactly width * height * 4 bytes.
bool frame_shape_ok(std::uint32_t width, std::uint32_t height, std::uint64_t byte_len, std::uint64_t max_pixels);

// A raw buffer as the capture pipeline receives it.
bool is_capture_buffer_ok(std::uint32_t width, std::uint32_t height, std::uint64_t byte_len);

// A frame the application accepts as its latest live or sample frame.
bool is_deliverable(const Frame& frame);

// A frame the photo writer accepts.
bool is_encodable_photo(const Frame& frame);

// ---- Numeric helpers --------------------------------------------------------

// Float to signed 32-bit toward zero, saturating at the limits, NaN as 0.
inline std::int32_t trunc_i32(float v) {
  if (std::isnan(v)) {
    return 0;
  }
  if (v >= 2147483648.0f) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (v <= -2147483648.0f) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(v);
}

// Float to one colour channel: clamped to 0..255, truncated, NaN as 0.
inline std::uint8_t channel_u8(float v) {
  v = v > 0.0f ? v : 0.0f;  // NaN fails the comparison and becomes 0
  v = v < 255.0f ? v : 255.0f;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

// Integer hash of n to a float in -1..1. All integer arithmetic wraps at 32
// bits (done on unsigned values so it is well defined).
inline float hash_noise(std::int32_t n) {
  auto u = static_cast<std::uint32_t>(n);
  u ^= u << 13;
  const std::uint32_t v = (u * (u * u * 15731u + 789221u) + 1376312589u) & 0x7FFF'FFFFu;
  // v fits in 31 bits, so the signed conversion is exact (and vectorises).
  return 1.0f - static_cast<float>(static_cast<std::int32_t>(v)) / 1073741824.0f;
}

// ---- Drawing ----------------------------------------------------------------

// Byte offset of pixel (x, y), or SIZE_MAX when the pixel lies outside the
// frame or its 4 bytes would run past the end of the pixel buffer.
inline std::size_t pixel_offset(const Frame& frame, std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= frame.width || static_cast<std::uint32_t>(y) >= frame.height) {
    return SIZE_MAX;
  }
  const std::size_t offset = (static_cast<std::size_t>(y) * frame.width + static_cast<std::size_t>(x)) * 4;
  if (offset + 4 > frame.pixels.size()) {
    return SIZE_MAX;
  }
  return offset;
}

// Colours are packed as red in bits 0-7, green 8-15, blue 16-23; higher bits are ignored.
inline constexpr std::uint32_t pack_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}
inline constexpr std::uint8_t red_of(std::uint32_t c) { return static_cast<std::uint8_t>(c & 0xFF); }
inline constexpr std::uint8_t green_of(std::uint32_t c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
inline constexpr std::uint8_t blue_of(std::uint32_t c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }

// Writes the three channels and makes the pixel opaque.
inline void put_pixel(Frame& frame, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::size_t at = pixel_offset(frame, x, y);
  if (at == SIZE_MAX) {
    return;
  }
  std::uint8_t* p = frame.pixels.data() + at;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
}

namespace detail {
// alpha * new + (1 - alpha) * old per channel, alpha already clamped to 0..1.
inline void blend_at(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, float alpha) {
  const float keep = 1.0f - alpha;
  p[0] = channel_u8(alpha * static_cast<float>(r) + keep * static_cast<float>(p[0]));
  p[1] = channel_u8(alpha * static_cast<float>(g) + keep * static_cast<float>(p[1]));
  p[2] = channel_u8(alpha * static_cast<float>(b) + keep * static_cast<float>(p[2]));
  p[3] = 255;
}

inline float clamp_unit(float v) {
  // NaN passes through unchanged, as with a plain clamp.
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
}  // namespace detail

// Mixes the colour into the pixel with the given opacity (clamped to 0..1)
// and makes the pixel opaque.
inline void blend_pixel(Frame& frame, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                        float alpha) {
  const std::size_t at = pixel_offset(frame, x, y);
  if (at == SIZE_MAX) {
    return;
  }
  detail::blend_at(frame.pixels.data() + at, r, g, b, detail::clamp_unit(alpha));
}

// put_pixel over x0 <= x < x1, y0 <= y < y1; an empty or inverted rectangle draws nothing.
void fill_rect(Frame& frame, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t colour);

// Per channel a + (b - a) * t with t clamped to 0..1, in float, clamped and truncated.
inline std::uint32_t lerp_color(std::uint32_t a, std::uint32_t b, float t) {
  const float u = detail::clamp_unit(t);
  const auto mix = [u](std::uint8_t ca, std::uint8_t cb) {
    const float fa = static_cast<float>(ca);
    return channel_u8(fa + (static_cast<float>(cb) - fa) * u);
  };
  return pack_rgb(mix(red_of(a), red_of(b)), mix(green_of(a), green_of(b)), mix(blue_of(a), blue_of(b)));
}

// ---- Conversions and synthesis ----------------------------------------------

// Turns the frame left for right in place and flips its mirrored flag. The camera's own JPEG
// no longer shows these pixels: a full-size frame drops it; a reduced one keeps it as the
// only source of its full picture, which full_size_picture turns as well.
void mirror_frame(Frame& frame);

// The frame's picture at full size: a reduced frame's JPEG decoded whole (turned as the frame
// is), any other frame as it is, unshared. The error says why the JPEG did not decode; a
// broken one never reaches a frame, so that is a fault of memory or of the decoder.
std::expected<std::shared_ptr<const Frame>, std::string> full_size_picture(std::shared_ptr<const Frame> frame);
// The same for a reduced frame, decoded into a new one.
std::expected<Frame, std::string> decode_full_picture(const Frame& reduced);

// Grey value 0.299 R + 0.587 G + 0.114 B rounded down, computed exactly in
// integers; alpha is ignored. A frame (or a decoded picture) whose buffer is
// shorter than its size gives zeros for the missing pixels.
image::GreyImage frame_to_luma(const image::RgbaImage& rgba);
// The same into `out`, reusing its buffer: a caller converting frame after
// frame of the same size allocates nothing after the first.
void frame_to_luma(const image::RgbaImage& rgba, image::GreyImage& out);

// A procedurally painted landscape. scene mod 6 picks the palette and the
// decoration; the whole scene byte also seeds the grain and the hill phase.
Frame sample_frame(std::uint8_t scene, std::uint32_t width, std::uint32_t height);

}  // namespace camera
