#include "apps/camera/src/codes/qr_sample.hpp"

#include <qrencode.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace camera {
namespace {

struct QrCodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeFree>;

// Level M in the smallest version that fits, as 8-bit data so the payload
// (including any NUL bytes or non-ASCII text) is kept exactly.
QrCodePtr encode(std::string_view payload) {
  if (payload.empty() || payload.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  return QrCodePtr(QRcode_encodeData(static_cast<int>(payload.size()),
                                     reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M));
}

}  // namespace

QrSample qr_sample_frame(std::uint8_t scene, std::uint32_t width, std::uint32_t height, std::string_view payload) {
  QrSample sample{sample_frame(scene, width, height), std::nullopt};
  const QrCodePtr code = encode(payload);
  if (!code || code->width <= 0) {
    return sample;
  }

  // Geometry in 64 bits: with the quiet zone of 4 modules each side the code
  // measures (n + 8) * m pixels and sits slightly above the centre.
  const std::int64_t n = code->width;
  const auto w = static_cast<std::int64_t>(width);
  const auto h = static_cast<std::int64_t>(height);
  std::int64_t m = trunc_i32(0.4f * static_cast<float>(height)) / (n + 8);
  if (m < 3) {
    m = 2;
  }
  const std::int64_t c = (n + 8) * m;
  const std::int64_t left = (w - c) / 2;
  const std::int64_t top = (h - c) / 2 - h / 22;

  Frame& frame = sample.frame;
  const auto coord = [](std::int64_t v) {
    // Far-off coordinates only need to stay off the frame.
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v < lo ? lo : (v > hi ? hi : v));
  };

  // Drop shadow: ten offset rectangles of fading black.
  for (std::int64_t i = 0; i < 10; ++i) {
    const float alpha = 0.12f - 0.011f * static_cast<float>(i);
    const std::int64_t x0 = std::max<std::int64_t>(left - 2 * m + i, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top - 2 * m + i, 0);
    const std::int64_t x1 = std::min<std::int64_t>(left + c + 2 * m + i, w);
    const std::int64_t y1 = std::min<std::int64_t>(top + c + 2 * m + i, h);
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) {
        blend_pixel(frame, coord(x), coord(y), 0, 0, 0, alpha);
      }
    }
  }

  fill_rect(frame, coord(left - 2 * m), coord(top - 2 * m), coord(left + c + 2 * m), coord(top + c + 2 * m), 0xFAFAFA);

  const unsigned char* modules = code->data;
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t j = 0; j < n; ++j) {
      if ((modules[i * n + j] & 1) == 0) {
        continue;  // light modules keep the card colour
      }
      fill_rect(frame, coord(left + (j + 4) * m), coord(top + (i + 4) * m), coord(left + (j + 5) * m),
                coord(top + (i + 5) * m), 0x111111);
    }
  }

  sample.scan = decode_still(frame_to_luma(frame));
  return sample;
}

}  // namespace camera
