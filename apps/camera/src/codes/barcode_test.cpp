// Every symbology the scanner promises, read from small symbols drawn by zint (testdata/), and
// barcodes in the frames where the decoding library would abort or miss them.

#include <gtest/gtest.h>
#include <qrencode.h>

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "apps/camera/src/codes/scan_image.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

std::filesystem::path testdata(const char* name) {
  return std::filesystem::path(CAMERA_SOURCE_DIR) / "apps/camera/src/codes/testdata" / name;
}

image::GreyImage load(const char* name) {
  auto loaded = load_scan_image(testdata(name), 0);
  EXPECT_TRUE(loaded.has_value()) << name;
  return loaded ? std::move(loaded->grey) : image::GreyImage{};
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
    const image::GreyImage picture = load(c.file);
    for (const CornerPoint& p : codes->front().corners) {
      EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= static_cast<float>(picture.width) &&
                  p.y <= static_cast<float>(picture.height))
          << p.x << "," << p.y;
    }
  }
}

// `symbol` enlarged `factor` times (nearest pixel) and put on a white frame at (x, y).
void place(image::GreyImage& frame, const image::GreyImage& symbol, std::uint32_t factor, std::uint32_t x,
           std::uint32_t y) {
  for (std::uint32_t sy = 0; sy < symbol.height * factor; ++sy) {
    for (std::uint32_t sx = 0; sx < symbol.width * factor; ++sx) {
      frame.pixels[std::size_t{y + sy} * frame.width + x + sx] =
          symbol.pixels[std::size_t{sy / factor} * symbol.width + sx / factor];
    }
  }
}

// Any barcode in a frame over 500 pixels is found in two layers of the library's image
// pyramid, and comparing the two results aborted the process in the library's own
// assertion. Two of the same product and a parcel label in one 1080p frame: all three are
// listed, each with a box around its whole bars, and none twice.
TEST(Barcodes, SeveralInALargeFrameAreEachListedOnce) {
  const image::GreyImage ean = load("ean13.png");
  const image::GreyImage parcel = load("code128.png");
  image::GreyImage frame{std::vector<std::uint8_t>(1920 * 1080, 255), 1920, 1080};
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

  // Live, a frame that reads barcodes reports one of them.
  EXPECT_EQ(decode_frame(frame, 2).size(), 1u);
}

// A 4K frame is read live at half size, with the corners given in the frame's own pixels; the
// reading of its middle takes the full-size pixels.
TEST(Barcodes, ALargeLiveFrameGivesCornersInItsOwnPixels) {
  const image::GreyImage ean = load("ean13.png");
  image::GreyImage frame{std::vector<std::uint8_t>(3840 * 2160, 255), 3840, 2160};
  place(frame, ean, 3, 2400, 1300);
  int found = 0;
  for (std::uint64_t n = 0; n < kLiveRound; ++n) {
    for (const DecodedCode& code : decode_frame(frame, n)) {
      EXPECT_EQ(code.text, "5449000000996");
      for (const CornerPoint& p : code.corners) {
        EXPECT_TRUE(p.x >= 2390 && p.x <= 2410 + 3.0f * static_cast<float>(ean.width)) << n << ": " << p.x;
        EXPECT_TRUE(p.y >= 1290 && p.y <= 1310 + 3.0f * static_cast<float>(ean.height)) << n << ": " << p.y;
      }
      ++found;
    }
  }
  EXPECT_GE(found, 1);
}

// Light on dark: the plain reading misses it; a file read tries the negative at once, and
// live frames reach it within one round of the other readings.
TEST(Barcodes, InvertedCodesAreRead) {
  for (const char* name : {"ean13.png", "datamatrix.png"}) {
    SCOPED_TRACE(name);
    image::GreyImage negative = load(name);
    for (std::uint8_t& v : negative.pixels) v = static_cast<std::uint8_t>(255 - v);
    const auto codes = decode_luma(negative);
    ASSERT_EQ(codes.size(), 1u);
    bool live = false;
    for (std::uint64_t frame = 0; frame < kLiveRound && !live; ++frame) live = !decode_frame(negative, frame).empty();
    EXPECT_TRUE(live);
  }
}

// zxing-cpp throws std::out_of_range reading this 8 x 8 picture (found by fuzzing); the
// worker thread must not end on it.
TEST(Barcodes, ALibraryExceptionIsNoCode) {
  const std::uint8_t tile[4] = {0x7B, 0xFD, 0x00, 0x9A};
  image::GreyImage tiny{std::vector<std::uint8_t>(64), 8, 8};
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) tiny.pixels[y * 8 + x] = tile[(y / 4) * 2 + x / 4];
  }
  EXPECT_NO_THROW({
    EXPECT_TRUE(decode_luma(tiny).empty());
    for (std::uint64_t frame = 0; frame < kLiveRound; ++frame) EXPECT_TRUE(decode_frame(tiny, frame).empty());
  });
}

// Stripes that are no barcode (a fence, a bar chart, rows of text seen edge-on) and noise give
// nothing, however many ways they are read.
TEST(Barcodes, StripesAndNoiseAreNoCode) {
  std::mt19937 random(7);
  image::GreyImage stripes{std::vector<std::uint8_t>(800 * 400), 800, 400};
  std::uint32_t x = 0;
  while (x < stripes.width) {
    const auto width = static_cast<std::uint32_t>(1 + random() % 9);
    const std::uint8_t v = (random() & 1) ? 20 : 230;
    for (std::uint32_t y = 0; y < stripes.height; ++y) {
      for (std::uint32_t k = x; k < std::min(x + width, stripes.width); ++k)
        stripes.pixels[std::size_t{y} * 800 + k] = v;
    }
    x += width;
  }
  EXPECT_TRUE(decode_luma(stripes).empty());
  image::GreyImage noise{std::vector<std::uint8_t>(640 * 480), 640, 480};
  for (std::uint8_t& v : noise.pixels) v = static_cast<std::uint8_t>(random());
  EXPECT_TRUE(decode_luma(noise).empty());
}

// ---- Drawn codes ----------------------------------------------------------------------------

// A light picture of width x height.
image::GreyImage blank(std::uint32_t width, std::uint32_t height) {
  return {std::vector<std::uint8_t>(std::size_t{width} * height, 235), width, height};
}

// `symbol` pasted with its top-left corner at (x, y); what falls outside the frame is cut off.
void paste(image::GreyImage& frame, const image::GreyImage& symbol, std::int64_t x, std::int64_t y) {
  for (std::int64_t sy = 0; sy < symbol.height; ++sy) {
    for (std::int64_t sx = 0; sx < symbol.width; ++sx) {
      const std::int64_t fx = x + sx;
      const std::int64_t fy = y + sy;
      if (fx < 0 || fy < 0 || fx >= frame.width || fy >= frame.height) continue;
      frame.pixels[static_cast<std::size_t>(fy) * frame.width + static_cast<std::size_t>(fx)] =
          symbol.pixels[static_cast<std::size_t>(sy) * symbol.width + static_cast<std::size_t>(sx)];
    }
  }
}

// Modules as a picture: dark where `dark(x, y)`, `module` pixels each (a fraction blends the
// edge pixels, each sampled 4 x 4 times), with a quiet zone of `quiet` modules around.
template <class Dark>
image::GreyImage modules_picture(int columns, int rows, float module, int quiet, float row_height, Dark dark) {
  const float height_of_row = row_height > 0 ? row_height : module;
  const auto width = static_cast<std::uint32_t>(std::ceil((static_cast<float>(columns + 2 * quiet)) * module));
  const auto height = static_cast<std::uint32_t>(
      std::ceil(static_cast<float>(rows) * height_of_row + 2.0f * static_cast<float>(quiet) * module));
  image::GreyImage out = blank(width, height);
  const float left = static_cast<float>(quiet) * module;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      int count = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const float mx = (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / 4 - left) / module;
          const float my = (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / 4 - left) / height_of_row;
          if (mx >= 0 && my >= 0 && mx < static_cast<float>(columns) && my < static_cast<float>(rows) &&
              dark(static_cast<int>(mx), static_cast<int>(my))) {
            ++count;
          }
        }
      }
      out.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(235 - count * 215 / 16);
    }
  }
  return out;
}

image::GreyImage qr_picture(const std::string& payload, float module, QRecLevel level = QR_ECLEVEL_M) {
  QRcode* code = QRcode_encodeString(payload.c_str(), 0, level, QR_MODE_8, 1);
  EXPECT_NE(code, nullptr) << payload.size() << " bytes";
  if (code == nullptr) return blank(1, 1);
  const int side = code->width;
  image::GreyImage out =
      modules_picture(side, side, module, 4, 0, [&](int x, int y) { return code->data[y * side + x] & 1; });
  QRcode_free(code);
  return out;
}

// A symbol of zxing-cpp's writer; a barcode's bars are `bar_height` pixels tall.
image::GreyImage written_picture(ZXing::BarcodeFormat format, const std::string& text, float module,
                                 float bar_height = 0) {
  const ZXing::BitMatrix symbol = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, 0);
  const bool linear = symbol.height() == 1;
  return modules_picture(symbol.width(), symbol.height(), module, linear ? 10 : 2, linear ? bar_height : 0,
                         [&](int x, int y) { return symbol.get(x, y); });
}

image::GreyImage gaussian_blur(const image::GreyImage& in, float sigma) {
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<float> kernel;
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel.push_back(std::exp(-static_cast<float>(i * i) / (2 * sigma * sigma)));
    sum += kernel.back();
  }
  image::GreyImage out = in;
  for (const bool across : {true, false}) {
    const image::GreyImage source = out;
    for (std::uint32_t y = 0; y < in.height; ++y) {
      for (std::uint32_t x = 0; x < in.width; ++x) {
        float v = 0;
        for (int i = -radius; i <= radius; ++i) {
          const auto sx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(x + (across ? i : 0), 0, in.width - 1));
          const auto sy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(y + (across ? 0 : i), 0, in.height - 1));
          v += kernel[static_cast<std::size_t>(i + radius)] * source.pixels[std::size_t{sy} * in.width + sx];
        }
        out.pixels[std::size_t{y} * in.width + x] = static_cast<std::uint8_t>(std::clamp(v / sum + 0.5f, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

// An EAN-13 number with its check digit after the twelve given.
std::string ean13(std::string twelve) {
  int sum = 0;
  for (std::size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  twelve.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
  return twelve;
}

bool on_picture(const DecodedCode& code, const image::GreyImage& picture) {
  return std::all_of(code.corners.begin(), code.corners.end(), [&](CornerPoint p) {
    return p.x >= -1 && p.y >= -1 && p.x <= static_cast<float>(picture.width) + 1 &&
           p.y <= static_cast<float>(picture.height) + 1;
  });
}

// A Data Matrix with modules 1.7 pixels wide, slightly soft, as a small label far from the
// camera looks: the library's binariser merges its modules, and only the copy of the picture
// enlarged twice reads. Its corners are where it lies in the picture, and a live frame reaches
// that reading within one round of the extra readings.
TEST(Barcodes, SmallModulesAreReadFromTheEnlargedMiddle) {
  image::GreyImage picture = blank(400, 300);
  const image::GreyImage label = written_picture(ZXing::BarcodeFormat::DataMatrix, "https://example.com/dm", 1.7f);
  const auto left = static_cast<std::int64_t>((400 - label.width) / 2);
  const auto top = static_cast<std::int64_t>((300 - label.height) / 2);
  paste(picture, label, left, top);
  picture = gaussian_blur(picture, 0.4f);

  const auto codes = decode_luma(picture);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].text, "https://example.com/dm");
  EXPECT_EQ(codes[0].format, CodeFormat::DataMatrix);
  // The symbol without its quiet zone of 2 modules, about 3 pixels.
  const float x0 = static_cast<float>(left) + 3, y0 = static_cast<float>(top) + 3;
  const float x1 = static_cast<float>(left + label.width) - 3, y1 = static_cast<float>(top + label.height) - 3;
  for (const CornerPoint& p : codes[0].corners) {
    EXPECT_TRUE(p.x >= x0 - 3 && p.x <= x1 + 3 && p.y >= y0 - 3 && p.y <= y1 + 3) << p.x << "," << p.y;
  }
  int live = 0;
  for (std::uint64_t frame = 0; frame < kLiveRound; ++frame) {
    for (const DecodedCode& code : decode_frame(picture, frame)) {
      EXPECT_EQ(code.text, "https://example.com/dm");
      ++live;
    }
  }
  EXPECT_GE(live, 1);
}

// What a camera pointed at the wrong thing, or at too much, gives the scanner. Nothing is read
// that is not there; the card takes the code nearest the middle of the picture (not the
// largest: a person aims at what they mean), and a file read lists every code.
TEST(Barcodes, BadInputGivesNoFalseCodeAndEveryCodeInAFile) {
  struct Case {
    std::string name;
    image::GreyImage picture;
    std::set<std::string> must;  // read from the file, each once
    std::set<std::string> may;   // may be read too; anything else is a false code
    std::string card;            // the card's code; empty: none must be shown
  };
  std::vector<Case> cases;
  std::mt19937 random(25);
  const auto roll = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };

  {  // A picket fence under a light that fades across it: bars of equal width, evenly spaced.
    image::GreyImage fence = blank(1280, 720);
    for (std::uint32_t y = 0; y < 720; ++y) {
      for (std::uint32_t x = 0; x < 1280; ++x) {
        const bool picket = (x % 38) < 22 && y > 60 && y < 660;
        const int light = 200 - static_cast<int>(x) / 16;
        fence.pixels[std::size_t{y} * 1280 + x] = static_cast<std::uint8_t>(picket ? light : light / 4);
      }
    }
    cases.push_back({"fence", fence, {}, {}, ""});
  }
  {  // A page of text: lines of words whose letters are strokes 1 to 3 pixels wide.
    image::GreyImage page = blank(1000, 1300);
    for (std::uint32_t line = 60; line + 20 < 1240; line += 26) {
      std::uint32_t x = 60;
      while (x < 920) {
        const auto letters = 2 + roll(9);
        for (std::uint32_t l = 0; l < letters && x < 930; ++l) {
          const auto strokes = 1 + roll(3);
          const auto tall = roll(3) == 0;
          for (std::uint32_t k = 0; k < strokes; ++k) {
            const auto width = 1 + roll(3);
            for (std::uint32_t y = line + (tall ? 0 : 5); y < line + 16; ++y) {
              for (std::uint32_t dx = 0; dx < width; ++dx) page.pixels[std::size_t{y} * 1000 + x + dx] = 30;
            }
            x += width + 1 + roll(3);
          }
          x += 2;
        }
        x += 9;
      }
    }
    cases.push_back({"text page", page, {}, {}, ""});
  }
  const std::string product = ean13("590123412345");
  {  // A product code and a QR code each half out of the picture.
    image::GreyImage edge = blank(640, 480);
    const image::GreyImage bars = written_picture(ZXing::BarcodeFormat::EAN13, product, 3, 120);
    paste(edge, bars, -static_cast<std::int64_t>(bars.width) / 2, 20);
    const image::GreyImage qr = qr_picture("https://example.com/edge", 5);
    paste(edge, qr, 640 - static_cast<std::int64_t>(qr.width) / 2, 480 - static_cast<std::int64_t>(qr.height) * 2 / 3);
    cases.push_back({"codes across the edge", edge, {}, {product, "https://example.com/edge"}, ""});
  }
  {  // Damaged: a blot over a fifth of a QR code that corrects 30%, and a torn barcode.
    image::GreyImage damaged = blank(900, 500);
    image::GreyImage qr = qr_picture("https://example.com/blot", 6, QR_ECLEVEL_H);
    for (std::uint32_t y = qr.height * 2 / 5; y < qr.height * 3 / 5; ++y) {
      for (std::uint32_t x = qr.width / 3; x < qr.width * 2 / 3; ++x) qr.pixels[std::size_t{y} * qr.width + x] = 60;
    }
    paste(damaged, qr, 20, 20);
    image::GreyImage bars = written_picture(ZXing::BarcodeFormat::EAN13, product, 3, 150);
    for (std::uint32_t y = 0; y < bars.height; ++y) {
      for (std::uint32_t x = bars.width / 2; x < bars.width / 2 + 9; ++x)
        bars.pixels[std::size_t{y} * bars.width + x] = 235;
    }
    paste(damaged, bars, 500, 100);
    cases.push_back({"damaged codes", damaged, {"https://example.com/blot"}, {}, "https://example.com/blot"});
  }
  {  // 50 codes: a sheet of 45 QR labels and a column of 5 product codes.
    image::GreyImage sheet = blank(2310, 1100);
    std::set<std::string> all;
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 10; ++column) {
        const int index = row * 10 + column;
        const std::int64_t x = 20 + column * 220;
        const std::int64_t y = 20 + row * 220;
        if (column == 4) {
          const std::string number = ean13("40000000" + std::to_string(1000 + index));
          paste(sheet, written_picture(ZXing::BarcodeFormat::EAN13, number, 2, 150), x, y + 20);
          all.insert(number);
        } else {
          const std::string label = "LABEL-" + std::to_string(index);
          paste(sheet, qr_picture(label, 5), x + 20, y + 20);
          all.insert(label);
        }
      }
    }
    ASSERT_EQ(all.size(), 50u);
    // The sheet's middle, (1155, 550), is nearest the label in the sixth column of the third row.
    cases.push_back({"50 codes", sheet, all, {}, "LABEL-25"});
  }
  {  // 3,000 bytes in one QR code, the most one holds of letters and digits.
    std::string long_text;
    while (long_text.size() < 3000) long_text += "ORDER " + std::to_string(long_text.size()) + " OK/";
    long_text.resize(3000);
    const image::GreyImage qr = qr_picture(long_text, 4, QR_ECLEVEL_L);
    image::GreyImage picture = blank(qr.width + 40, qr.height + 40);
    paste(picture, qr, 20, 20);
    cases.push_back({"3000 bytes", picture, {long_text}, {}, long_text});
  }

  const test_support::ScratchDir dir{"camera-bad-input"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As --read-codes reads it: from a file, at full size.
    const auto png = image::encode_png(c.picture.pixels, c.picture.width, c.picture.height, image::PngPixels::Gray);
    ASSERT_TRUE(png);
    const auto file = dir.path() / "picture.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    const auto codes = read_codes_in_file(file);
    ASSERT_TRUE(codes.has_value());
    std::map<std::string, int> seen;
    for (const DecodedCode& code : *codes) {
      ++seen[code.text];
      EXPECT_TRUE(c.must.contains(code.text) || c.may.contains(code.text)) << "false code " << code.text.substr(0, 60);
      EXPECT_TRUE(on_picture(code, c.picture)) << code.text.substr(0, 60);
    }
    for (const std::string& text : c.must) EXPECT_EQ(seen[text], 1) << text.substr(0, 60);

    const auto hit = choose_hit(*codes, c.picture.width, c.picture.height);
    if (!c.card.empty()) {
      ASSERT_TRUE(hit.has_value());
      EXPECT_EQ(hit->raw, c.card);
    } else if (hit) {
      EXPECT_TRUE(c.may.contains(hit->raw));
    }
    // Live: each of the frames of a round of extra readings reads nothing false.
    for (std::uint64_t frame = 0; frame < kLiveRound; ++frame) {
      for (const DecodedCode& code : decode_frame(c.picture, frame)) {
        EXPECT_TRUE(c.must.contains(code.text) || c.may.contains(code.text)) << "live false code " << frame;
      }
    }
  }
}

}  // namespace
}  // namespace camera
