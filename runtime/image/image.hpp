#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "runtime/image/pixels.hpp"

// Still-image codecs: JPEG through TurboJPEG, PNG through libspng; WebP, GIF, TIFF and BMP
// are read only (formats.hpp).
//
// Pictures decode to RgbaImage (pixels.hpp).
// Failures carry the codec's message or a sentence naming the limit broken.
namespace image {

enum class Format : std::uint8_t { Jpeg, Png, WebP, Gif, Tiff, Bmp };

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct ImageInfo {
  Format format = Format::Jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The decoders refuse pictures with more pixels than this unless told otherwise
// (2^25 pixels, 128 MiB of RGBA).
inline constexpr std::uint64_t default_max_pixels = 33'554'432;

// Baseline 8-bit JPEG with 4:2:0 chroma subsampling. Alpha is dropped, not
// composited: a transparent pixel encodes as its colour channels.
// quality is 1..100.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> rgba,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  int quality);

// Row filter written before deflate. Adaptive tries all five per row and keeps
// the cheapest-looking (libspng's default heuristic).
enum class PngFilter : std::uint8_t { None, Sub, Up, Average, Paeth, Adaptive };

// zlib's strategies.
enum class DeflateStrategy : std::uint8_t { Default, Filtered, HuffmanOnly, Rle };

struct PngOptions {
  // Chosen for camera frames (bench/photo_bench.cpp): SUB rows coded with
  // zlib's run-length strategy encode a 1080p photo in 30-80 ms against
  // 0.2-1.3 s for libspng's defaults (level 6, adaptive filter). On noisy
  // camera content the file is within a few percent of the defaults' size and
  // smaller than level 1-3 with the default strategy, which is also 1.5-3x
  // slower. The level matters only to the Default and Filtered strategies
  // (0 stores rows uncompressed whatever the strategy).
  int compression_level = 1;  // 0..9
  PngFilter filter = PngFilter::Sub;
  DeflateStrategy strategy = DeflateStrategy::Rle;
  // TIFF-structured EXIF data for an eXIf chunk before the image data; none when empty.
  std::span<const std::uint8_t> exif = {};
};

// 8-bit RGBA PNG, not interlaced, no ancillary chunks but the eXIf chunk when given.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const PngOptions& options = {});

// The rows handed to the PNG writer: 8-bit samples, packed without padding.
enum class PngPixels : std::uint8_t { Gray, Rgb, Rgba };

// As above for grey or RGB rows, written as a PNG of that colour type (a scanned
// page has no alpha, and a grey page is a quarter of its RGBA size).
std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 PngPixels layout, const PngOptions& options = {});

// A JPEG file that ends early, or whose coded data is damaged, still decodes: libjpeg
// fills what is missing with grey and only warns. Refuse makes that warning an error, for
// readers that must not take half a picture for the whole one; Accept keeps the picture as
// image viewers show it (thumbnails).
enum class JpegDamage : std::uint8_t { Refuse, Accept };

// Decode to RGBA (alpha 255 for JPEG). Dimensions are read and checked against
// max_pixels before the pixel buffer is allocated. A damaged JPEG is refused.
std::expected<RgbaImage, std::string> decode_jpeg(std::span<const std::uint8_t> data,
                                                  std::uint64_t max_pixels = default_max_pixels);
// Decodes a JPEG at the smallest of TurboJPEG's DCT scales (1/8 to 1) that
// still gives at least min_width x min_height, or at full size when even that
// is smaller. Scaling inside the inverse DCT skips most of the work: a 12 MP
// photo decodes at 1/8 several times faster than at full size. max_pixels
// applies to the picture's full size, as with decode_jpeg. A camera's broken frame is
// better skipped than shown: its readers pass JpegDamage::Refuse.
std::expected<RgbaImage, std::string> decode_jpeg_scaled(std::span<const std::uint8_t> data, std::uint32_t min_width,
                                                         std::uint32_t min_height,
                                                         std::uint64_t max_pixels = default_max_pixels,
                                                         JpegDamage damage = JpegDamage::Accept);
// The size decode_jpeg_scaled gives a picture of this size for that minimum.
ImageSize jpeg_scaled_size(ImageSize picture, std::uint32_t min_width, std::uint32_t min_height);
// The same to one byte of grey per pixel: the JPEG's own luma, no colour converted, which is
// most of the work a colour decode does saved. The pixels and their size go into `grey`, whose
// buffer is reused (a caller decoding frame after frame allocates nothing after the first).
// A damaged JPEG is refused, and `grey` is then left with no meaning.
std::expected<void, std::string> decode_jpeg_grey_scaled(std::span<const std::uint8_t> data, std::uint32_t min_width,
                                                         std::uint32_t min_height, GreyImage& grey,
                                                         std::uint64_t max_pixels = default_max_pixels);
// How a JPEG's components are coded, from its header.
enum class JpegColour : std::uint8_t { Grey, YCbCr, Rgb, Cmyk, Ycck };

struct JpegInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  JpegColour colour = JpegColour::YCbCr;
};

// Reads the header and then all of the compressed data, at the smallest DCT scale so that
// little is drawn: for a JPEG that goes somewhere as it is, without being decoded here. A
// file cut short or otherwise damaged is refused with TurboJPEG's reason, warnings
// included; so is one of more than max_pixels.
std::expected<JpegInfo, std::string> check_jpeg(std::span<const std::uint8_t> data,
                                                std::uint64_t max_pixels = default_max_pixels);

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data,
                                                 std::uint64_t max_pixels = default_max_pixels);

// Format and dimensions from the header alone; nothing is decoded. Reads JPEG, PNG, WebP, GIF,
// TIFF and BMP.
std::expected<ImageInfo, std::string> probe(std::span<const std::uint8_t> data);

// Any format probe reads, to RGBA. The size from the header is checked against max_pixels
// before anything is decoded; GIF gives its first image, TIFF its first page. A damaged
// or cut-off JPEG is refused (JpegDamage::Refuse).
std::expected<RgbaImage, std::string> decode(std::span<const std::uint8_t> data,
                                             std::uint64_t max_pixels = default_max_pixels);

}  // namespace image
