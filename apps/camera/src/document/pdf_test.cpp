/*
 * Tests the searchable PDF writer end to end: the exact object layout and cross-reference table,
 * image placement and encoding, number formatting, and the invisible text layer's positions and
 * characters, checked both by slicing the file text and by running pdftotext, pdfinfo, qpdf,
 * pdffonts and pdftoppm on written files. Pages are built with solid_page and word. object_of and
 * stream_of cut an object or its stream out of the file by its "N 0 obj" header, and inflated
 * undoes Flate compression. Later tests cover prepare_page, the threaded page source, export_pages
 * and save_pdf.
 */
#include "apps/camera/src/document/pdf.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>

#include "runtime/test_support/permissions.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

// Copies the file into a string so the find, substr and compare calls below can search it.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Builds a page of one colour with width * height RGBA pixels, alpha 255; the count is taken in
// size_t so large sizes do not wrap in 32 bits.
ExportPage solid_page(std::uint32_t width, std::uint32_t height, std::vector<OcrWord> words = {},
                      std::array<std::uint8_t, 3> colour = {200, 30, 40}) {
  ExportPage page;
  page.image = {{}, width, height};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    page.image.pixels.insert(page.image.pixels.end(), colour.begin(), colour.end());
    page.image.pixels.push_back(255);
  }
  page.text.words = std::move(words);
  return page;
}

// A word of line `line` with its box in image pixels.
OcrWord word(std::string text, std::uint32_t line, std::uint32_t left, std::uint32_t top, std::uint32_t width,
             std::uint32_t height) {
  // Fields not named here keep their default values.
  return {.text = std::move(text), .left = left, .top = top, .width = width, .height = height, .line = line};
}

// The output buffer is fixed at 1 MiB; a stream that inflates to more makes uncompress fail and
// the expectation report it. On return size holds the real length, hence the resize.
std::string inflated(const std::string& data) {
  std::string out(1 << 20, '\0');
  uLongf size = out.size();
  EXPECT_EQ(
      uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()),
      Z_OK);
  out.resize(size);
  return out;
}

// The data of the stream of object `number`.
std::string stream_of(const std::string& file, std::size_t number) {
  // The leading newline keeps "1 0 obj" from matching inside "11 0 obj"; 7 is the length of
  // "stream\n".
  const std::size_t object = file.find("\n" + std::to_string(number) + " 0 obj\n");
  const std::size_t start = file.find("stream\n", object) + 7;
  return file.substr(start, file.find("\nendstream", start) - start);
}

// Stderr is folded into the output, so a tool's complaints show up in output.
test_support::CommandRun run(const std::string& command) { return test_support::run_command(command + " 2>&1"); }

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary stream is closed at the end of the statement, so the file is complete before any
  // tool reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The body of object `number`.
std::string object_of(const std::string& file, std::size_t number) {
  // For a stream object the body runs through its stream data, which is why object 3 is checked
  // with starts_with.
  const std::string head = "\n" + std::to_string(number) + " 0 obj\n";
  const std::size_t start = file.find(head) + head.size();
  return file.substr(start, file.find("\nendobj\n", start) - start);
}

// Objects in order: the font, the page tree, each page's image, content and page, the
// font's parts, the catalog.
TEST(SearchablePdf, AOnePageFileIsLaidOutObjectByObject) {
  ExportPage page = solid_page(2, 1, {word("Hi", 1, 0, 0, 2, 1)});
  // One red pixel then one blue one; the inflated image below is their RGB bytes with alpha
  // dropped.
  page.image.pixels = {255, 0, 0, 255, 0, 0, 255, 255};
  const std::string file = as_text(write_searchable_pdf({&page, 1}));
  EXPECT_TRUE(file.starts_with("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"));
  EXPECT_EQ(object_of(file, 1),
            "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H /DescendantFonts [6 0 R] "
            "/ToUnicode 10 0 R >>");
  EXPECT_EQ(object_of(file, 2), "<< /Type /Pages /Count 1 /Kids [5 0 R] >>");
  EXPECT_TRUE(object_of(file, 3).starts_with("<< /Length " + std::to_string(stream_of(file, 3).size()) +
                                             " /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                             "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode >>\nstream\n"));
  EXPECT_EQ(inflated(stream_of(file, 3)), std::string("\xFF\0\0\0\0\xFF", 6));
  // The 2 x 1 image fills the 559-point width, so it is 279.5 tall at y (842 - 279.5) / 2 =
  // 281.25. The word is one pixel tall, so the font size is 279.5; two characters at half an em
  // give 279.5 points against a 559-point box, hence 200 Tz. H and i get codes 1 and 2.
  EXPECT_EQ(inflated(stream_of(file, 4)),
            "q 559 0 0 279.5 18 281.25 cm /Im0 Do Q\n"
            "BT\n3 Tr\n/F1 279.5 Tf\n1 0 0 1 18 281.25 Tm 200 Tz <00010002> Tj\nET\n");
  EXPECT_EQ(object_of(file, 5),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 1 0 R >> "
            "/XObject << /Im0 3 0 R >> >> /Contents 4 0 R >>");
  EXPECT_NE(object_of(file, 6).find("/Subtype /CIDFontType2"), std::string::npos);
  EXPECT_NE(object_of(file, 7).find("/Ascent 1000 /Descent -1"), std::string::npos);
  EXPECT_NE(object_of(file, 8).find("/Length1 "), std::string::npos);
  // The CIDToGIDMap: code 0 to glyph 0, codes 1 and 2 to glyph 1, two bytes each.
  EXPECT_EQ(inflated(stream_of(file, 9)), std::string("\0\0\0\1\0\1", 6));
  // ToUnicode gives back H (U+0048) and i (U+0069) for codes 1 and 2.
  EXPECT_NE(inflated(stream_of(file, 10)).find("2 beginbfchar\n<0001> <0048>\n<0002> <0069>\nendbfchar"),
            std::string::npos);
  EXPECT_EQ(object_of(file, 11), "<< /Type /Catalog /Pages 2 0 R >>");
  // Size counts the eleven objects plus the free entry 0.
  EXPECT_NE(file.find("trailer\n<< /Size 12 /Root 11 0 R >>\nstartxref\n"), std::string::npos);
}

// Whatever the pages, every xref entry is 20 bytes and points at its object.
TEST(SearchablePdf, TheCrossReferenceTablePointsAtEveryObject) {
  const ExportPage pages[] = {solid_page(3, 5, {word("one", 1, 0, 0, 3, 2)}), solid_page(640, 480),
                              solid_page(7, 2, {word("two", 1, 1, 0, 3, 2)})};
  const std::string file = as_text(write_searchable_pdf(pages));
  // 10 is the length of "startxref\n"; the number after it is the byte offset of the table.
  const std::size_t xref = std::stoul(file.substr(file.rfind("startxref\n") + 10));
  ASSERT_EQ(file.compare(xref, 5, "xref\n"), 0);
  // Font, page tree, three objects for each of three pages, five font parts and the catalog: 17
  // objects, so Size is 18.
  const std::size_t count = 1 + 1 + 3 * 3 + 5 + 1;
  const std::string header = "xref\n0 " + std::to_string(count + 1) + "\n0000000000 65535 f \n";
  ASSERT_EQ(file.compare(xref, header.size(), header), 0);
  for (std::size_t k = 1; k <= count; ++k) {
    // Each entry is exactly 20 bytes: a ten-digit offset, generation 00000, n, and a space-newline
    // ending.
    const std::string entry = file.substr(xref + header.size() + (k - 1) * 20, 20);
    ASSERT_EQ(entry.find_first_not_of("0123456789"), 10u) << entry;
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << entry;
    // The offset must land on "k 0 obj"; six is the length of " 0 obj".
    EXPECT_EQ(file.substr(std::stoul(entry), std::to_string(k).size() + 6), std::to_string(k) + " 0 obj") << k;
  }
  EXPECT_NE(file.find("trailer\n<< /Size 18 /Root 17 0 R >>\nstartxref\n"), std::string::npos);
}

TEST(SearchablePdf, ImagesAreScaledIntoTheMarginsAndCentred) {
  struct Case {
    std::uint32_t width, height;
    std::string placement;
  };
  // The printable area is 559 x 806 points (18-point margins on A4). 1240 x 1754 and 640 x 480 are
  // width-bound: 480 * 559 / 640 = 419.25, centred at (842 - 419.25) / 2 = 211.375. 1000 x 2000 is
  // height-bound: 806 tall, 403 wide, x = (595 - 403) / 2 = 96. A page without words has its
  // content compared as stored, without inflating.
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
  // No exponent is ever used: 1e-7 and 1e21 are written out in full, and a whole number has no
  // decimal point.
  for (const auto& [value, text] : cases) EXPECT_EQ(pdf_real(value), text);
}

// Grey pages take a byte a pixel, black-and-white ones a bit (rows start on a byte, white is
// 1), colour three; alpha is dropped. A JPEG is the file's own bytes.
TEST(SearchablePdf, ImagesAreStoredByWhatTheirPixelsHold) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> pixels;  // 10 x 1
    std::string dictionary;
    std::string data;
  };
  // Colour pixels vary red by 20 a step with changing alpha; grey ones have equal channels with
  // alpha 0, which is dropped anyway; bilevel ones are black at x = 0, 3, 6 and 9, white
  // elsewhere.
  std::vector<std::uint8_t> colour, grey, bilevel;
  std::string rgb, grey_bytes;
  for (int x = 0; x < 10; ++x) {
    const auto v = static_cast<std::uint8_t>(x * 20);
    colour.insert(colour.end(), {v, 7, 9, static_cast<std::uint8_t>(x)});
    rgb += std::string{char(v), 7, 9};
    grey.insert(grey.end(), {v, v, v, 0});
    grey_bytes += char(v);
    const std::uint8_t b = x % 3 == 0 ? 0 : 255;
    bilevel.insert(bilevel.end(), {b, b, b, 255});
  }
  const Case cases[] = {
      {"colour", colour, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", rgb},
      {"grey", grey, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode", grey_bytes},
      // 0110 1101 10.. ....
      {"black and white", bilevel, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
       std::string("\x6D\x80", 2)},
  };
  for (const Case& c : cases) {
    ExportPage page;
    page.image = {c.pixels, 10, 1};
    const std::string file = as_text(write_searchable_pdf({&page, 1}));
    EXPECT_NE(object_of(file, 3).find("/Width 10 /Height 1 " + c.dictionary + " >>"), std::string::npos) << c.name;
    EXPECT_EQ(inflated(stream_of(file, 3)), c.data) << c.name;
  }

  // A JPEG of the colour pixels at quality 90; the page carries the encoded bytes and check_jpeg's
  // result, and the stream must be those bytes untouched, under DCTDecode.
  const auto jpeg = image::encode_jpeg(colour, 10, 1, 90).value();
  ExportPage page;
  page.jpeg = EmbeddedJpeg{jpeg, image::check_jpeg(jpeg).value()};
  const std::string file = as_text(write_searchable_pdf({&page, 1}));
  EXPECT_NE(object_of(file, 3).find("/Width 10 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                                    "/DCTDecode >>"),
            std::string::npos);
  EXPECT_EQ(stream_of(file, 3), std::string(jpeg.begin(), jpeg.end()));
}

// No words, or none on the image: the placement alone, without a text object.
TEST(SearchablePdf, WordsOffTheImageGiveNoTextLayer) {
  // On a 4 x 4 image, "far" starts at the right edge and "below" at the bottom edge, so neither
  // overlaps the image.
  const std::vector<OcrWord> cases[] = {{}, {word("far", 1, 4, 0, 3, 2)}, {word("below", 1, 0, 4, 2, 9)}};
  for (const auto& words : cases) {
    const ExportPage page = solid_page(4, 4, words);
    // 4 x 4 is width-bound: 559 square, at y (842 - 559) / 2 = 141.5.
    EXPECT_EQ(stream_of(as_text(write_searchable_pdf({&page, 1})), 4), "q 559 0 0 559 18 141.5 cm /Im0 Do Q\n");
  }
}

// Pages keep the image name of their input position when others are left out.
TEST(SearchablePdf, PagesWhosePixelsDoNotMatchTheirSizeAreLeftOut) {
  // One byte short of 4 * 4 * 4; a zero width; and a size whose pixel count cannot match an empty
  // buffer. Only input pages 1 and 4 survive.
  ExportPage short_buffer = solid_page(4, 4);
  short_buffer.image.pixels.pop_back();
  ExportPage empty_width, huge;
  empty_width.image = {{}, 0, 5};
  huge.image = {{}, 0xFFFFFFFF, 0xFFFFFFFF};
  const ExportPage pages[] = {short_buffer, solid_page(2, 2), empty_width, huge, solid_page(3, 3)};
  const std::string file = as_text(write_searchable_pdf(pages));
  // The two kept pages take objects 3 to 5 and 6 to 8, so the kids are 5 and 8, and 14 objects
  // give Size 15.
  EXPECT_NE(file.find("2 0 obj\n<< /Type /Pages /Count 2 /Kids [5 0 R 8 0 R] >>\nendobj\n"), std::string::npos);
  EXPECT_NE(file.find("/XObject << /Im1 3 0 R >>"), std::string::npos);
  EXPECT_NE(file.find("/XObject << /Im4 6 0 R >>"), std::string::npos);
  EXPECT_NE(file.find("<< /Size 15 /Root 14 0 R >>"), std::string::npos);

  // With no pages the font parts follow the page tree directly: objects 3 to 7, then the catalog
  // as 8.
  const std::string empty = as_text(write_searchable_pdf({}));
  EXPECT_NE(empty.find("2 0 obj\n<< /Type /Pages /Count 0 /Kids [] >>\nendobj\n"), std::string::npos);
  EXPECT_NE(empty.find("8 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"), std::string::npos);
  EXPECT_NE(empty.find("<< /Size 9 /Root 8 0 R >>"), std::string::npos);
}

// A word as pdftotext -bbox reports it, in points from the page's top left.
struct FoundWord {
  std::string text;
  double x_min, y_min, x_max, y_max;
};

// pdftotext -bbox: each word with its box in points from the page's top left.
std::vector<FoundWord> words_with_boxes(const fs::path& pdf, const std::string& options = "") {
  // "-" sends the XHTML to stdout; each <word> tag is parsed for its four coordinates, and %n
  // records where the tag ends so the text can be cut up to </word>.
  const auto out = test_support::run_command("pdftotext -bbox " + options + " " + pdf.string() + " - 2>&1");
  EXPECT_EQ(out.status, 0) << out.output;
  std::vector<FoundWord> words;
  // Searching again from at + 1 moves past the tag just read; a tag that does not yield four
  // numbers is skipped.
  for (std::size_t at = out.output.find("<word "); at != std::string::npos; at = out.output.find("<word ", at + 1)) {
    FoundWord w{};
    int length = 0;
    if (std::sscanf(out.output.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%n", &w.x_min,
                    &w.y_min, &w.x_max, &w.y_max, &length) != 4)
      continue;
    const std::size_t start = at + static_cast<std::size_t>(length);
    w.text = out.output.substr(start, out.output.find("</word>", start) - start);
    words.push_back(std::move(w));
  }
  return words;
}

// Each word lies over its box in the image: its box is the word's width and the line's median
// height. A straightened page is stored straightened, so its words lie level over it as they
// were recognised, and a long line comes out whole (readers split a turned one into pieces).
TEST(SearchablePdf, WordsStandWhereTheyWereRecognised) {
  test_support::ScratchDir dir("pdf-words");
  // 1240 x 1754 is drawn at 559 / 1240 points a pixel from (18, 25.64…).
  const double scale = 559.0 / 1240;
  // Vertical offset of the centred image: (842 - 790.71) / 2, about 25.64 points.
  const double top = (842 - 1754 * scale) / 2;
  std::vector<OcrWord> words = {
      word("The", 1, 100, 200, 90, 40),    word("quick", 1, 210, 200, 150, 52), word("fox", 1, 380, 202, 80, 38),
      word("jumps", 2, 100, 300, 160, 50), word("over", 2, 280, 310, 110, 30),
  };
  std::string long_line;
  for (std::uint32_t i = 0; i < 8; ++i) {
    words.push_back(word("word" + std::to_string(i), 3, 100 + i * 130, 500, 110, 40));
    long_line += (i == 0 ? "" : " ") + words.back().text;
  }
  for (const double angle : {0.0, 2.0, -2.0}) {
    SCOPED_TRACE(angle);
    ExportPage page = solid_page(1240, 1754, words, {255, 255, 255});
    // At angle 0 deskew_angle stays empty; the expected boxes are the same for all three angles.
    if (angle != 0) page.text.deskew_angle = angle;
    write_bytes(dir / "words.pdf", write_searchable_pdf({&page, 1}));
    const auto found = words_with_boxes(dir / "words.pdf");
    // The words must come back in the order given, one for one, so found[i] matches words[i].
    ASSERT_EQ(found.size(), words.size());
    // Line 1: median top 200, median bottom 240; line 2 (the upper of two): 310 and 350.
    const double line_top[] = {0, 200, 310, 500};
    const double line_bottom[] = {0, 240, 350, 540};
    // Index 0 of the line tables is unused since lines are numbered from 1.
    for (std::size_t i = 0; i < words.size(); ++i) {
      const OcrWord& w = words[i];
      EXPECT_EQ(found[i].text, w.text);
      // Image pixels become points as the 18-point margin plus pixels times scale, to within 0.05
      // points.
      EXPECT_NEAR(found[i].x_min, 18 + w.left * scale, 0.05) << w.text;
      EXPECT_NEAR(found[i].x_max, 18 + (w.left + w.width) * scale, 0.05) << w.text;
      EXPECT_NEAR(found[i].y_min, top + line_top[w.line] * scale, 0.05) << w.text;
      EXPECT_NEAR(found[i].y_max, top + line_bottom[w.line] * scale, 0.05) << w.text;
    }
    // Lines come out as lines, words parted by spaces.
    const auto text = test_support::run_command("pdftotext " + (dir / "words.pdf").string() + " - 2>&1");
    EXPECT_NE(text.output.find("The quick fox\njumps over\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(long_line + "\n"), std::string::npos) << text.output;
  }
}

// The picture of a straightened page is the one recognition read: turned by the angle about its
// centre, white where the turn brings in what lay outside.
TEST(SearchablePdf, AStraightenedPageIsStoredStraight) {
  // A black 64 x 64 page turned 5 degrees; prepare_page applies the turn and clears deskew_angle,
  // since the stored image is already straight.
  ExportPage page = solid_page(64, 64, {}, {0, 0, 0});
  page.text.deskew_angle = 5.0;
  const PreparedPage prepared = prepare_page(std::move(page));
  ASSERT_TRUE(prepared.valid);
  EXPECT_FALSE(prepared.text.deskew_angle);
  // Still black and white, so still one bit a pixel.
  EXPECT_NE(prepared.image_dictionary.find("/BitsPerComponent 1"), std::string::npos) << prepared.image_dictionary;
}

// Whatever the language, characters come back as they were recognised, through the font's
// ToUnicode map; a box outside the image is cut at its edge.
TEST(SearchablePdf, EveryCharacterComesBackFromTheTextLayer) {
  test_support::ScratchDir dir("pdf-characters");
  // Accented Latin, typographic quotes and dashes, Greek, and an emoji beyond the first plane,
  // which ToUnicode must write as a surrogate pair.
  const std::vector<std::string> texts = {"€12,50",    "œuvre",  "Straße", "łódź",         "año",  "\u201cquoted\u201d",
                                          "it\u2019s", "\u2013", "\u2014", "\U0001F600ok", "Ωμέγα"};
  std::vector<OcrWord> words;
  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    // Each word is on its own line, 40 pixels below the last.
    words.push_back(word(texts[i], i + 1, 20, 20 + i * 40, 200, 30));
  }
  // "edge" runs to 700 pixels across a 640-pixel image and below its 1754-pixel bottom.
  words.push_back(word("edge", 99, 300, 1700, 400, 100));
  const ExportPage page = solid_page(640, 1754, words);
  write_bytes(dir / "chars.pdf", write_searchable_pdf({&page, 1}));
  const auto text = test_support::run_command("pdftotext -enc UTF-8 " + (dir / "chars.pdf").string() + " - 2>&1");
  ASSERT_EQ(text.status, 0) << text.output;
  for (const std::string& t : texts)
    EXPECT_NE(text.output.find(t + "\n"), std::string::npos) << t << " in " << text.output;
  const auto found = words_with_boxes(dir / "chars.pdf");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.back().text, "edge");
  // The 640 x 1754 image is height-bound at 806 / 1754 points a pixel, about 294.1 points wide,
  // centred in the 559-point area; its right edge is near 444.55, where "edge" must end.
  EXPECT_NEAR(found.back().x_max, 18 + 640 * (806.0 / 1754) + (559 - 640 * (806.0 / 1754)) / 2, 0.05);
}

// The file as readers see it: pdfinfo, qpdf's structural check, the embedded font, the text
// layer through pdftotext and the image through pdftoppm, none of them with a complaint.
TEST(SearchablePdf, ReadersOpenTheFileAndFindItsTextAndImages) {
  test_support::ScratchDir dir("pdf-readers");
  // Three colours to tell the rendered pages apart; "(terrace)" goes out as hex codes, so its
  // parentheses need no escaping in the content stream.
  const ExportPage pages[] = {
      solid_page(1240, 1754, {word("Invoice", 1, 100, 100, 200, 40), word("2041", 1, 320, 100, 100, 40)},
                 {200, 30, 40}),
      solid_page(900, 600, {word("café", 1, 10, 10, 100, 30), word("(terrace)", 1, 120, 10, 200, 30)}, {20, 40, 220}),
      solid_page(50, 50, {}, {30, 200, 60}),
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

  const test_support::CommandRun fonts = run("pdffonts " + path.string());
  // The columns after the encoding are embedded yes, subset no, ToUnicode yes.
  EXPECT_NE(fonts.output.find("GlyphLessFont                        CID TrueType      Identity-H       yes no  yes"),
            std::string::npos)
      << fonts.output;

  const test_support::CommandRun text = run("pdftotext -enc UTF-8 " + path.string() + " -");
  ASSERT_EQ(text.status, 0) << text.output;
  EXPECT_NE(text.output.find("Invoice 2041\n"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("café (terrace)\n"), std::string::npos) << text.output;

  // 10 dpi: the centre pixel of each page shows that page's image colour.
  const test_support::CommandRun render = run("pdftoppm -r 10 " + path.string() + " " + (dir / "page").string());
  ASSERT_EQ(render.status, 0) << render.output;
  // run folds stderr into the output, so an empty output means pdftoppm printed no warnings.
  EXPECT_EQ(render.output, "") << "no complaint about the font";
  const std::array<std::array<int, 3>, 3> colours = {{{200, 30, 40}, {20, 40, 220}, {30, 200, 60}}};
  for (int n = 1; n <= 3; ++n) {
    std::ifstream ppm(dir / ("page-" + std::to_string(n) + ".ppm"), std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    // A P6 header: magic, width, height, maximum value, then a single whitespace byte before the
    // pixels, which get() consumes.
    ppm >> magic >> width >> height >> max;
    ppm.get();
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    ppm.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    ASSERT_EQ(magic, "P6");
    EXPECT_EQ(width, 83);    // 595 pt at 10 dpi
    EXPECT_EQ(height, 117);  // 842 pt
    const unsigned char* centre = &pixels[(std::size_t(height / 2) * width + width / 2) * 3];
    // A tolerance of 2 allows for colour rounding in rendering.
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(centre[channel], colours[n - 1][channel], 2) << n;
  }
}

// Pages are made on several threads and laid out in order; the first refusal in page order
// ends the run, whichever thread met it first.
TEST(SearchablePdf, PagesMadeOnThePoolAreLaidOutInOrder) {
  std::mutex mutex;
  std::vector<std::size_t> laid;
  // Index 3 and 5 refuse with a message, 7 throws, and every other index gives a valid page 3 +
  // index pixels wide.
  const auto source = [](std::size_t index) -> std::expected<PreparedPage, std::string> {
    if (index == 3 || index == 5) return std::unexpected("page " + std::to_string(index));
    if (index == 7) throw std::bad_alloc();
    return prepare_page(solid_page(3 + static_cast<std::uint32_t>(index), 2));
  };
  // The mutex guards laid, since pages are made on several threads.
  const auto on_laid = [&](std::size_t index) {
    const std::lock_guard lock(mutex);
    laid.push_back(index);
  };
  const auto three = write_searchable_pdf(3, source, on_laid);
  ASSERT_TRUE(three) << three.error();
  const std::string file = as_text(*three);
  // Widths 3, 4 and 5 appearing in that order show the pages were laid out by index.
  EXPECT_LT(file.find("/Width 3 "), file.find("/Width 4 "));
  EXPECT_LT(file.find("/Width 4 "), file.find("/Width 5 "));
  EXPECT_EQ(laid, (std::vector<std::size_t>{0, 1, 2}));

  laid.clear();
  // Both 3 and 5 refuse; the error is page 3's, and on_laid is reported for 3 as well but for
  // nothing after it.
  const auto refused = write_searchable_pdf(10, source, on_laid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "page 3");
  EXPECT_EQ(laid, (std::vector<std::size_t>{0, 1, 2, 3}));

  // Index 1 throws bad_alloc through index 7, every other index prepares page 0; the exception
  // comes back as this message rather than escaping.
  const auto out_of_memory = write_searchable_pdf(10, [&](std::size_t index) { return source(index == 1 ? 7 : 0); });
  ASSERT_FALSE(out_of_memory);
  EXPECT_EQ(out_of_memory.error(), "there is not enough memory");
}

TEST(ExportPages, EffectiveImagesWithTheirWords) {
  // Two 3 x 1 pages; the rotation turns the second one, which becomes 1 x 3, and only that page
  // gets recognised words and a -1.5 degree deskew angle.
  DocumentModel model;
  image::RgbaImage rgba{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3, 1};
  model.add_page(rgba);
  model.add_page(rgba);
  model.rotate_selected(false);
  RecognizedText text{{{.text = "Hello", .line = 1}, {.text = "there", .line = 2}}, "eng"};
  model.store_recognition(1, text, -1.5);

  const auto pages = export_pages(model.document());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].width(), 3u);
  EXPECT_EQ(pages[0].height(), 1u);
  EXPECT_EQ(pages[0].image.pixels, rgba.pixels);
  EXPECT_TRUE(pages[0].text.words.empty());
  EXPECT_EQ(pages[1].width(), 1u);
  EXPECT_EQ(pages[1].height(), 3u);
  EXPECT_EQ(pages[1].text.words, text.words);
  EXPECT_EQ(pages[1].text.deskew_angle, -1.5);
}

TEST(SavePdf, TheTargetNameAndTheSavedStatus) {
  // .pdf is added only when the chosen name has no extension; .txt is kept, and a leading dot as
  // in .hidden does not count as an extension.
  const std::pair<const char*, const char*> targets[] = {{"/d/Scan", "/d/Scan.pdf"},
                                                         {"/d/Scan.pdf", "/d/Scan.pdf"},
                                                         {"/d/notes.txt", "/d/notes.txt"},
                                                         {"/d/.hidden", "/d/.hidden.pdf"}};
  for (const auto& [chosen, target] : targets) EXPECT_EQ(pdf_target(chosen), fs::path(target));

  EXPECT_EQ(saved_status("/home/a/Scanned document.pdf"), "Saved Scanned document.pdf");
  // A name that is not valid UTF-8, or a path with no file name at all, gives the generic status.
  EXPECT_EQ(saved_status("/home/a/\xff.pdf"), "Saved scanned document");
  EXPECT_EQ(saved_status("/"), "Saved scanned document");
}

TEST(SavePdf, AFolderThatCannotBeWrittenGivesTheMessageAndLeavesNothing) {
  test_support::ScratchDir dir("pdf-save");
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  // Read and search permission only, so nothing can be created inside.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const auto bytes = write_searchable_pdf({});
  std::expected<void, std::string> saved;
  test_support::with_permission_checks([&] { saved = save_pdf(locked / "out.pdf", bytes); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Could not save document: could not write " + (locked / "out.pdf").string() + ": Permission denied");
  // The failed save leaves no partial or temporary file behind.
  EXPECT_TRUE(fs::is_empty(locked));

  const auto written = save_pdf(dir / "out.pdf", bytes);
  ASSERT_TRUE(written) << written.error();
  std::ifstream in(dir / "out.pdf", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
  // Only locked and out.pdf are present, so a successful save leaves no other file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2) << "only locked/ and out.pdf";
}

}  // namespace
}  // namespace camera
