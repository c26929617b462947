#pragma once

// Finding and decoding QR codes and barcodes in grey-scale images.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/codes/code_format.hpp"
#include "apps/camera/src/codes/payload.hpp"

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
  CodeFormat format = CodeFormat::QrCode;
  // Top-left, top-right, bottom-right, bottom-left of the code as it reads; for a barcode, the
  // box around its bars.
  std::array<CornerPoint, 4> corners{};
};

// The code chosen from an image, classified.
struct ScanHit {
  std::string raw;
  CodeFormat format = CodeFormat::QrCode;
  PayloadKind kind;
  std::array<CornerPoint, 4> corners{};
};

// The most codes one image is read for.
inline constexpr std::size_t kMaxCodesPerImage = 64;

// Every code found in the image: two-dimensional codes in the decoder's detection order, then
// barcodes, then what a reading in tiles adds where several codes were found; codes that fail
// to decode are left out. When the plain reading finds nothing, the image is read again in
// other ways (stretched contrast, inverted, other thresholds, turned barcodes, its middle
// enlarged twice for small modules) until one finds something. Empty when a dimension is 0,
// the buffer holds fewer than width * height bytes, or the image has more than 2^31 - 1 pixels
// (more than the decoder can address).
std::vector<DecodedCode> decode_luma(const image::GreyImage& luma);

// A live frame, read in one of the ways of a round of kLiveRound frames, so that no frame
// costs more than one reading of about a 1080p image: two-dimensional codes and barcodes are
// looked for on alternate frames, and every other pair of frames takes one of the other ways
// of reading in turn. A frame larger than 1080p is read at half size (but for the reading of
// its middle, taken at full size). `frame_number` counts live scans from 1; the first reads
// two-dimensional codes. At most one barcode is reported.
inline constexpr std::uint64_t kLiveRound = 24;
inline constexpr std::uint64_t kLiveFullSizeArea = 1920 * 1088;
std::vector<DecodedCode> decode_frame(const image::GreyImage& luma, std::uint64_t frame_number);
// Whether live frame `frame_number` gives codes of `format`'s kind (two-dimensional codes or
// barcodes) their plain reading. Only such a frame that misses a code shown tells that it has
// gone: the other frames read the other kind, or try a hard frame another way.
bool live_frame_reads_plainly(std::uint64_t frame_number, CodeFormat format);

// The code nearest the image's centre among `codes`, classified; nullopt when there is none.
std::optional<ScanHit> choose_hit(std::vector<DecodedCode> codes, std::uint32_t width, std::uint32_t height);

// choose_hit over decode_luma.
std::optional<ScanHit> decode_still(const image::GreyImage& luma);

}  // namespace camera
