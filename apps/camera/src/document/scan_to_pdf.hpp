#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apps/camera/src/document/make_pdf.hpp"
#include "apps/camera/src/document/scanning.hpp"

// A searchable PDF straight from the scanner, without a window: one press of Scan (a feeder's
// whole stack), each page recognised as it arrives.
namespace camera {

// Called as each page is done: its number from 1 and the words recognised on it.
using ScanProgress = std::function<void(std::size_t page, std::size_t words)>;

struct ScannedPdf {
  std::size_t pages = 0;
  // The scanner's sentence when the batch stopped early (a jam, an open cover, a scanner
  // gone); the pages before it are in the file.
  std::optional<std::string> stopped;
};

// Scans with `request`, recognises each page (straightened as recognition decides) and writes
// `output` as a searchable PDF of the pages in order. The output's name is checked as
// --make-pdf checks it, before anything is scanned. Refused, with nothing written, when no page
// was scanned, a page could not be recognised, or the file could not be saved; the file
// appears whole or not at all.
std::expected<ScannedPdf, std::string> scan_to_pdf(const std::filesystem::path& output, const ScanRequest& request,
                                                   const BatchScanner& scanner, const PageRecognizer& recognize,
                                                   const ScanProgress& progress);

}  // namespace camera
