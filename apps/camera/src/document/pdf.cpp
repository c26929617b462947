#include "apps/camera/src/document/pdf.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <new>
#include <optional>

#include "runtime/image/file_io.hpp"

namespace camera {
namespace {

constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;
constexpr double kMargin = 18;
constexpr std::size_t kPageTree = 2;
constexpr std::size_t kFont = 1;

std::string stream_object(std::string_view extra, std::string_view data) {
  std::string body = "<< /Length " + std::to_string(data.size());
  body.append(extra).append(" >>\nstream\n").append(data).append("\nendstream");
  return body;
}

// rgb as one zlib stream at level 6.
std::string deflate(std::span<const std::uint8_t> rgb) {
  std::string out(compressBound(rgb.size()), '\0');
  uLongf length = out.size();
  const int result = compress2(reinterpret_cast<Bytef*>(out.data()), &length, rgb.data(), rgb.size(), 6);
  // The buffer is large enough by construction and level 6 is valid: only memory can run out.
  if (result != Z_OK) throw std::bad_alloc();
  out.resize(length);
  out.shrink_to_fit();
  return out;
}

// The WinAnsi byte of a character; nothing for the ones WinAnsi cannot show.
std::optional<unsigned char> win_ansi(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFF)) return static_cast<unsigned char>(c);
  switch (c) {
    case 0x09:
    case 0xA0: return 0x20;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2026: return 0x85;
    default: return std::nullopt;
  }
}

}  // namespace

std::string pdf_real(double value) {
  char buffer[400];  // fixed notation of the largest double needs 309 digits
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buffer, end);
}

std::string pdf_text_string(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const unsigned char byte = win_ansi(take_code_point(utf8)).value_or('?');
    if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
    out += static_cast<char>(byte);
  }
  return out;
}

SearchablePdfWriter::SearchablePdfWriter() {
  add_object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  add_object({});  // the page tree, filled in once its pages are known
}

std::size_t SearchablePdfWriter::add_object(std::string body) {
  objects_.push_back(std::move(body));
  return objects_.size();
}

PreparedPage prepare_page(const ExportPage& page) {
  std::size_t bytes = 0;
  if (page.width == 0 || page.height == 0 || __builtin_mul_overflow(std::size_t{page.width}, page.height, &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{3}, &bytes) || bytes != page.rgb.size())
    return {};
  return {true, page.width, page.height, page.text, deflate(page.rgb)};
}

void SearchablePdfWriter::add_page(PreparedPage page) {
  const std::size_t index = input_pages_++;
  if (!page.valid) return;

  const std::string name = "/Im" + std::to_string(index);
  const std::size_t image = add_object(stream_object(
      " /Type /XObject /Subtype /Image /Width " + std::to_string(page.width) + " /Height " +
          std::to_string(page.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
      page.image_data));
  std::string().swap(page.image_data);

  const double w = page.width;
  const double h = page.height;
  const double scale = std::min((kPageWidth - 2 * kMargin) / w, (kPageHeight - 2 * kMargin) / h);
  const double drawn_width = scale * w;
  const double drawn_height = scale * h;
  std::string content = "q " + pdf_real(drawn_width) + " 0 0 " + pdf_real(drawn_height) + " " +
                        pdf_real((kPageWidth - drawn_width) * 0.5) + " " +
                        pdf_real((kPageHeight - drawn_height) * 0.5) + " cm " + name + " Do Q\n";
  // Render mode 3 places the glyphs for search and selection without painting them.
  if (!is_blank(page.text)) content += "BT /F1 10 Tf 3 Tr 18 18 Td (" + pdf_text_string(page.text) + ") Tj ET\n";
  const std::size_t contents = add_object(stream_object({}, content));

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
  for (const ExportPage& page : pages) writer.add_page(page);
  return std::move(writer).finish();
}

ExportPage export_page(const DocumentPage& page) {
  const image::DecodedImage effective = effective_image(page);
  ExportPage out;
  out.width = effective.width;
  out.height = effective.height;
  const std::size_t pixels = effective.rgba.size() / 4;
  out.rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    out.rgb[i * 3] = effective.rgba[i * 4];
    out.rgb[i * 3 + 1] = effective.rgba[i * 4 + 1];
    out.rgb[i * 3 + 2] = effective.rgba[i * 4 + 2];
  }
  if (page.recognized) out.text = joined_text(*page.recognized);
  return out;
}

std::vector<ExportPage> export_pages(const ScannedDocument& document) {
  std::vector<ExportPage> out;
  out.reserve(document.pages.size());
  for (const DocumentPage& page : document.pages) out.push_back(export_page(page));
  return out;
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
