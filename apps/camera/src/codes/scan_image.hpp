#pragma once

// Reading a chosen image file for the code scanner: every limit is checked before the pixels
// are decoded, so an oversized or hostile file costs a stat and a header read, nothing more.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/codes/decode.hpp"

namespace camera {

inline constexpr std::uint64_t kMaxScanFileBytes = std::uint64_t{64} << 20;  // 64 MiB
inline constexpr std::uint64_t kMaxScanPixels = 33'554'432;                  // 2^25
// A picked image is scanned within this box; a code that large is plenty for the decoder.
inline constexpr std::uint32_t kScanImageBox = 1024;

// A scan image and the full size of the picture it came from.
struct ScanImage {
  image::GreyImage grey;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  bool scaled() const { return grey.width != source_width || grey.height != source_height; }
};

// Loads a regular file of at most kMaxScanFileBytes whose header (PNG, JPEG, WebP, GIF, TIFF
// or BMP, told by content) names at most kMaxScanPixels, decodes it and converts it to grey.
// With a box, a larger picture is scaled to fit it keeping its aspect ratio (never enlarged);
// a box of 0 keeps the full size. The error says why nothing could be read.
std::expected<ScanImage, std::string> load_scan_image(const std::filesystem::path& path,
                                                      std::uint32_t box = kScanImageBox);

// What a chosen picture holds, and the size of the grey image the corners refer to.
struct StillScan {
  std::optional<ScanHit> hit;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Scans a chosen picture within kScanImageBox, and once more at its full size when that finds
// nothing: scaling blurs away a code that is small in a large photo. The error says why the
// file could not be read, in the words read_codes_in_file uses.
std::expected<StillScan, std::string> scan_still_file(const std::filesystem::path& path);

// Every code in the file at its full resolution, in the decoder's order, with corners in the
// file's pixels; the error says why the file could not be read.
std::expected<std::vector<DecodedCode>, std::string> read_codes_in_file(const std::filesystem::path& path);

// The grey picture the scanner reads of a live frame, into `out`, whose buffer is reused: a
// frame that came as the camera's JPEG decodes straight to grey at the JPEG's full size (no
// colour decoded or converted, and not the viewfinder's reduced pixels); any other frame, or a
// JPEG that does not decode, is converted from its pixels (frame_to_luma).
void live_frame_luma(const Frame& frame, image::GreyImage& out);

// Area-averages a grey image down to fit the box (unchanged when it fits already).
image::GreyImage fit_luma(const image::GreyImage& luma, std::uint32_t box);

}  // namespace camera
