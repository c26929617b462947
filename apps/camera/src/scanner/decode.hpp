#pragma once

// Finding and decoding QR codes in grey-scale images.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/scanner/payload.hpp"

namespace camera {

// A point in the coordinates of the scanned grey-scale image.
struct CornerPoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const CornerPoint&, const CornerPoint&) = default;
};

// One decoded code, as the decoder reported it.
struct DecodedCode {
  std::string text;
  // Top-left, top-right, bottom-right, bottom-left of the code as it reads.
  std::array<CornerPoint, 4> corners{};
};

// The code chosen from an image, classified.
struct ScanHit {
  std::string raw;
  std::string format = "QR Code";  // only QR codes are decoded
  PayloadKind kind;
  std::array<CornerPoint, 4> corners{};
};

// Every QR code found in the image, in the decoder's detection order; codes
// that fail to decode are left out. Empty when a dimension is 0, the buffer
// holds fewer than width * height bytes, or the image has more than 2^31 - 1
// pixels (more than the decoder can address).
std::vector<DecodedCode> decode_luma(const LumaFrame& luma);

// The first code of decode_luma, classified; nullopt when there is none.
std::optional<ScanHit> decode_still(const LumaFrame& luma);

}  // namespace camera
