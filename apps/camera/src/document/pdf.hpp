#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/document/pages.hpp"
#include "apps/camera/src/document/pdf_font.hpp"
#include "apps/camera/src/document/pdf_text.hpp"
#include "runtime/image/image.hpp"
#include "runtime/image/png_data.hpp"

// The searchable PDF: every page an A4 page with its image scaled into an 18-point margin
// and centred, and each recognised word as invisible text over the word in the image, so
// that viewers find, select and copy the words where they stand. The file is built in
// memory, then written whole.
namespace camera {

// A JPEG file shown as it is, checked complete by image::check_jpeg.
struct EmbeddedJpeg {
  std::vector<std::uint8_t> data;
  image::JpegInfo info;
};

// A PNG file whose compressed rows are shown as they are (image::png_image_data); the file
// is kept for a page that must be straightened, and so decoded after all.
struct EmbeddedPng {
  std::vector<std::uint8_t> file;
  image::PngImageData rows;
};

struct ExportPage {
  image::RgbaImage image;            // RGBA, alpha dropped; unused when jpeg or png is set
  std::optional<EmbeddedJpeg> jpeg;  // shown instead of image, as it is
  std::optional<EmbeddedPng> png;    // likewise
  PageText text;

  std::uint32_t width() const { return jpeg ? jpeg->info.width : png ? png->rows.width : image.width; }
  std::uint32_t height() const { return jpeg ? jpeg->info.height : png ? png->rows.height : image.height; }
};

// A page with its image compressed: the slow part of writing, done on several threads.
struct PreparedPage {
  bool valid = false;  // false when the pixels do not match the size
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string image_dictionary;  // the image's entries after /Length
  std::string image_data;
  PageText text;
};

// How the pixels of a page are stored: grey pages as one byte a pixel, black-and-white ones
// as one bit, everything else as RGB; all deflated. A JPEG, and a PNG whose rows a reader
// can take as they are, go in as they are. A page that
// recognition straightened is stored straightened, its words level over it.
// Throws std::bad_alloc when memory runs out, as any allocation would: a page without its
// image would be a broken file.
PreparedPage prepare_page(ExportPage page);

// Builds the file page by page, so that only the compressed images stay in memory.
// Pages whose pixels do not match their size are left out; the others keep the image
// name of their input position (/Im0, /Im1, ...).
class SearchablePdfWriter {
 public:
  SearchablePdfWriter();
  void add_page(PreparedPage page);
  // The complete file. The writer is spent afterwards.
  std::vector<std::uint8_t> finish() &&;

 private:
  std::size_t add_object(std::string body);

  std::vector<std::string> objects_;  // object n is objects_[n - 1]
  std::vector<std::size_t> page_objects_;
  std::size_t input_pages_ = 0;
  pdf_font::CharacterCodes codes_;
};

std::vector<std::uint8_t> write_searchable_pdf(std::span<const ExportPage> pages);

// Makes page `index` of count; called on several threads at once.
using PageSource = std::function<std::expected<PreparedPage, std::string>(std::size_t index)>;
// Called on the caller's thread as each page is laid out, in order.
using PageLaidOut = std::function<void(std::size_t index)>;

// The file of count pages, made by source on a bounded pool of threads (one a core, up to
// four, a few pages ahead of the one laid out) and laid out in order. The first page, in
// order, that source refuses ends the run with its error; pages after it are not laid out.
std::expected<std::vector<std::uint8_t>, std::string> write_searchable_pdf(std::size_t count, const PageSource& source,
                                                                           const PageLaidOut& laid_out = {});

// One document page as the writer takes it: the effective image and its words.
ExportPage export_page(const DocumentPage& page);
std::vector<ExportPage> export_pages(const ScannedDocument& document);
// The whole document as a file, its pages made on the pool; refused only when memory runs out.
std::expected<std::vector<std::uint8_t>, std::string> write_document_pdf(const ScannedDocument& document);

// The shortest decimal that reads back as the same double, never with an exponent and
// without ".0" on whole numbers.
std::string pdf_real(double value);

// The export target of a chosen path: ".pdf" is added when it has no extension at all.
std::filesystem::path pdf_target(const std::filesystem::path& chosen);

// Writes the file beside path and moves it into place. Fails with
// "Could not save document: " and the reason; nothing is left behind then. Temporaries that
// earlier exports to the folder left when killed, and that are over an hour old, are removed.
std::expected<void, std::string> save_pdf(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// "Saved NAME", or "Saved scanned document" when the name cannot be shown.
std::string saved_status(const std::filesystem::path& path);

}  // namespace camera
