// Every symbology the scanner promises, read from small symbols drawn by zint (testdata/), and
// barcodes in the frames where the decoding library would abort or miss them.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "apps/camera/src/scanner/decode.hpp"
#include "apps/camera/src/scanner/qr_sample.hpp"
#include "apps/camera/src/scanner/scan_image.hpp"

namespace camera {
namespace {

std::filesystem::path testdata(const char* name) {
  return std::filesystem::path(CAMERA_SOURCE_DIR) / "apps/camera/src/scanner/testdata" / name;
}

LumaFrame load(const char* name) {
  auto loaded = load_scan_image(testdata(name), 0);
  EXPECT_TRUE(loaded.has_value()) << name;
  return loaded ? std::move(loaded->luma) : LumaFrame{};
}

TEST(Barcodes, EverySymbologyWithItsFormatAndKind) {
  struct Case {
    const char* file;
    CodeFormat format;
    const char* text;
    const char* kind;
  };
  const Case cases[] = {
      {"ean13.png", CodeFormat::Ean13, "5449000000996", "product"},
      {"ean13-isbn.png", CodeFormat::Ean13, "9780306406157", "book"},
      {"ean8.png", CodeFormat::Ean8, "96385074", "product"},
      {"upca.png", CodeFormat::UpcA, "036000291452", "product"},
      {"upce.png", CodeFormat::UpcE, "01234565", "product"},
      {"code128.png", CodeFormat::Code128, "PARCEL-0042", "plain_text"},
      {"code39.png", CodeFormat::Code39, "CODE39 TEST", "plain_text"},
      {"code93.png", CodeFormat::Code93, "CODE93TEST", "plain_text"},
      {"itf.png", CodeFormat::Itf, "12345678", "plain_text"},
      {"codabar.png", CodeFormat::Codabar, "40156", "plain_text"},
      {"datamatrix.png", CodeFormat::DataMatrix, "https://example.com/dm", "website"},
      {"aztec.png", CodeFormat::Aztec, "M1DOE/JOHN EABC123 BOSJFKB6 0123", "plain_text"},
      {"pdf417.png", CodeFormat::Pdf417, "PDF417 boarding pass", "plain_text"},
      {"microqr.png", CodeFormat::MicroQrCode, "MICRO123", "plain_text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto codes = read_codes_in_file(testdata(c.file));
    ASSERT_TRUE(codes.has_value());
    ASSERT_EQ(codes->size(), 1u);
    EXPECT_EQ(codes->front().format, c.format);
    EXPECT_EQ(codes->front().text, c.text);
    EXPECT_EQ(kind_identifier(classify_code(c.format, c.text)), c.kind);
    EXPECT_EQ(format_from_identifier(format_identifier(c.format)), c.format);
    // zint draws bars up to the picture's top edge: the box stops there.
    const LumaFrame picture = load(c.file);
    for (const CornerPoint& p : codes->front().corners) {
      EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= static_cast<float>(picture.width) &&
                  p.y <= static_cast<float>(picture.height))
          << p.x << "," << p.y;
    }
  }
}

// `symbol` enlarged `factor` times (nearest pixel) and put on a white frame at (x, y).
void place(LumaFrame& frame, const LumaFrame& symbol, std::uint32_t factor, std::uint32_t x, std::uint32_t y) {
  for (std::uint32_t sy = 0; sy < symbol.height * factor; ++sy) {
    for (std::uint32_t sx = 0; sx < symbol.width * factor; ++sx) {
      frame.luma[std::size_t{y + sy} * frame.width + x + sx] =
          symbol.luma[std::size_t{sy / factor} * symbol.width + sx / factor];
    }
  }
}

// Any barcode in a frame over 500 pixels is found in two layers of the library's image
// pyramid, and comparing the two results aborted the process in the library's own
// assertion. Two of the same product and a parcel label in one 1080p frame: all three are
// listed, each with a box around its whole bars, and none twice.
TEST(Barcodes, SeveralInALargeFrameAreEachListedOnce) {
  const LumaFrame ean = load("ean13.png");
  const LumaFrame parcel = load("code128.png");
  LumaFrame frame{std::vector<std::uint8_t>(1920 * 1080, 255), 1920, 1080};
  place(frame, ean, 2, 40, 40);
  place(frame, ean, 2, 1000, 40);
  place(frame, parcel, 1, 300, 700);

  const auto codes = decode_luma(frame);
  ASSERT_EQ(codes.size(), 3u);
  int products = 0;
  for (const DecodedCode& code : codes) {
    const auto [lo, hi] = std::minmax_element(code.corners.begin(), code.corners.end(),
                                              [](CornerPoint a, CornerPoint b) { return a.y < b.y; });
    if (code.format == CodeFormat::Ean13) {
      ++products;
      EXPECT_EQ(code.text, "5449000000996");
      // The bars are about 2 x 150 pixels tall; the library reports a line or two of them.
      EXPECT_GT(hi->y - lo->y, 200.0f);
    } else {
      EXPECT_EQ(code.format, CodeFormat::Code128);
      EXPECT_GT(hi->y - lo->y, 100.0f);
    }
  }
  EXPECT_EQ(products, 2);

  const auto live = decode_frame(frame, 0);
  EXPECT_EQ(live.size(), 1u);
}

// Light on dark: the plain reading misses it; a file read tries the negative at once, and
// live frames reach it within one round of the other readings.
TEST(Barcodes, InvertedCodesAreRead) {
  for (const char* name : {"ean13.png", "datamatrix.png"}) {
    SCOPED_TRACE(name);
    LumaFrame negative = load(name);
    for (std::uint8_t& v : negative.luma) v = static_cast<std::uint8_t>(255 - v);
    const auto codes = decode_luma(negative);
    ASSERT_EQ(codes.size(), 1u);
    bool live = false;
    for (std::uint64_t frame = 0; frame < 5 && !live; ++frame) live = !decode_frame(negative, frame).empty();
    EXPECT_TRUE(live);
  }
}

// zxing-cpp throws std::out_of_range reading this 8 x 8 picture (found by fuzzing); the
// worker thread must not end on it.
TEST(Barcodes, ALibraryExceptionIsNoCode) {
  const std::uint8_t tile[4] = {0x7B, 0xFD, 0x00, 0x9A};
  LumaFrame tiny{std::vector<std::uint8_t>(64), 8, 8};
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) tiny.luma[y * 8 + x] = tile[(y / 4) * 2 + x / 4];
  }
  EXPECT_NO_THROW({
    EXPECT_TRUE(decode_luma(tiny).empty());
    for (std::uint64_t frame = 0; frame < 5; ++frame) EXPECT_TRUE(decode_frame(tiny, frame).empty());
  });
}

// Stripes that are no barcode (a fence, a bar chart, rows of text seen edge-on) and noise give
// nothing, however many ways they are read.
TEST(Barcodes, StripesAndNoiseAreNoCode) {
  std::mt19937 random(7);
  LumaFrame stripes{std::vector<std::uint8_t>(800 * 400), 800, 400};
  std::uint32_t x = 0;
  while (x < stripes.width) {
    const auto width = static_cast<std::uint32_t>(1 + random() % 9);
    const std::uint8_t v = (random() & 1) ? 20 : 230;
    for (std::uint32_t y = 0; y < stripes.height; ++y) {
      for (std::uint32_t k = x; k < std::min(x + width, stripes.width); ++k) stripes.luma[std::size_t{y} * 800 + k] = v;
    }
    x += width;
  }
  EXPECT_TRUE(decode_luma(stripes).empty());
  LumaFrame noise{std::vector<std::uint8_t>(640 * 480), 640, 480};
  for (std::uint8_t& v : noise.luma) v = static_cast<std::uint8_t>(random());
  EXPECT_TRUE(decode_luma(noise).empty());
}

}  // namespace
}  // namespace camera
