/*
 * Recognises WebP, GIF, TIFF and BMP data by their leading bytes and decodes each into a tightly
 * packed RGBA buffer. Each probe_ function returns nullopt when its signature does not match, so
 * callers can try them in turn; otherwise it returns a size or an error naming the format, with
 * sized() enforcing the range. The decode_ functions read the size first, pass it to check_pixels
 * before allocating, then decode with libwebp, giflib, libtiff or stb_image. GIF and TIFF input is
 * served from memory through GifSource and TiffSource, each holding the span and a read offset
 * that the library callbacks advance.
 */
#include "runtime/image/formats.hpp"

#include <gif_lib.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace image::detail {
namespace {

// Returns false, rather than reading past the end, when data is shorter than magic.
bool starts_with(std::span<const std::uint8_t> data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// Accepts 1 to INT32_MAX on each side, so both int and uint32_t hold the values; anything else
// becomes "invalid NAME: bad image size".
std::expected<ImageInfo, std::string> sized(Format format, std::int64_t width, std::int64_t height,
                                            std::string_view name) {
  if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() ||
      height > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("invalid " + std::string(name) + ": bad image size");
  }
  return ImageInfo{format, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// A RIFF container whose form type at byte 8 is WEBP; the 12 bytes cover both comparisons.
bool is_webp(std::span<const std::uint8_t> data) {
  return data.size() >= 12 && starts_with(data, "RIFF") && std::memcmp(data.data() + 8, "WEBP", 4) == 0;
}
bool is_gif(std::span<const std::uint8_t> data) { return starts_with(data, "GIF87a") || starts_with(data, "GIF89a"); }
// Byte order mark II (little-endian) or MM (big-endian), then 42 for classic TIFF or 43 for
// BigTIFF, written in that byte order.
bool is_tiff(std::span<const std::uint8_t> data) {
  return starts_with(data, std::string_view("II*\0", 4)) || starts_with(data, std::string_view("MM\0*", 4)) ||
         starts_with(data, std::string_view("II+\0", 4)) || starts_with(data, std::string_view("MM\0+", 4));
}
// 26 bytes reach past the 14-byte file header and a 12-byte core info header.
bool is_bmp(std::span<const std::uint8_t> data) { return data.size() >= 26 && starts_with(data, "BM"); }

// ---- GIF: giflib reading from memory ----

struct GifSource {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
};

// giflib's input callback: copies up to wanted bytes from the offset and returns the count, which
// is 0 at the end of the data and for a negative request.
int read_gif(GifFileType* gif, GifByteType* into, int wanted) {
  auto& source = *static_cast<GifSource*>(gif->UserData);
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), source.data.size() - source.offset);
  std::memcpy(into, source.data.data() + source.offset, count);
  source.offset += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

std::expected<GifFile, std::string> open_gif(GifSource& source) {
  int error = 0;
  // giflib keeps &source as UserData, so source must outlive the handle; decode_gif declares it
  // first so it is destroyed last.
  GifFile gif(DGifOpen(&source, read_gif, &error));
  if (!gif) return std::unexpected(std::string("invalid GIF: ") + GifErrorString(error));
  return gif;
}

// ---- TIFF: libtiff reading from memory ----

struct TiffSource {
  std::span<const std::uint8_t> data;
  toff_t offset = 0;
};

// Returns 0 once the offset is at or past the end, for instance after a seek beyond the data;
// otherwise it copies what remains, up to size.
tmsize_t tiff_read(thandle_t handle, void* into, tmsize_t size) {
  auto& source = *static_cast<TiffSource*>(handle);
  if (size <= 0 || source.offset >= source.data.size()) return 0;
  const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), source.data.size() - source.offset);
  std::memcpy(into, source.data.data() + source.offset, count);
  source.offset += count;
  return static_cast<tmsize_t>(count);
}
// Writes are refused by returning 0 bytes; the data is opened read-only.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto& source = *static_cast<TiffSource*>(handle);
  // SEEK_CUR counts from the offset, SEEK_END from the data size, and anything else from 0.
  const toff_t base = whence == SEEK_CUR ? source.offset : whence == SEEK_END ? source.data.size() : 0;
  source.offset = base + offset;
  return source.offset;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->data.size(); }
// No mapping is offered; the "m" in the open mode also tells libtiff not to map.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff reports through process-wide handlers; the error text comes back as "invalid TIFF".
std::unique_ptr<TIFF, TiffCloser> open_tiff(TiffSource& source) {
  // A function-local static, so the handlers are replaced once per process, on the first open.
  static const bool silenced = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)silenced;
  // Returns null when the header is rejected; tiff_size reports that case.
  return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpen("memory", "rm", &source, tiff_read, tiff_write, tiff_seek,
                                                          tiff_close, tiff_size, tiff_map, tiff_unmap));
}

// The first page's size.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> tiff_size(TIFF* tiff) {
  if (tiff == nullptr) return std::unexpected("invalid TIFF: unreadable header");
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Both the width and length tags are required, or no size can be given.
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    return std::unexpected("invalid TIFF: no image size");
  }
  return std::pair{width, height};
}

}  // namespace

std::optional<std::expected<ImageInfo, std::string>> probe_webp(std::span<const std::uint8_t> data) {
  if (!is_webp(data)) return std::nullopt;
  int width = 0;
  int height = 0;
  // Reads only the header's canvas size, no pixels.
  if (!WebPGetInfo(data.data(), data.size(), &width, &height)) return std::unexpected("invalid WebP: bad header");
  return sized(Format::WebP, width, height, "WebP");
}

std::optional<std::expected<ImageInfo, std::string>> probe_gif(std::span<const std::uint8_t> data) {
  if (!is_gif(data)) return std::nullopt;
  // Six signature bytes plus two 16-bit little-endian fields need 10 bytes; bytes 0x40 0x01 at
  // offsets 6 and 7 give a width of 0x0140, which is 320.
  if (data.size() < 10) return std::unexpected("invalid GIF: missing screen size");
  // The logical screen's size, little-endian, right after the signature.
  return sized(Format::Gif, data[6] | data[7] << 8, data[8] | data[9] << 8, "GIF");
}

std::optional<std::expected<ImageInfo, std::string>> probe_tiff(std::span<const std::uint8_t> data) {
  if (!is_tiff(data)) return std::nullopt;
  TiffSource source{data};
  // source is declared before tiff, so it outlives the handle that points at it.
  const auto tiff = open_tiff(source);
  const auto size = tiff_size(tiff.get());
  if (!size) return std::unexpected(size.error());
  const auto [width, height] = *size;
  return sized(Format::Tiff, width, height, "TIFF");
}

std::optional<std::expected<ImageInfo, std::string>> probe_bmp(std::span<const std::uint8_t> data) {
  if (!is_bmp(data)) return std::nullopt;
  int width = 0;
  int height = 0;
  int channels = 0;
  // stb_image takes an int length, so larger inputs are refused before the cast.
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels)) {
    return std::unexpected("invalid BMP: bad header");
  }
  return sized(Format::Bmp, width, height, "BMP");
}

std::expected<RgbaImage, std::string> decode_webp(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(data.data(), data.size(), &width, &height)) return std::unexpected("invalid WebP: bad header");
  // Checked before the buffer below is allocated, so an oversized header allocates nothing.
  if (auto ok = check_pixels(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), max_pixels); !ok) {
    return std::unexpected(ok.error());
  }
  RgbaImage image{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4),
                  static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  // Decodes straight into the buffer with a stride of width * 4 bytes, matching its packed rows.
  if (!WebPDecodeRGBAInto(data.data(), data.size(), image.pixels.data(), image.pixels.size(), width * 4)) {
    return std::unexpected("invalid WebP: the picture could not be decoded");
  }
  return image;
}

std::expected<RgbaImage, std::string> decode_gif(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  GifSource source{data};
  auto gif = open_gif(source);
  if (!gif) return std::unexpected(gif.error());
  GifFileType& file = **gif;
  // Negative screen sizes are clamped to 0 before the pixel check.
  const auto width = static_cast<std::uint64_t>(std::max(file.SWidth, 0));
  const auto height = static_cast<std::uint64_t>(std::max(file.SHeight, 0));
  if (auto ok = check_pixels(width, height, max_pixels); !ok) return std::unexpected(ok.error());
  // Only the first image is wanted; reading records up to it keeps an animation's later
  // frames undecoded.
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  int transparent = -1;
  // Reads records only up to the first image descriptor, keeping just the transparent index from
  // any extension met on the way.
  while (record != IMAGE_DESC_RECORD_TYPE) {
    if (DGifGetRecordType(&file, &record) == GIF_ERROR || record == TERMINATE_RECORD_TYPE) {
      return std::unexpected("invalid GIF: no image");
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(&file, &code, &block) == GIF_ERROR) return std::unexpected("invalid GIF: bad extension");
      // Graphics control extension: block[0] is its length, bit 0 of block[1] marks transparency,
      // and block[4] is the transparent colour index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0) {
        transparent = block[4];
      }
      // The remaining sub-blocks must be drained before the next record can be read; giflib sets
      // block to null after the last one.
      while (block != nullptr) {
        if (DGifGetExtensionNext(&file, &block) == GIF_ERROR) return std::unexpected("invalid GIF: bad extension");
      }
    }
  }
  if (DGifGetImageDesc(&file) == GIF_ERROR) return std::unexpected("invalid GIF: bad image descriptor");
  const GifImageDesc& desc = file.Image;
  // A local colour table overrides the global one.
  const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : file.SColorMap;
  if (colours == nullptr) return std::unexpected("invalid GIF: no colour table");
  // The image is painted at Left, Top into a screen-sized buffer, so it must lie inside the
  // screen.
  if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0 ||
      static_cast<std::uint64_t>(desc.Left) + static_cast<std::uint64_t>(desc.Width) > width ||
      static_cast<std::uint64_t>(desc.Top) + static_cast<std::uint64_t>(desc.Height) > height) {
    return std::unexpected("invalid GIF: image outside its screen");
  }
  std::vector<GifPixelType> indices(static_cast<std::size_t>(desc.Width) * static_cast<std::size_t>(desc.Height));
  const auto line = [&](int row) { return indices.data() + static_cast<std::size_t>(row) * desc.Width; };
  if (desc.Interlace) {
    // Interlaced rows arrive in four passes. For a height of 10, pass 0 reads rows 0 and 8, pass 1
    // row 4, pass 2 rows 2 and 6, and pass 3 rows 1, 3, 5, 7 and 9.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int row = kStart[pass]; row < desc.Height; row += kStep[pass]) {
        if (DGifGetLine(&file, line(row), desc.Width) == GIF_ERROR) return std::unexpected("invalid GIF: cut short");
      }
    }
  } else {
    for (int row = 0; row < desc.Height; ++row) {
      if (DGifGetLine(&file, line(row), desc.Width) == GIF_ERROR) return std::unexpected("invalid GIF: cut short");
    }
  }
  // The screen starts transparent; the first image is painted onto it.
  RgbaImage image{std::vector<std::uint8_t>(width * height * 4, 0), static_cast<std::uint32_t>(width),
                  static_cast<std::uint32_t>(height)};
  for (int y = 0; y < desc.Height; ++y) {
    for (int x = 0; x < desc.Width; ++x) {
      const GifPixelType index = line(y)[x];
      // Such pixels keep the zeroed screen value, which is transparent black.
      if (index == transparent || index >= colours->ColorCount) continue;
      const GifColorType colour = colours->Colors[index];
      // Points at row Top + y and column Left + x of the screen, four bytes a pixel.
      std::uint8_t* out = image.pixels.data() + ((static_cast<std::size_t>(desc.Top + y) * width + desc.Left + x) * 4);
      out[0] = colour.Red;
      out[1] = colour.Green;
      out[2] = colour.Blue;
      out[3] = 255;
    }
  }
  return image;
}

std::expected<RgbaImage, std::string> decode_tiff(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  TiffSource source{data};
  const auto tiff = open_tiff(source);
  const auto size = tiff_size(tiff.get());
  if (!size) return std::unexpected(size.error());
  const auto [width, height] = *size;
  if (auto ok = check_pixels(width, height, max_pixels); !ok) return std::unexpected(ok.error());
  // std::size_t{width} widens the first factor, so the byte count is computed in size_t.
  RgbaImage image{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  // libtiff hands back one 32-bit ABGR word a pixel: R, G, B, A in memory on this
  // little-endian machine, which is our RGBA.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, reinterpret_cast<std::uint32_t*>(image.pixels.data()),
                                 ORIENTATION_TOPLEFT, 0)) {
    return std::unexpected("invalid TIFF: the picture could not be decoded");
  }
  return image;
}

std::expected<RgbaImage, std::string> decode_bmp(std::span<const std::uint8_t> data, std::uint64_t max_pixels) {
  int width = 0;
  int height = 0;
  int channels = 0;
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      !stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels)) {
    return std::unexpected("invalid BMP: bad header");
  }
  if (auto ok = check_pixels(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), max_pixels); !ok) {
    return std::unexpected(ok.error());
  }
  // stb_image fills a cut-short picture with black rather than failing: uncompressed rows
  // must all be there.
  const auto le32 = [&](std::size_t at) {
    // Reads a little-endian 32-bit value at offset at; the guard below checks the length first.
    return std::uint64_t{data[at]} | std::uint64_t{data[at + 1]} << 8 | std::uint64_t{data[at + 2]} << 16 |
           std::uint64_t{data[at + 3]} << 24;
  };
  // The info header's own size, at offset 14, tells its version; 34 bytes reach the end of the
  // compression field at offset 30.
  if (data.size() >= 34 && le32(14) >= 40) {  // a BITMAPINFOHEADER or later
    const std::uint64_t pixel_offset = le32(10);
    const std::uint64_t bits = std::uint64_t{data[28]} | std::uint64_t{data[29]} << 8;
    const std::uint64_t compression = le32(30);
    // Rows are padded to a multiple of four bytes: 24 bits at width 3 give (72 + 31) / 32 * 4 = 12
    // bytes a row.
    const std::uint64_t stride = (bits * static_cast<std::uint64_t>(width) + 31) / 32 * 4;
    // Compression 0 (none) and 3 (bit fields) have fixed-size rows, so their full extent is known;
    // other methods are left to stb_image.
    if ((compression == 0 || compression == 3) &&
        pixel_offset + stride * static_cast<std::uint64_t>(height) > data.size()) {
      return std::unexpected("invalid BMP: cut short");
    }
  }
  // Asking for four channels makes stb_image return RGBA whatever the source holds; the deleter
  // frees the buffer on every path.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels, 4),
      stbi_image_free);
  if (!pixels) return std::unexpected(std::string("invalid BMP: ") + stbi_failure_reason());
  // The load rewrote width and height, so size matches the returned buffer.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return RgbaImage{std::vector<std::uint8_t>(pixels.get(), pixels.get() + size), static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height)};
}

}  // namespace image::detail
