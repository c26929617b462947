/*
 * Scans one batch into a searchable PDF: the output name is checked before the scanner is used,
 * each page from scan_pages is recognised and handed to a SearchablePdfWriter, and the file is
 * saved only after the batch is over with at least one page kept.
 */
#include "apps/camera/src/document/scan_to_pdf.hpp"

#include <utility>

#include "apps/camera/src/document/pdf.hpp"

namespace camera {

std::expected<ScannedPdf, std::string> scan_to_pdf(const std::filesystem::path& output, const ScanRequest& request,
                                                   const BatchScanner& scanner, const PageRecognizer& recognize,
                                                   const ScanProgress& progress) {
  if (auto target = check_pdf_output(output, {}, "--scan OUT.pdf"); !target) return std::unexpected(target.error());
  // Each page is recognised and compressed while the scanner reads the next one; only the
  // compressed pages are kept.
  SearchablePdfWriter writer;
  std::size_t done = 0;
  std::optional<std::string> unrecognised;
  const auto end = scan_pages(request, scanner, [&](image::RgbaImage page) {
    ExportPage exported;
    if (recognize) {
      auto text = recognize(page);
      if (!text) {
        // done + 1 is the number of the page in hand; returning false stops the batch.
        unrecognised = "could not recognise page " + std::to_string(done + 1) + ": " + text.error();
        return false;
      }
      exported.text = {std::move(text->recognized.words), text->deskew_angle};
    }
    const std::size_t words = exported.text.words.size();
    exported.image = std::move(page);
    writer.add_page(prepare_page(std::move(exported)));
    ++done;
    if (progress) progress(done, words);
    return true;
  });
  if (unrecognised) return std::unexpected(std::move(*unrecognised));
  // A recognition failure is reported ahead of any scanner error; with no page kept, the scanner's
  // own detail is used when it gave one.
  if (done == 0) return std::unexpected(end.error ? end.error->detail : std::string("the scanner gave no page"));
  const auto file = std::move(writer).finish();
  if (auto saved = save_pdf(output, file); !saved) return std::unexpected(saved.error());
  // A scanner error after some pages is not a failure: those pages are saved and the detail goes
  // into stopped.
  return ScannedPdf{done, end.error ? std::optional(end.error->detail) : std::nullopt};
}

}  // namespace camera
