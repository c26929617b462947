#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/document/pages.hpp"

// The searchable PDF: every page an A4 page with its image scaled into an 18-point margin
// and centred, and its recognised text as one invisible run that viewers search and
// select. The file is built in memory, then written whole.
namespace camera {

struct ExportPage {
  std::vector<std::uint8_t> rgb;  // 8-bit RGB, rows packed without gaps
  std::string text;               // joined recognised text, or empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A page with its image deflated: the slow part of writing, kept apart so that pages can
// be prepared on several threads.
struct PreparedPage {
  bool valid = false;  // false when the pixels do not match the size
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string text;
  std::string image_data;  // one zlib stream, level 6
};

// Throws std::bad_alloc when zlib runs out of memory, as any allocation would: a page
// without its image would be a broken file.
PreparedPage prepare_page(const ExportPage& page);

// Builds the file page by page, so that only the compressed images stay in memory.
// Pages whose pixels do not match their size are left out; the others keep the image
// name of their input position (/Im0, /Im1, ...).
class SearchablePdfWriter {
 public:
  SearchablePdfWriter();
  void add_page(const ExportPage& page) { add_page(prepare_page(page)); }
  void add_page(PreparedPage page);
  // The complete file. The writer is spent afterwards.
  std::vector<std::uint8_t> finish() &&;

 private:
  std::size_t add_object(std::string body);

  std::vector<std::string> objects_;  // object n is objects_[n - 1]
  std::vector<std::size_t> page_objects_;
  std::size_t input_pages_ = 0;
};

std::vector<std::uint8_t> write_searchable_pdf(std::span<const ExportPage> pages);

// One document page as the writer takes it: the effective image as RGB and its text.
ExportPage export_page(const DocumentPage& page);
std::vector<ExportPage> export_pages(const ScannedDocument& document);

// The shortest decimal that reads back as the same double, never with an exponent and
// without ".0" on whole numbers.
std::string pdf_real(double value);

// Recognised text as the bytes of a PDF literal string: WinAnsi, with what it cannot
// show (line breaks included) as "?", and the string's delimiters escaped.
std::string pdf_text_string(std::string_view utf8);

// The export target of a chosen path: ".pdf" is added when it has no extension at all.
std::filesystem::path pdf_target(const std::filesystem::path& chosen);

// Writes the file beside path and moves it into place. Fails with
// "Could not save document: " and the reason; nothing is left behind then. Temporaries that
// earlier exports to the folder left when killed, and that are over an hour old, are removed.
std::expected<void, std::string> save_pdf(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// "Saved NAME", or "Saved scanned document" when the name cannot be shown.
std::string saved_status(const std::filesystem::path& path);

}  // namespace camera
