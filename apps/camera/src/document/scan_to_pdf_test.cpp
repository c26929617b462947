// Scanning straight into a PDF, with the scanner and the recogniser stood in for: what is
// written when the batch runs out, stops on a jam, or a page cannot be recognised.

#include "apps/camera/src/document/scan_to_pdf.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using runtime::devices::BatchEnd;
using runtime::devices::PagePixels;
using runtime::devices::ScanError;

// Reads the whole file as bytes so the PDF can be searched as text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A feeder of `sheets` small grey pages that ends with `fault` after them, or runs out.
BatchScanner feeder(std::size_t sheets, std::optional<ScanError> fault) {
  // The id and options are ignored; end.pages is raised before each sheet is offered, so a refused
  // sheet still counts as read.
  return [=](std::string_view, ScanOptions, const std::function<bool(PagePixels)>& on_page) {
    BatchEnd end;
    while (end.pages < sheets) {
      ++end.pages;
      // An 8 x 8 page with one channel, so 64 samples, which matches what to_rgba requires of a
      // grey page.
      if (!on_page({8, 8, false, std::vector<std::uint8_t>(64, 128)})) return end;
    }
    // The fault comes only after every sheet, so feeder(2, jam) jams on the third sheet; a refused
    // sheet returns before this, with no error.
    end.error = fault;
    return end;
  };
}

std::expected<ocr::OcrOutput, std::string> two_words(const image::RgbaImage&) {
  ocr::OcrOutput out;
  // Two words on one line, with non-ASCII text, whose boxes lie inside the 8 x 8 page: columns 1
  // to 3 and 4 to 6, rows 1 to 2.
  out.recognized.words = {{.text = "Grüße", .left = 1, .top = 1, .width = 3, .height = 2},
                          {.text = "€5", .left = 4, .top = 1, .width = 3, .height = 2}};
  return out;
}

class ScanToPdf : public ::testing::Test {
 protected:
  fs::path output() const { return dir_ / "scan.pdf"; }
  std::expected<ScannedPdf, std::string> scan(const BatchScanner& scanner, const PageRecognizer& recognize) {
    // Every scan here asks for 300 dpi grey from the feeder and records each progress call as a
    // (page, words) pair.
    return scan_to_pdf(output(), {"fake", {300, ColorMode::Gray, PaperSource::Feeder}}, scanner, recognize,
                       [this](std::size_t page, std::size_t words) { progress_.emplace_back(page, words); });
  }
  std::vector<std::pair<std::size_t, std::size_t>> progress_;
  test_support::ScratchDir dir_{"scan-to-pdf"};
};

TEST_F(ScanToPdf, EveryPageOfTheStackWithItsWords) {
  const auto written = scan(feeder(3, std::nullopt), two_words);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->pages, 3u);
  EXPECT_FALSE(written->stopped);
  // Progress arrives once a page, numbered from 1, each with the two words of two_words.
  EXPECT_EQ(progress_, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {2, 2}, {3, 2}}));
  const std::string file = read_text(output());
  EXPECT_TRUE(file.starts_with("%PDF-"));
  EXPECT_NE(file.find("/Count 3 "), std::string::npos);
}

// A jam on the third sheet: the two before it are saved, and the jam is told.
TEST_F(ScanToPdf, AJamKeepsThePagesBeforeIt) {
  const auto written =
      scan(feeder(2, ScanError{ScanError::Kind::Jammed, "scanning on fake failed: paper jam in the document feeder"}),
           two_words);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->pages, 2u);
  // The scanner's detail is passed on unchanged.
  EXPECT_EQ(written->stopped, "scanning on fake failed: paper jam in the document feeder");
  EXPECT_NE(read_text(output()).find("/Count 2 "), std::string::npos);
}

TEST_F(ScanToPdf, NothingIsWrittenWithoutAWholeRun) {
  struct Case {
    const char* name;
    BatchScanner scanner;
    PageRecognizer recognize;
    std::string error;
  };
  const PageRecognizer fails_second =
      [calls = std::make_shared<int>(0)](const image::RgbaImage& page) -> std::expected<ocr::OcrOutput, std::string> {
    if (++*calls == 2) return std::unexpected(std::string("tesseract is not installed"));
    return two_words(page);
  };
  // The unrecognised case stops at the second sheet, so the third is never offered.
  const Case cases[] = {
      {"empty feeder",
       feeder(0, ScanError{ScanError::Kind::NoDocuments, "scanning on fake failed: no document in the feeder"}),
       two_words, "scanning on fake failed: no document in the feeder"},
      {"unrecognised page", feeder(3, std::nullopt), fails_second,
       "could not recognise page 2: tesseract is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = scan(c.scanner, c.recognize);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    // Each refusal leaves the scratch directory empty, so the first page of the second case was
    // not saved.
    EXPECT_TRUE(fs::is_empty(dir_.path()));
  }
  // A name that is no PDF's is refused before the scanner is asked.
  bool asked = false;
  // scan.png fails the name check, so this scanner must never run.
  const auto refused = scan_to_pdf(dir_ / "scan.png", {"fake", {}},
                                   [&](std::string_view, ScanOptions, const std::function<bool(PagePixels)>&) {
                                     asked = true;
                                     return BatchEnd{};
                                   },
                                   two_words, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(--scan OUT.pdf)"), std::string::npos) << refused.error();
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace camera
