#include "apps/camera/src/scanner/decode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include "runtime/text/utf8.hpp"

namespace camera {

namespace {

// QR only; otherwise the library's full effort: the harder finder-pattern
// search, and further passes over copies shrunk by 3 in each direction while
// the image is large. The shrunk copies find codes whose modules are large and
// soft, common in 4K frames, that the full-size pass misses; the library
// reports their corners in the coordinates of the image it was given. At
// 3840 x 2160 a frame costs about 20 ms of one core, a fifth of it for the
// shrunk copies.
ZXing::DecodeHints qr_hints() {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  // Bytes that name no character set are UTF-8, never a guess: left to itself the library
  // reads a whole payload as Latin-1 (or Shift_JIS) for one byte that is not UTF-8.
  hints.setCharacterSet("UTF-8");
  return hints;
}

// The payload as text. The library converts what the symbol declares (an ECI, a QR code's
// Kanji segments in Shift_JIS), but its UTF-8 conversion stops at the first ill-formed
// sequence and drops the rest. When the text it gives is such a cut-off start of the bytes,
// they are decoded here instead, each bad sequence becoming U+FFFD and every valid character
// kept.
std::string payload_text(const ZXing::Result& result) {
  std::string text = result.text();
  const ZXing::ByteArray& bytes = result.bytes();
  const std::span<const std::uint8_t> raw(bytes.data(), bytes.size());
  if (!utf8::is_valid(raw)) {
    std::string whole = utf8::decode_lossy(raw);
    if (whole.starts_with(text)) return whole;
  }
  return text;
}

void read_codes(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                std::vector<DecodedCode>& codes) {
  const ZXing::ImageView image(pixels, static_cast<int>(width), static_cast<int>(height), ZXing::ImageFormat::Lum);
  for (const ZXing::Result& result : ZXing::ReadBarcodes(image, qr_hints())) {
    if (!result.isValid()) {
      continue;
    }
    DecodedCode code;
    code.text = payload_text(result);
    const auto& position = result.position();
    for (std::size_t i = 0; i < code.corners.size(); ++i) {
      code.corners[i] = {static_cast<float>(position[i].x), static_cast<float>(position[i].y)};
    }
    codes.push_back(std::move(code));
  }
}

// The decoder's binariser takes an 8 x 8 block whose grey levels span 24
// steps or fewer for flat, so a sharp code with little contrast (a dim screen,
// grey on grey) is often lost. When nothing was found and the image's grey
// levels mostly lie in a narrow band, they are spread over the full range and
// the image is read once more.
constexpr int kNarrowBand = 96;

// The image with its middle 98% of grey levels stretched to 0..255, or an
// empty vector when they already span kNarrowBand levels or more. The levels
// are counted on every other row and column.
std::vector<std::uint8_t> stretched_if_narrow(const LumaFrame& luma, std::size_t area) {
  std::array<std::uint64_t, 256> histogram{};
  std::uint64_t samples = 0;
  for (std::uint32_t y = 0; y < luma.height; y += 2) {
    const std::uint8_t* row = luma.luma.data() + static_cast<std::size_t>(y) * luma.width;
    for (std::uint32_t x = 0; x < luma.width; x += 2) {
      ++histogram[row[x]];
    }
    samples += (luma.width + 1) / 2;
  }
  const std::uint64_t tail = samples / 100;
  int lo = 0;
  for (std::uint64_t seen = histogram[0]; seen <= tail && lo < 255;) {
    seen += histogram[static_cast<std::size_t>(++lo)];
  }
  int hi = 255;
  for (std::uint64_t seen = histogram[255]; seen <= tail && hi > 0;) {
    seen += histogram[static_cast<std::size_t>(--hi)];
  }
  if (hi <= lo || hi - lo >= kNarrowBand) {
    return {};
  }
  std::array<std::uint8_t, 256> map{};
  for (int v = 0; v < 256; ++v) {
    map[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::clamp((v - lo) * 255 / (hi - lo), 0, 255));
  }
  std::vector<std::uint8_t> out(area);
  std::transform(luma.luma.begin(), luma.luma.begin() + static_cast<std::ptrdiff_t>(area), out.begin(),
                 [&map](std::uint8_t v) { return map[v]; });
  return out;
}

}  // namespace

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

  read_codes(luma.luma.data(), luma.width, luma.height, codes);
  if (codes.empty()) {
    // Same geometry, so the corners need no change.
    const std::vector<std::uint8_t> stretched = stretched_if_narrow(luma, static_cast<std::size_t>(area));
    if (!stretched.empty()) {
      read_codes(stretched.data(), luma.width, luma.height, codes);
    }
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
