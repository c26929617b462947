#include "apps/camera/src/document/pdf.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "runtime/test_support/permissions.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

ExportPage solid_page(std::uint32_t width, std::uint32_t height, std::string text = {},
                      std::array<std::uint8_t, 3> colour = {200, 30, 40}) {
  ExportPage page{{}, std::move(text), width, height};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    page.rgb.insert(page.rgb.end(), colour.begin(), colour.end());
  return page;
}

// The data of the stream of object `number`.
std::string stream_of(const std::string& file, std::size_t number) {
  const std::size_t object = file.find("\n" + std::to_string(number) + " 0 obj\n");
  const std::size_t start = file.find("stream\n", object) + 7;
  return file.substr(start, file.find("\nendstream", start) - start);
}

test_support::CommandRun run(const std::string& command) { return test_support::run_command(command + " 2>&1"); }

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The whole file of a one-page document, built from the layout rules independently of the
// writer: the only thing taken from a library is the level-6 zlib stream. Readers open a file
// whose stream /Length is too long without a word, so this comparison is what holds every
// length exact.
TEST(SearchablePdf, AOnePageFileIsLaidOutByteForByteDownToTheStreamLengthsReadersForgive) {
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 0, 255};
  std::string compressed(compressBound(rgb.size()), '\0');
  uLongf compressed_size = compressed.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size, rgb.data(), rgb.size(), 6), Z_OK);
  compressed.resize(compressed_size);

  const std::string content =
      "q 559 0 0 279.5 18 281.25 cm /Im0 Do Q\n"
      "BT /F1 10 Tf 3 Tr 18 18 Td (Hi \\(a\\\\b\\) \x92) Tj ET\n";
  const std::string bodies[] = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Pages /Count 1 /Kids [5 0 R] >>",
      "<< /Length " + std::to_string(compressed.size()) +
          " /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
          "/Filter /FlateDecode >>\nstream\n" +
          compressed + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 1 0 R >> "
      "/XObject << /Im0 3 0 R >> >> /Contents 4 0 R >>",
      "<< /Type /Catalog /Pages 2 0 R >>",
  };
  std::string expected = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::string xref = "xref\n0 7\n0000000000 65535 f \n";
  for (int k = 1; k <= 6; ++k) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", expected.size());
    xref += entry;
    expected += std::to_string(k) + " 0 obj\n" + bodies[k - 1] + "\nendobj\n";
  }
  const std::size_t xref_offset = expected.size();
  expected += xref + "trailer\n<< /Size 7 /Root 6 0 R >>\nstartxref\n" + std::to_string(xref_offset) + "\n%%EOF\n";

  const ExportPage page{rgb, "Hi (a\\b) \u2019", 2, 1};
  EXPECT_EQ(as_text(write_searchable_pdf({&page, 1})), expected);
}

// Whatever the pages, every xref entry is 20 bytes and points at its object.
TEST(SearchablePdf, TheCrossReferenceTablePointsAtEveryObject) {
  const ExportPage pages[] = {solid_page(3, 5, "one"), solid_page(640, 480), solid_page(7, 2, "two")};
  const std::string file = as_text(write_searchable_pdf(pages));
  const std::size_t xref = std::stoul(file.substr(file.rfind("startxref\n") + 10));
  ASSERT_EQ(file.compare(xref, 5, "xref\n"), 0);
  const std::size_t count = 1 + 1 + 3 * 3 + 1;
  const std::string header = "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f \n";
  ASSERT_EQ(file.compare(xref, header.size(), header), 0);
  for (std::size_t k = 1; k <= count; ++k) {
    const std::string entry = file.substr(xref + header.size() + (k - 1) * 20, 20);
    ASSERT_EQ(entry.find_first_not_of("0123456789"), 10u) << entry;
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
    EXPECT_EQ(file.substr(std::stoul(entry), std::to_string(k).size() + 6), std::to_string(k) + " 0 obj") << k;
  }
  EXPECT_NE(file.find("trailer\n<< /Size 13 /Root 12 0 R >>\nstartxref\n"), std::string::npos);
}

TEST(SearchablePdf, ImagesAreScaledIntoTheMarginsAndCentred) {
  struct Case {
    std::uint32_t width, height;
    std::string placement;
  };
  const Case cases[] = {
      {1240, 1754, "q 559 0 0 790.7145161290323 18 25.642741935483855 cm /Im0 Do Q\n"},
      {640, 480, "q 559 0 0 419.25 18 211.375 cm /Im0 Do Q\n"},
      {1000, 2000, "q 403 0 0 806 96 18 cm /Im0 Do Q\n"},
  };
  for (const Case& c : cases) {
    const ExportPage page = solid_page(c.width, c.height);
    EXPECT_EQ(stream_of(as_text(write_searchable_pdf({&page, 1})), 4), c.placement);
  }
}

TEST(SearchablePdf, RealsAreShortestWithoutExponentOrTrailingZero) {
  const std::pair<double, const char*> cases[] = {
      {559.0, "559"},      {790.7145161290323, "790.7145161290323"}, {0.5, "0.5"},
      {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},         {0.0, "0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(pdf_real(value), text);
}

TEST(SearchablePdf, TextBecomesEscapedWinAnsi) {
  const std::pair<const char*, std::string> cases[] = {
      {"(a) \\ b", "\\(a\\) \\\\ b"},
      {"it\u2019s \u201cso\u201d \u2013 \u2014 \u2018 \u2022 \u2026", "it\x92s \x93so\x94 \x96 \x97 \x91 \x95 \x85"},
      {"caf\u00e9 \u00a1\u00ff", "caf\xe9 \xa1\xff"},
      {"tab\there\u00a0nbsp", "tab here nbsp"},
      {"line\nbreak\r", "line?break?"},
      {"\x7f\u0080\u009f\u20ac\U0001F600", "?????"},  // one "?" a character
      {"bad \xff\xc3 bytes", "bad ?? bytes"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(pdf_text_string(text), bytes) << text;
}

TEST(SearchablePdf, BlankTextGivesNoTextRun) {
  for (const char* text : {"", " \n\t", "\u3000\u00a0"}) {
    const ExportPage page = solid_page(4, 4, text);
    EXPECT_EQ(stream_of(as_text(write_searchable_pdf({&page, 1})), 4), "q 559 0 0 559 18 141.5 cm /Im0 Do Q\n");
  }
}

// Pages keep the image name of their input position when others are left out.
TEST(SearchablePdf, PagesWhosePixelsDoNotMatchTheirSizeAreLeftOut) {
  ExportPage short_buffer = solid_page(4, 4);
  short_buffer.rgb.pop_back();
  const ExportPage pages[] = {short_buffer, solid_page(2, 2), ExportPage{{}, "x", 0, 5},
                              ExportPage{{}, "x", 0xFFFFFFFF, 0xFFFFFFFF}, solid_page(3, 3)};
  const std::string file = as_text(write_searchable_pdf(pages));
  EXPECT_NE(file.find("2 0 obj\n<< /Type /Pages /Count 2 /Kids [5 0 R 8 0 R] >>\nendobj\n"), std::string::npos);
  EXPECT_NE(file.find("/XObject << /Im1 3 0 R >>"), std::string::npos);
  EXPECT_NE(file.find("/XObject << /Im4 6 0 R >>"), std::string::npos);
  EXPECT_NE(file.find("<< /Size 10 /Root 9 0 R >>"), std::string::npos);

  const std::string empty = as_text(write_searchable_pdf({}));
  EXPECT_NE(empty.find("2 0 obj\n<< /Type /Pages /Count 0 /Kids [] >>\nendobj\n"), std::string::npos);
  EXPECT_NE(empty.find("3 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"), std::string::npos);
  EXPECT_NE(empty.find("<< /Size 4 /Root 3 0 R >>"), std::string::npos);
}

// The file as readers see it: pdfinfo, qpdf's structural check, the text layer through
// pdftotext and the image through pdftoppm.
TEST(SearchablePdf, ReadersOpenTheFileAndFindItsTextAndImages) {
  test_support::ScratchDir dir("pdf-readers");
  const ExportPage pages[] = {
      solid_page(1240, 1754, "Invoice 2041\nTotal due: 118.50 EUR", {200, 30, 40}),
      solid_page(900, 600, "caf\u00e9 (terrace) \u2013 it\u2019s open", {20, 40, 220}),
      solid_page(50, 50, "", {30, 200, 60}),
  };
  const fs::path path = dir / "out.pdf";
  write_bytes(path, write_searchable_pdf(pages));

  const test_support::CommandRun info = run("pdfinfo " + path.string());
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("Pages:           3"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("PDF version:     1.7"), std::string::npos) << info.output;

  const test_support::CommandRun check = run("qpdf --check " + path.string());
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;

  const test_support::CommandRun text = run("pdftotext -enc UTF-8 " + path.string() + " -");
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* word : {"Invoice", "2041", "Total", "118.50", "café", "(terrace)", "–", "it’s", "open"})
    EXPECT_NE(text.output.find(word), std::string::npos) << word << " in " << text.output;

  // 10 dpi: the centre pixel of each page shows that page's image colour.
  const test_support::CommandRun render = run("pdftoppm -r 10 " + path.string() + " " + (dir / "page").string());
  ASSERT_EQ(render.status, 0) << render.output;
  const std::array<std::array<int, 3>, 3> colours = {{{200, 30, 40}, {20, 40, 220}, {30, 200, 60}}};
  for (int n = 1; n <= 3; ++n) {
    std::ifstream ppm(dir / ("page-" + std::to_string(n) + ".ppm"), std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    ppm >> magic >> width >> height >> max;
    ppm.get();
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    ppm.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    ASSERT_EQ(magic, "P6");
    EXPECT_EQ(width, 83);    // 595 pt at 10 dpi
    EXPECT_EQ(height, 117);  // 842 pt
    const unsigned char* centre = &pixels[(std::size_t(height / 2) * width + width / 2) * 3];
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(centre[channel], colours[n - 1][channel], 2) << n;
  }
}

TEST(ExportPages, EffectiveImagesAsRgbWithTheirText) {
  DocumentModel model;
  image::DecodedImage rgba{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3, 1};
  model.add_page(rgba);
  model.add_page(rgba);
  model.rotate_selected(false);
  RecognizedText text{{{.text = "Hello", .line = 1}, {.text = "there", .line = 2}}, "eng"};
  model.store_recognition(1, text, std::nullopt);

  const auto pages = export_pages(model.document());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].width, 3u);
  EXPECT_EQ(pages[0].height, 1u);
  EXPECT_EQ(pages[0].rgb, (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7, 9, 10, 11}));
  EXPECT_EQ(pages[0].text, "");
  EXPECT_EQ(pages[1].width, 1u);
  EXPECT_EQ(pages[1].height, 3u);
  EXPECT_EQ(pages[1].rgb, pages[0].rgb);
  EXPECT_EQ(pages[1].text, "Hello\nthere");
}

TEST(SavePdf, TheTargetNameAndTheSavedStatus) {
  const std::pair<const char*, const char*> targets[] = {{"/d/Scan", "/d/Scan.pdf"},
                                                         {"/d/Scan.pdf", "/d/Scan.pdf"},
                                                         {"/d/notes.txt", "/d/notes.txt"},
                                                         {"/d/.hidden", "/d/.hidden.pdf"}};
  for (const auto& [chosen, target] : targets) EXPECT_EQ(pdf_target(chosen), fs::path(target));

  EXPECT_EQ(saved_status("/home/a/Scanned document.pdf"), "Saved Scanned document.pdf");
  EXPECT_EQ(saved_status("/home/a/\xff.pdf"), "Saved scanned document");
  EXPECT_EQ(saved_status("/"), "Saved scanned document");
}

TEST(SavePdf, AFolderThatCannotBeWrittenGivesTheMessageAndLeavesNothing) {
  test_support::ScratchDir dir("pdf-save");
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const auto bytes = write_searchable_pdf({});
  std::expected<void, std::string> saved;
  test_support::with_permission_checks([&] { saved = save_pdf(locked / "out.pdf", bytes); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Could not save document: could not write " + (locked / "out.pdf").string() + ": Permission denied");
  EXPECT_TRUE(fs::is_empty(locked));

  const auto written = save_pdf(dir / "out.pdf", bytes);
  ASSERT_TRUE(written) << written.error();
  std::ifstream in(dir / "out.pdf", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2) << "only locked/ and out.pdf";
}

}  // namespace
}  // namespace camera
