#include "apps/camera/src/document/pdf.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "runtime/image/file_io.hpp"
#include "runtime/image/turn.hpp"
#include "runtime/sync/thread.hpp"

namespace camera {
namespace {

constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;
constexpr double kMargin = 18;
constexpr std::size_t kPageTree = 2;
constexpr std::size_t kFont = 1;
// libdeflate's level 6 gives zlib's level-6 size several times faster.
constexpr int kDeflateLevel = 6;

std::string stream_object(std::string_view extra, std::string_view data) {
  std::string body = "<< /Length " + std::to_string(data.size());
  body.append(extra).append(" >>\nstream\n").append(data).append("\nendstream");
  return body;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Data as one zlib stream; each thread keeps its compressor.
std::string deflate(std::span<const std::uint8_t> data) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) throw std::bad_alloc();
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  // The buffer holds the worst case, so compression cannot run out of room.
  const std::size_t length =
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (length == 0) throw std::bad_alloc();
  out.resize(length);
  out.shrink_to_fit();
  return out;
}

std::string deflate(std::string_view text) {
  return deflate(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string flate_stream(std::string_view extra, std::string_view data) {
  return stream_object(std::string(extra) + " /Filter /FlateDecode", deflate(data));
}

enum class Pixels : std::uint8_t { BlackAndWhite, Grey, Colour };

// Grey when every pixel has equal channels, black and white when they are also all 0 or 255:
// what a grey or line-art scan gives.
Pixels pixel_kind(std::span<const std::uint8_t> rgba) {
  bool two_levels = true;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t r = rgba[i];
    if (r != rgba[i + 1] || r != rgba[i + 2]) return Pixels::Colour;
    two_levels &= r == 0 || r == 255;
  }
  return two_levels ? Pixels::BlackAndWhite : Pixels::Grey;
}

// The pixels in the layout the image is stored in: RGB or grey bytes, or one bit a pixel
// (white is 1, rows start on a byte).
std::vector<std::uint8_t> packed(const image::RgbaImage& image, Pixels kind) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> out;
  switch (kind) {
    case Pixels::Colour:
      out.resize(pixels * 3);
      for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 3] = image.pixels[i * 4];
        out[i * 3 + 1] = image.pixels[i * 4 + 1];
        out[i * 3 + 2] = image.pixels[i * 4 + 2];
      }
      break;
    case Pixels::Grey:
      out.resize(pixels);
      for (std::size_t i = 0; i < pixels; ++i) out[i] = image.pixels[i * 4];
      break;
    case Pixels::BlackAndWhite: {
      const std::size_t row_bytes = (std::size_t{image.width} + 7) / 8;
      out.assign(row_bytes * image.height, 0);
      for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = &image.pixels[y * image.width * 4];
        std::uint8_t* bits = &out[y * row_bytes];
        for (std::size_t x = 0; x < image.width; ++x) {
          if (row[x * 4] != 0) bits[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
      }
      break;
    }
  }
  return out;
}

std::string image_dictionary(std::uint32_t width, std::uint32_t height, std::string_view colour_space, int bits,
                             std::string_view filter) {
  return " /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
         " /ColorSpace " + std::string(colour_space) + " /BitsPerComponent " + std::to_string(bits) + " /Filter " +
         std::string(filter);
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// PNG's rows are a zlib stream with a filter byte before each row: what FlateDecode with
// predictor 15 ("PNG, chosen per row") undoes.
std::string png_image_dictionary(const image::PngImageData& png) {
  const int colours = png.colour == image::PngColour::Rgb ? 3 : 1;
  std::string colour_space;
  switch (png.colour) {
    case image::PngColour::Grey: colour_space = "/DeviceGray"; break;
    case image::PngColour::Rgb: colour_space = "/DeviceRGB"; break;
    case image::PngColour::Palette:
      colour_space =
          "[/Indexed /DeviceRGB " + std::to_string(png.palette.size() / 3 - 1) + " <" + hex(png.palette) + ">]";
      break;
  }
  return image_dictionary(png.width, png.height, colour_space, png.bit_depth, "/FlateDecode") +
         " /DecodeParms << /Predictor 15 /Colors " + std::to_string(colours) + " /BitsPerComponent " +
         std::to_string(png.bit_depth) + " /Columns " + std::to_string(png.width) + " >>";
}

// The page as recognition straightened it: turned by `degrees` about its centre, as
// ocr::rotate_about_center turns the grey copy it reads, so the words' boxes fit it exactly;
// what comes in from outside the page is white. A black-and-white page stays black and white.
image::RgbaImage straightened(const image::RgbaImage& page, double degrees, bool black_and_white) {
  image::RgbaImage out;
  out.width = page.width;
  out.height = page.height;
  out.pixels = image::turn_about_center(page.pixels, page.width, page.height, 4, degrees);
  if (black_and_white) {
    for (std::uint8_t& sample : out.pixels) sample = sample < 128 ? 0 : 255;
  }
  return out;
}

}  // namespace

std::string pdf_real(double value) {
  char buffer[400];  // fixed notation of the largest double needs 309 digits
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

PreparedPage prepare_page(ExportPage page) {
  // A straightened page is stored straight, with its words level over it: readers split a
  // slightly turned line of text into pieces ("jum" / "ps over"), so a turned text layer
  // could not be searched for a phrase. A JPEG that was straightened is decoded for it.
  if (page.text.deskew_angle && *page.text.deskew_angle != 0) {
    if (page.jpeg || page.png) {
      auto decoded = image::decode(page.jpeg ? page.jpeg->data : page.png->file);
      if (!decoded) return {};
      page.image = std::move(*decoded);
      page.jpeg.reset();
      page.png.reset();
    }
    if (page.image.matches_size()) {
      const bool black_and_white = pixel_kind(page.image.pixels) == Pixels::BlackAndWhite;
      page.image = straightened(page.image, *page.text.deskew_angle, black_and_white);
    }
    page.text.deskew_angle.reset();
  }
  PreparedPage out;
  out.width = page.width();
  out.height = page.height();
  if (page.jpeg) {
    const bool rgb = page.jpeg->info.colour == image::JpegColour::Rgb;
    out.image_dictionary = image_dictionary(
        out.width, out.height, page.jpeg->info.colour == image::JpegColour::Grey ? "/DeviceGray" : "/DeviceRGB", 8,
        "/DCTDecode");
    // Without the Adobe marker's say-so, readers take three components for YCbCr.
    if (rgb) out.image_dictionary += " /DecodeParms << /ColorTransform 0 >>";
    out.image_data.assign(page.jpeg->data.begin(), page.jpeg->data.end());
  } else if (page.png) {
    out.image_dictionary = png_image_dictionary(page.png->rows);
    out.image_data.assign(page.png->rows.data.begin(), page.png->rows.data.end());
  } else {
    std::size_t bytes = 0;
    if (out.width == 0 || out.height == 0 || __builtin_mul_overflow(std::size_t{out.width}, out.height, &bytes) ||
        __builtin_mul_overflow(bytes, std::size_t{4}, &bytes) || bytes != page.image.pixels.size())
      return {};
    const Pixels kind = pixel_kind(page.image.pixels);
    out.image_dictionary =
        image_dictionary(out.width, out.height, kind == Pixels::Colour ? "/DeviceRGB" : "/DeviceGray",
                         kind == Pixels::BlackAndWhite ? 1 : 8, "/FlateDecode");
    std::vector<std::uint8_t> pixels = packed(page.image, kind);
    std::vector<std::uint8_t>().swap(page.image.pixels);
    out.image_data = deflate(pixels);
  }
  out.valid = true;
  out.text = std::move(page.text);
  return out;
}

SearchablePdfWriter::SearchablePdfWriter() {
  add_object({});  // the font and the page tree, filled in once the pages are known
  add_object({});
}

std::size_t SearchablePdfWriter::add_object(std::string body) {
  objects_.push_back(std::move(body));
  return objects_.size();
}

void SearchablePdfWriter::add_page(PreparedPage page) {
  const std::size_t index = input_pages_++;
  if (!page.valid) return;

  const std::string name = "/Im" + std::to_string(index);
  const std::size_t image = add_object(stream_object(page.image_dictionary, page.image_data));
  std::string().swap(page.image_data);

  const double w = page.width;
  const double h = page.height;
  const double scale = std::min((kPageWidth - 2 * kMargin) / w, (kPageHeight - 2 * kMargin) / h);
  const double drawn_width = scale * w;
  const double drawn_height = scale * h;
  const double x = (kPageWidth - drawn_width) * 0.5;
  const double y = (kPageHeight - drawn_height) * 0.5;
  std::string content = "q " + pdf_real(drawn_width) + " 0 0 " + pdf_real(drawn_height) + " " + pdf_real(x) + " " +
                        pdf_real(y) + " cm " + name + " Do Q\n";
  const std::string text = text_layer(page.text, {page.width, page.height, scale, x, y}, codes_);
  // A page of words takes some 60 bytes a word: worth deflating, unlike the placement alone.
  const std::size_t contents = add_object(text.empty() ? stream_object({}, content) : flate_stream({}, content + text));

  page_objects_.push_back(add_object(
      "<< /Type /Page /Parent " + std::to_string(kPageTree) +
      " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + std::to_string(kFont) + " 0 R >> /XObject << " +
      name + " " + std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>"));
}

std::vector<std::uint8_t> SearchablePdfWriter::finish() && {
  std::string kids;
  for (const std::size_t page : page_objects_) {
    if (!kids.empty()) kids += ' ';
    kids += std::to_string(page) + " 0 R";
  }
  objects_[kPageTree - 1] =
      "<< /Type /Pages /Count " + std::to_string(page_objects_.size()) + " /Kids [" + kids + "] >>";

  // The font's parts follow the pages: its codes are known once every page is laid out.
  const auto ref = [](std::size_t object) { return std::to_string(object) + " 0 R"; };
  const std::size_t first = objects_.size() + 1;
  const std::size_t cid_font = first;
  const std::size_t descriptor = first + 1;
  const std::size_t font_file = first + 2;
  const std::size_t glyph_map = first + 3;
  const std::size_t to_unicode = first + 4;
  objects_[kFont - 1] =
      "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H "
      "/DescendantFonts [" +
      ref(cid_font) + "] /ToUnicode " + ref(to_unicode) + " >>";
  add_object(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
      ref(descriptor) + " /DW 500 /CIDToGIDMap " + ref(glyph_map) + " >>");
  // An ascent of one em and next to no descent: a word's box is the em above its baseline.
  add_object(
      "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0 "
      "/Ascent 1000 /Descent -1 /CapHeight 1000 /StemV 80 /FontFile2 " +
      ref(font_file) + " >>");
  const auto font = pdf_font::glyphless_truetype();
  add_object(flate_stream(" /Length1 " + std::to_string(font.size()),
                          std::string_view(reinterpret_cast<const char*>(font.data()), font.size())));
  const auto map = pdf_font::code_to_glyph_map(codes_);
  add_object(flate_stream({}, std::string_view(reinterpret_cast<const char*>(map.data()), map.size())));
  add_object(flate_stream({}, pdf_font::to_unicode_cmap(codes_)));
  const std::size_t catalog = add_object("<< /Type /Catalog /Pages " + std::to_string(kPageTree) + " 0 R >>");

  std::size_t total = 64;
  for (const auto& body : objects_) total += body.size() + 64;
  std::vector<std::uint8_t> file;
  file.reserve(total);
  const auto append = [&](std::string_view text) { file.insert(file.end(), text.begin(), text.end()); };
  // The comment of four high-bit bytes marks the file as binary for transfer tools.
  append("%PDF-1.7\n\x25\xE2\xE3\xCF\xD3\n");
  std::vector<std::size_t> offsets;
  offsets.reserve(objects_.size());
  for (std::size_t n = 1; n <= objects_.size(); ++n) {
    offsets.push_back(file.size());
    append(std::to_string(n) + " 0 obj\n");
    append(objects_[n - 1]);
    append("\nendobj\n");
    std::string().swap(objects_[n - 1]);  // halves the peak for image-heavy files
  }
  const std::size_t xref = file.size();
  append("xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n");
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    append(entry);
  }
  append("trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " + std::to_string(catalog) +
         " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  return file;
}

std::vector<std::uint8_t> write_searchable_pdf(std::span<const ExportPage> pages) {
  SearchablePdfWriter writer;
  for (const ExportPage& page : pages) writer.add_page(prepare_page(page));
  return std::move(writer).finish();
}

std::expected<std::vector<std::uint8_t>, std::string> write_searchable_pdf(std::size_t count, const PageSource& source,
                                                                           const PageLaidOut& laid_out) {
  // A page is made whole on one thread (read, decode, recognise, compress); the pages ahead
  // of the one laid out are bounded so that only a few raw images are in memory at once.
  const std::size_t threads = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u), count);
  const std::size_t ahead = threads + 1;
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::expected<PreparedPage, std::string>>> made;
    std::size_t next = 0;  // the next page to start
    std::size_t laid = 0;  // pages laid out
    bool stop = false;
  } shared;
  shared.made.resize(count);
  const auto make = [&source](std::size_t index) -> std::expected<PreparedPage, std::string> {
    try {
      return source(index);
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("there is not enough memory"));
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  const auto work = [&] {
    std::unique_lock lock(shared.mutex);
    for (;;) {
      shared.changed.wait(lock,
                          [&] { return shared.stop || shared.next >= count || shared.next < shared.laid + ahead; });
      if (shared.stop || shared.next >= count) return;
      const std::size_t index = shared.next++;
      lock.unlock();
      auto page = make(index);
      lock.lock();
      shared.made[index] = std::move(page);
      shared.changed.notify_all();
    }
  };
  // Stops and joins the pool on every way out, a throw included.
  struct Pool {
    Shared& shared;
    std::vector<std::thread> threads;
    ~Pool() {
      {
        const std::lock_guard lock(shared.mutex);
        shared.stop = true;
      }
      shared.changed.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } pool{shared, {}};
  for (std::size_t i = 0; i < threads; ++i) {
    auto thread = runtime::sync::spawn_named("camera-pdf-page", work);
    if (thread) pool.threads.push_back(std::move(*thread));
  }

  SearchablePdfWriter writer;
  for (std::size_t index = 0; index < count; ++index) {
    std::expected<PreparedPage, std::string> page;
    if (pool.threads.empty()) {
      page = make(index);  // no thread could be started: each page on its turn
    } else {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.made[index].has_value(); });
      page = std::move(*shared.made[index]);
      shared.made[index].reset();
    }
    if (laid_out) laid_out(index);
    if (!page) return std::unexpected(std::move(page.error()));
    writer.add_page(std::move(*page));
    {
      const std::lock_guard lock(shared.mutex);
      shared.laid = index + 1;
    }
    shared.changed.notify_all();
  }
  return std::move(writer).finish();
}

ExportPage export_page(const DocumentPage& page) {
  ExportPage out;
  out.image = effective_image(page);
  if (page.recognized) out.text = {page.recognized->words, page.deskew_angle};
  return out;
}

std::vector<ExportPage> export_pages(const ScannedDocument& document) {
  std::vector<ExportPage> out;
  out.reserve(document.pages.size());
  for (const DocumentPage& page : document.pages) out.push_back(export_page(page));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> write_document_pdf(const ScannedDocument& document) {
  return write_searchable_pdf(document.pages.size(),
                              [&](std::size_t index) { return prepare_page(export_page(document.pages[index])); });
}

std::filesystem::path pdf_target(const std::filesystem::path& chosen) {
  if (chosen.has_extension()) return chosen;
  std::filesystem::path target = chosen;
  return target.replace_extension("pdf");
}

std::expected<void, std::string> save_pdf(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // An export killed mid-write leaves its hidden temporary beside the file; the next export to
  // that folder clears what is more than an hour old.
  image::remove_stale_temporaries(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."),
                                  std::chrono::hours(1));
  if (auto written = image::write_file(path, bytes); !written)
    return std::unexpected("Could not save document: " + written.error());
  return {};
}

std::string saved_status(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return "Saved " + (name.empty() || !is_valid_utf8(name) ? std::string("scanned document") : name);
}

}  // namespace camera
