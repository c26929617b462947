#include "runtime/image/image.hpp"

#include <spng.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "runtime/image/formats.hpp"

namespace image {

namespace detail {

std::expected<void, std::string> check_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  const auto dimensions = std::to_string(width) + "x" + std::to_string(height);
  if (width == 0 || height == 0) return std::unexpected("empty image " + dimensions);
  if (width * height > max_pixels) {
    return std::unexpected("image too large: " + dimensions + " is more than " + std::to_string(max_pixels) +
                           " pixels");
  }
  return {};
}

}  // namespace detail

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string dimensions(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Checks the buffer against the size it claims, in 64 bits.
std::expected<void, std::string> check_buffer(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height, unsigned channels, const char* layout) {
  if (width == 0 || height == 0) return std::unexpected("empty image " + dimensions(width, height));
  const std::uint64_t expected = std::uint64_t{width} * height * channels;
  if (pixels.size() != expected) {
    return std::unexpected("pixel buffer of " + std::to_string(pixels.size()) + " bytes does not match " +
                           dimensions(width, height) + " " + layout);
  }
  return {};
}

std::expected<void, std::string> check_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height) {
  return check_buffer(rgba, width, height, 4, "RGBA");
}

using detail::check_pixels;

// One TurboJPEG handle per thread and kind: creating one allocates the whole
// libjpeg state, which is worth keeping for a worker that saves many photos.
class TjHandle {
 public:
  explicit TjHandle(tjhandle h) : handle_(h) {}
  ~TjHandle() {
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
  tjhandle get() const { return handle_; }

 private:
  tjhandle handle_;
};

// The encoder's output buffer, kept per thread with the handle and sized
// for the worst case so TurboJPEG never grows it: a fresh buffer that grows
// by doubling costs 5% of a 4K encode in copies and page faults. Untouched
// pages of the worst-case size are never made resident.
class JpegOutput {
 public:
  JpegOutput() = default;
  ~JpegOutput() { std::free(data_); }
  JpegOutput(const JpegOutput&) = delete;
  JpegOutput& operator=(const JpegOutput&) = delete;

  // A buffer of at least `size` bytes, or null when it cannot be had.
  unsigned char* reserve(unsigned long size) {
    if (size > capacity_) {
      std::free(data_);
      data_ = static_cast<unsigned char*>(std::malloc(size));
      capacity_ = data_ != nullptr ? size : 0;
    }
    return data_;
  }
  unsigned long capacity() const { return capacity_; }

 private:
  unsigned char* data_ = nullptr;
  unsigned long capacity_ = 0;
};

tjhandle compressor() {
  thread_local TjHandle handle(tjInitCompress());
  return handle.get();
}

JpegOutput& jpeg_output() {
  thread_local JpegOutput output;
  return output;
}

tjhandle decompressor() {
  thread_local TjHandle handle(tjInitDecompress());
  return handle.get();
}

std::string tj_error(tjhandle handle) { return tjGetErrorStr2(handle); }

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

int spng_filter_choice(PngFilter filter) {
  switch (filter) {
    case PngFilter::None: return SPNG_FILTER_CHOICE_NONE;
    case PngFilter::Sub: return SPNG_FILTER_CHOICE_SUB;
    case PngFilter::Up: return SPNG_FILTER_CHOICE_UP;
    case PngFilter::Average: return SPNG_FILTER_CHOICE_AVG;
    case PngFilter::Paeth: return SPNG_FILTER_CHOICE_PAETH;
    case PngFilter::Adaptive: return SPNG_FILTER_CHOICE_ALL;
  }
  return SPNG_FILTER_CHOICE_ALL;
}

int zlib_strategy(DeflateStrategy strategy) {
  switch (strategy) {
    case DeflateStrategy::Default: return Z_DEFAULT_STRATEGY;
    case DeflateStrategy::Filtered: return Z_FILTERED;
    case DeflateStrategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    case DeflateStrategy::Rle: return Z_RLE;
  }
  return Z_DEFAULT_STRATEGY;
}

struct PngLayout {
  unsigned channels;
  const char* name;
  std::uint8_t color_type;
};

PngLayout png_layout(PngPixels layout) {
  switch (layout) {
    case PngPixels::Gray: return {1, "grey", SPNG_COLOR_TYPE_GRAYSCALE};
    case PngPixels::Rgb: return {3, "RGB", SPNG_COLOR_TYPE_TRUECOLOR};
    case PngPixels::Rgba: break;
  }
  return {4, "RGBA", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
}

int append_png_bytes(spng_ctx*, void* user, void* src, std::size_t length) {
  auto* out = static_cast<Bytes*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  out->insert(out->end(), bytes, bytes + length);
  return 0;
}

// Reads a 4-byte big-endian value.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::span<const std::uint8_t> data) {
  return data.size() >= 8 && std::memcmp(data.data(), png_signature, 8) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(std::span<const std::uint8_t> rgba,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  int quality) {
  if (auto ok = check_rgba(rgba, width, height); !ok) return std::unexpected(ok.error());
  if (width > 65535 || height > 65535) {
    return std::unexpected("image too large for JPEG: " + dimensions(width, height));
  }
  if (quality < 1 || quality > 100) return std::unexpected("JPEG quality must be 1..100");
  tjhandle tj = compressor();
  if (tj == nullptr) return std::unexpected("could not start the JPEG encoder: " + tj_error(nullptr));

  // RGBX reads the RGBA buffer in place and ignores the fourth byte, so alpha
  // is dropped without an RGB copy; the output is byte-identical to encoding
  // the RGB copy. 4:2:0 is what cameras write: against 4:4:4 a 4K frame
  // comes out about a quarter smaller and encodes 20-40% faster, losing only
  // colour detail the eye hardly resolves at this quality.
  const unsigned long worst = tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_420);
  if (worst == static_cast<unsigned long>(-1)) return std::unexpected("JPEG encoding failed: " + tj_error(nullptr));
  JpegOutput& output = jpeg_output();
  unsigned char* out = output.reserve(worst);
  if (out == nullptr) return std::unexpected("JPEG encoding failed: out of memory");
  unsigned long out_size = output.capacity();
  // NOREALLOC: TurboJPEG writes into our buffer and never frees or moves it.
  if (tjCompress2(tj, rgba.data(), static_cast<int>(width), static_cast<int>(width) * 4, static_cast<int>(height),
                  TJPF_RGBX, &out, &out_size, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
    return std::unexpected("JPEG encoding failed: " + tj_error(tj));
  }
  return Bytes(out, out + out_size);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const PngOptions& options) {
  return encode_png(rgba, width, height, PngPixels::Rgba, options);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 PngPixels layout, const PngOptions& options) {
  const auto [channels, layout_name, color_type] = png_layout(layout);
  if (auto ok = check_buffer(pixels, width, height, channels, layout_name); !ok) return std::unexpected(ok.error());
  // PNG dimensions are at most 2^31 - 1; ours are 32-bit unsigned.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    return std::unexpected("image too large for PNG: " + dimensions(width, height));
  }
  if (options.compression_level < 0 || options.compression_level > 9) {
    return std::unexpected("PNG compression level must be 0..9");
  }
  SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected("could not start the PNG encoder");

  Bytes out;
  // A photo deflates to roughly half its raw size; starting near there saves
  // most of the regrowth copies without committing the whole raw size.
  out.reserve(static_cast<std::size_t>(pixels.size() / 2));
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = color_type;

  int rc = spng_set_png_stream(ctx.get(), &append_png_bytes, &out);
  if (rc == 0) rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, options.compression_level);
  if (rc == 0) rc = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, spng_filter_choice(options.filter));
  if (rc == 0) {
    rc = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, zlib_strategy(options.strategy));
  }
  spng_exif exif{options.exif.size(), reinterpret_cast<char*>(const_cast<std::uint8_t*>(options.exif.data()))};
  if (rc == 0 && !options.exif.empty()) rc = spng_set_exif(ctx.get(), &exif);
  if (rc == 0) {
    rc = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (rc != 0) return std::unexpected(std::string("PNG encoding failed: ") + spng_strerror(rc));
  return out;
}

namespace {

// The decoder, with the picture's header read and its size checked against max_pixels.
struct JpegHeader {
  tjhandle tj = nullptr;
  int width = 0;
  int height = 0;
  int colorspace = 0;
};

std::expected<JpegHeader, std::string> read_jpeg_header(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  JpegHeader header;
  header.tj = decompressor();
  if (header.tj == nullptr) return std::unexpected("could not start the JPEG decoder: " + tj_error(nullptr));
  int subsampling = 0;
  if (tjDecompressHeader3(header.tj, data.data(), data.size(), &header.width, &header.height, &subsampling,
                          &header.colorspace) != 0) {
    return std::unexpected("invalid JPEG: " + tj_error(header.tj));
  }
  if (header.width <= 0 || header.height <= 0) return std::unexpected("invalid JPEG: no image size");
  if (auto ok = check_pixels(static_cast<std::uint32_t>(header.width), static_cast<std::uint32_t>(header.height),
                             max_pixels);
      !ok) {
    return std::unexpected(ok.error());
  }
  return header;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_jpeg(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  // No reduced size is ever large enough for this minimum, so the picture decodes whole.
  constexpr auto kWhole = std::numeric_limits<std::uint32_t>::max();
  return decode_jpeg_scaled(data, kWhole, kWhole, max_pixels, JpegDamage::Refuse);
}

namespace {

// The smallest of TurboJPEG's DCT scales (1/8 to 1) that still gives at least min_width x
// min_height, or the full size when even that is smaller. The factors come largest first;
// keep the last one at or below 1 that is still big enough.
std::pair<int, int> scaled_size(int width, int height, std::uint32_t min_width, std::uint32_t min_height) {
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  int out_width = width;
  int out_height = height;
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    const int w = TJSCALED(width, f);
    const int h = TJSCALED(height, f);
    if (std::int64_t{w} >= std::int64_t{min_width} && std::int64_t{h} >= std::int64_t{min_height} &&
        std::int64_t{w} * h < std::int64_t{out_width} * out_height) {
      out_width = w;
      out_height = h;
    }
  }
  return {out_width, out_height};
}

// Decodes the picture whose header was read into `out`, resized to out_width x out_height
// pixels of `format`. TurboJPEG picks the scale from the requested size, which is one of its
// own. LIMITSCANS stops a progressive file with thousands of scans from taking minutes. A
// warning (a truncated file, say) still yields a picture unless damage is refused; then the
// decoder stops at the first one.
std::expected<void, std::string> decompress(const JpegHeader& header, std::span<const std::uint8_t> data,
                                            std::pair<int, int> size, int format, std::size_t pixel_bytes,
                                            JpegDamage damage, std::vector<std::uint8_t>& out) {
  const auto [out_width, out_height] = size;
  out.resize(std::size_t(out_width) * std::size_t(out_height) * pixel_bytes);
  const bool refuse = damage == JpegDamage::Refuse;
  if (tjDecompress2(header.tj, data.data(), data.size(), out.data(), out_width,
                    out_width * static_cast<int>(pixel_bytes), out_height, format,
                    TJFLAG_LIMITSCANS | (refuse ? TJFLAG_STOPONWARNING : 0)) != 0) {
    if (tjGetErrorCode(header.tj) != TJERR_WARNING) return std::unexpected("invalid JPEG: " + tj_error(header.tj));
    if (refuse) return std::unexpected("incomplete or damaged JPEG: " + tj_error(header.tj));
  }
  return {};
}

}  // namespace

std::expected<RgbaImage, std::string> decode_jpeg_scaled(std::span<const std::uint8_t> data, std::uint32_t min_width,
                                                         std::uint32_t min_height, std::uint64_t max_pixels,
                                                         JpegDamage damage) {
  auto header = read_jpeg_header(data, max_pixels);
  if (!header) return std::unexpected(std::move(header.error()));
  const auto size = scaled_size(header->width, header->height, min_width, min_height);
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(size.first);
  image.height = static_cast<std::uint32_t>(size.second);
  if (auto done = decompress(*header, data, size, TJPF_RGBA, 4, damage, image.pixels); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return image;
}

ImageSize jpeg_scaled_size(ImageSize picture, std::uint32_t min_width, std::uint32_t min_height) {
  const auto [width, height] =
      scaled_size(static_cast<int>(picture.width), static_cast<int>(picture.height), min_width, min_height);
  return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::expected<void, std::string> decode_jpeg_grey_scaled(std::span<const std::uint8_t> data, std::uint32_t min_width,
                                                         std::uint32_t min_height, GreyImage& grey,
                                                         std::uint64_t max_pixels) {
  auto header = read_jpeg_header(data, max_pixels);
  if (!header) return std::unexpected(std::move(header.error()));
  const auto size = scaled_size(header->width, header->height, min_width, min_height);
  if (auto done = decompress(*header, data, size, TJPF_GRAY, 1, JpegDamage::Refuse, grey.pixels); !done) {
    return std::unexpected(std::move(done.error()));
  }
  grey.width = static_cast<std::uint32_t>(size.first);
  grey.height = static_cast<std::uint32_t>(size.second);
  return {};
}

std::expected<JpegInfo, std::string> check_jpeg(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  auto header = read_jpeg_header(data, max_pixels);
  if (!header) return std::unexpected(std::move(header.error()));
  tjhandle tj = header->tj;
  const int width = header->width;
  const int height = header->height;
  const int colorspace = header->colorspace;
  JpegInfo info{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), JpegColour::YCbCr};
  switch (colorspace) {
    case TJCS_GRAY: info.colour = JpegColour::Grey; break;
    case TJCS_RGB: info.colour = JpegColour::Rgb; break;
    case TJCS_CMYK: info.colour = JpegColour::Cmyk; break;
    case TJCS_YCCK: info.colour = JpegColour::Ycck; break;
    default: break;
  }
  // Every scan's entropy data is read even at 1/8, where each block gives one pixel. Grey
  // skips the colour conversion; four-component files have no grey form and stay CMYK.
  const tjscalingfactor eighth{1, 8};
  const int w = TJSCALED(width, eighth);
  const int h = TJSCALED(height, eighth);
  const bool four = info.colour == JpegColour::Cmyk || info.colour == JpegColour::Ycck;
  const int format = four ? TJPF_CMYK : TJPF_GRAY;
  std::vector<std::uint8_t> scratch(std::size_t(w) * std::size_t(h) * (four ? 4 : 1));
  if (tjDecompress2(tj, data.data(), data.size(), scratch.data(), w, 0, h, format,
                    TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0) {
    if (tjGetErrorCode(tj) == TJERR_WARNING) return std::unexpected("incomplete or damaged JPEG: " + tj_error(tj));
    return std::unexpected("invalid JPEG: " + tj_error(tj));
  }
  return info;
}

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  SpngCtx ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected("could not start the PNG decoder");
  // Ancillary chunks are never used; keep a hostile text chunk from costing memory.
  constexpr std::size_t chunk_limit = 64u << 20;
  spng_set_chunk_limits(ctx.get(), chunk_limit, chunk_limit);
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);

  spng_ihdr ihdr{};
  int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size());
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return std::unexpected(std::string("invalid PNG: ") + spng_strerror(rc));
  if (auto ok = check_pixels(ihdr.width, ihdr.height, max_pixels); !ok) return std::unexpected(ok.error());

  std::size_t size = 0;
  rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc != 0) return std::unexpected(std::string("invalid PNG: ") + spng_strerror(rc));
  if (size != std::size_t{ihdr.width} * ihdr.height * 4) return std::unexpected("invalid PNG: unexpected size");

  RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.pixels.resize(size);
  rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (rc != 0) return std::unexpected(std::string("invalid PNG: ") + spng_strerror(rc));
  return image;
}

std::expected<ImageInfo, std::string> probe(std::span<const std::uint8_t> data) {
  if (is_png(data)) {
    // The IHDR chunk must come first: length 13, type, width, height.
    if (data.size() < 24 || be32(data.data() + 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
      return std::unexpected("invalid PNG: missing image header");
    }
    const std::uint32_t width = be32(data.data() + 16);
    const std::uint32_t height = be32(data.data() + 20);
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
      return std::unexpected("invalid PNG: bad image size " + dimensions(width, height));
    }
    return ImageInfo{Format::Png, width, height};
  }
  if (is_jpeg(data)) {
    tjhandle tj = decompressor();
    if (tj == nullptr) return std::unexpected("could not start the JPEG decoder: " + tj_error(nullptr));
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(tj, data.data(), data.size(), &width, &height, &subsampling, &colorspace) != 0) {
      return std::unexpected("invalid JPEG: " + tj_error(tj));
    }
    if (width <= 0 || height <= 0) return std::unexpected("invalid JPEG: no image size");
    return ImageInfo{Format::Jpeg, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  for (const auto probe_format : {detail::probe_webp, detail::probe_gif, detail::probe_tiff, detail::probe_bmp}) {
    if (auto info = probe_format(data)) return std::move(*info);
  }
  return std::unexpected("unrecognised image format");
}

std::expected<RgbaImage, std::string> decode(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  const auto info = probe(data);
  if (!info) return std::unexpected(info.error());
  if (auto ok = check_pixels(info->width, info->height, max_pixels); !ok) return std::unexpected(ok.error());
  switch (info->format) {
    case Format::Jpeg: return decode_jpeg(data, max_pixels);
    case Format::Png: return decode_png(data, max_pixels);
    case Format::WebP: return detail::decode_webp(data, max_pixels);
    case Format::Gif: return detail::decode_gif(data, max_pixels);
    case Format::Tiff: return detail::decode_tiff(data, max_pixels);
    case Format::Bmp: return detail::decode_bmp(data, max_pixels);
  }
  return std::unexpected("unrecognised image format");
}

}  // namespace image
