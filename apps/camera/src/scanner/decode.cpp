#include "apps/camera/src/scanner/decode.hpp"

#include <limits>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace camera {

std::vector<DecodedCode> decode_luma(const LumaFrame& luma) {
  std::vector<DecodedCode> codes;
  if (luma.width == 0 || luma.height == 0) {
    return codes;
  }
  const std::uint64_t area = static_cast<std::uint64_t>(luma.width) * luma.height;
  if (luma.luma.size() < area) {
    return codes;
  }
  if (area > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return codes;  // the decoder addresses pixels with int offsets
  }

  const ZXing::ImageView image(luma.luma.data(), static_cast<int>(luma.width), static_cast<int>(luma.height),
                               ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  for (const ZXing::Result& result : ZXing::ReadBarcodes(image, hints)) {
    if (!result.isValid()) {
      continue;
    }
    DecodedCode code;
    code.text = result.text();
    const auto& position = result.position();
    for (std::size_t i = 0; i < code.corners.size(); ++i) {
      code.corners[i] = {static_cast<float>(position[i].x), static_cast<float>(position[i].y)};
    }
    codes.push_back(std::move(code));
  }
  return codes;
}

std::optional<ScanHit> decode_still(const LumaFrame& luma) {
  std::vector<DecodedCode> codes = decode_luma(luma);
  if (codes.empty()) {
    return std::nullopt;
  }
  DecodedCode& first = codes.front();
  ScanHit hit;
  hit.kind = classify_payload(first.text);
  hit.raw = std::move(first.text);
  hit.corners = first.corners;
  return hit;
}

}  // namespace camera
