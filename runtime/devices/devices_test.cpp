/*
 * Tests the scanning service in two layers. The pure helpers are checked on hand-made inputs:
 * choosing the nearest value a device allows, picking mode and source words from a device's own
 * list, and assembling raw SANE frames into an 8-bit page. The whole service is then driven
 * against SANE's virtual `test` backend, which the fixture sets up once per suite, ahead of the
 * suite's first request. The fixture's scan() goes through scan_page and decodes the PNG back to
 * RGBA, so tests compare sizes and pixels rather than file bytes. Tests that change a device's own
 * options take a device id of their own, because those options persist for the process.
 */
#include "runtime/devices/devices.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/devices/frames.hpp"
#include "runtime/devices/option_choice.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/sane.hpp"

namespace {

using runtime::devices::ColorMode;
using runtime::devices::DeviceOption;
using runtime::devices::PaperSource;
using runtime::devices::RawFrame;
using runtime::devices::ScanError;
using runtime::devices::ScanOptions;
using Bytes = std::vector<std::uint8_t>;

// nearest_in_list gives the allowed value closest to the wanted one, and a wanted value past
// either end gets that end. On a tie the larger value wins: 150 lies 50 from both 100 and 200, so
// 200.
TEST(ScanOptionChoice, NearestAllowedValue) {
  using runtime::devices::nearest_in_list;
  using runtime::devices::nearest_in_range;
  const std::vector<std::int32_t> list = {75, 150, 300, 1200};
  EXPECT_EQ(nearest_in_list(list, 300), 300);
  EXPECT_EQ(nearest_in_list(list, 600), 300);   // 300 away from 300, 600 from 1200
  EXPECT_EQ(nearest_in_list(list, 7000), 1200);
  EXPECT_EQ(nearest_in_list(list, 0), 75);
  EXPECT_EQ(nearest_in_list(std::vector<std::int32_t>{100, 200}, 150), 200);  // a tie goes to the finer
  struct Case {
    runtime::devices::WordRange range;
    std::int32_t wanted, nearest;
  };
  // Range values are min plus whole steps of quant, never past max, and quant 0 allows every value
  // in range. For 50..1200 step 100 the allowed values are 50, 150, …, 1150. So 300 ties between
  // 250 and 350 and takes 350, 290 takes 250, and 1200 takes 1150. For 0..13 step 5, 13 takes 10
  // because 15 is past max. For -10..10 step 4, -9 takes -10.
  const Case cases[] = {
      {{50, 1200, 0}, 7000, 1200}, {{50, 1200, 0}, 10, 50},     {{50, 1200, 100}, 300, 350},
      {{50, 1200, 100}, 290, 250}, {{50, 1200, 100}, 1200, 1150}, {{0, 13, 5}, 13, 10},
      {{-10, 10, 4}, -9, -10},     {{0, 0, 1}, 5, 0},
  };
  // Each case's range and wanted value go into the trace so a failure shows which case it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.range.min) + ".." + std::to_string(c.range.max) + "/" +
                 std::to_string(c.range.quant) + " for " + std::to_string(c.wanted));
    EXPECT_EQ(nearest_in_range(c.range, c.wanted), c.nearest);
  }
}

// Matching goes by the device's own wording, not by SANE's standard names only. "24bit
// Color[Fast]" serves Color, "Black & White" serves BlackWhite, and upper-case "GRAY" serves Gray.
// A mode the device lacks gives nullopt; a grey-only device gives nothing for Color rather than
// its grey word.
TEST(ScanOptionChoice, DeviceWordsForModesAndSources) {
  using runtime::devices::mode_word;
  using runtime::devices::source_word;
  using Words = std::vector<std::string_view>;
  const Words sane_modes = {"Lineart", "Gray", "Color"};
  const Words other_modes = {"Black & White", "True Gray", "24bit Color[Fast]"};
  const Words grey_only = {"GRAY"};
  EXPECT_EQ(mode_word(ColorMode::Color, sane_modes), "Color");
  EXPECT_EQ(mode_word(ColorMode::Gray, sane_modes), "Gray");
  EXPECT_EQ(mode_word(ColorMode::BlackWhite, sane_modes), "Lineart");
  EXPECT_EQ(mode_word(ColorMode::Color, other_modes), "24bit Color[Fast]");
  EXPECT_EQ(mode_word(ColorMode::Gray, other_modes), "True Gray");
  EXPECT_EQ(mode_word(ColorMode::BlackWhite, other_modes), "Black & White");
  EXPECT_EQ(mode_word(ColorMode::Gray, grey_only), "GRAY");
  EXPECT_EQ(mode_word(ColorMode::Color, grey_only), std::nullopt);
  EXPECT_EQ(mode_word(ColorMode::BlackWhite, grey_only), std::nullopt);

  // Feeder takes the first feeder word, "ADF Front", not "ADF Back". DuplexFeeder prefers a duplex
  // word and falls back to the plain feeder word when the device has none. A device offering only
  // "Duplex" serves Feeder with it but has nothing for Flatbed.
  const Words epson = {"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"};
  const Words test = {"Flatbed", "Automatic Document Feeder"};
  const Words duplex_only = {"Duplex"};
  EXPECT_EQ(source_word(PaperSource::Flatbed, epson), "Flatbed");
  EXPECT_EQ(source_word(PaperSource::Feeder, epson), "ADF Front");
  EXPECT_EQ(source_word(PaperSource::DuplexFeeder, epson), "ADF Duplex");
  EXPECT_EQ(source_word(PaperSource::Feeder, test), "Automatic Document Feeder");
  EXPECT_EQ(source_word(PaperSource::DuplexFeeder, test), "Automatic Document Feeder");
  EXPECT_EQ(source_word(PaperSource::Feeder, duplex_only), "Duplex");
  EXPECT_EQ(source_word(PaperSource::Flatbed, duplex_only), std::nullopt);
  // Words naming a document feeder in any of these spellings count as feeders; flatbed,
  // transparency unit and the empty word do not.
  for (const std::string_view word : {"ADF Back", "Automatic Document Feeder", "Duplex"}) {
    EXPECT_TRUE(runtime::devices::is_feeder_word(word)) << word;
  }
  for (const std::string_view word : {"Flatbed", "Transparency Adapter", ""}) {
    EXPECT_FALSE(runtime::devices::is_feeder_word(word)) << word;
  }
}

// Builds frame parameters in SANE_Parameters order: format, last-frame flag, bytes per line,
// pixels per line, lines, depth. The flag is set for one-pass grey and RGB frames and for blue. A
// line count of -1 stands for a height not known in advance.
RawFrame frame(SANE_Frame format, int depth, int pixels, int bytes_per_line, int lines, Bytes data) {
  RawFrame f;
  f.parameters = {format, format == SANE_FRAME_GRAY || format == SANE_FRAME_RGB || format == SANE_FRAME_BLUE,
                  bytes_per_line, pixels, lines, depth};
  f.data = std::move(data);
  return f;
}

// Copies the samples in host byte order, the order SANE delivers 16-bit samples in.
Bytes native16(std::initializer_list<std::uint16_t> samples) {
  Bytes bytes(samples.size() * 2);
  std::memcpy(bytes.data(), std::data(samples), bytes.size());
  return bytes;
}

// Worked line art: 0b10100000 gives black, white, black and five whites, and 0b01000000 gives
// white then black; the remaining six bits are row padding. In 1-bit colour a set bit is full
// intensity, the opposite of grey: 0b10011000 reads RGB 1,0,0 then 1,1,0, that is 255,0,0 and
// 255,255,0. Sixteen-bit samples keep only their high byte, so 0x12FF becomes 0x12. With unknown
// height, seven bytes at three bytes a row make two whole rows and the seventh byte is dropped.
// Three passes are interleaved back into R, G, B order whatever order they arrive in, and with
// unknown height only the rows all three passes have are kept (two here; green's third is
// dropped).
TEST(AssemblePage, EightBitRowsFromEveryFrameKind) {
  struct Case {
    const char* what;
    std::vector<RawFrame> frames;
    std::uint32_t width, height;
    bool color;
    Bytes pixels;
  };
  const std::vector<Case> cases = {
      // A set bit is black in a grey frame; 10 pixels use two bytes a row.
      {"line art", {frame(SANE_FRAME_GRAY, 1, 10, 2, 1, {0b10100000, 0b01000000})}, 10, 1, false,
       {0, 255, 0, 255, 255, 255, 255, 255, 255, 0}},
      {"1-bit colour is full intensity for a set bit", {frame(SANE_FRAME_RGB, 1, 2, 1, 1, {0b10011000})}, 2, 1, true,
       {255, 0, 0, 255, 255, 0}},
      {"16 bits keep their high byte", {frame(SANE_FRAME_GRAY, 16, 3, 6, 1, native16({0xFFFF, 0x12FF, 0x00FF}))}, 3, 1,
       false, {0xFF, 0x12, 0x00}},
      {"padding at the end of rows", {frame(SANE_FRAME_GRAY, 8, 2, 4, 2, {1, 2, 99, 99, 3, 4, 99, 99})}, 2, 2, false,
       {1, 2, 3, 4}},
      {"unknown height, a last row cut short", {frame(SANE_FRAME_RGB, 8, 1, 3, -1, {1, 2, 3, 4, 5, 6, 7})}, 1, 2, true,
       {1, 2, 3, 4, 5, 6}},
      {"three passes in blue, red, green order",
       {frame(SANE_FRAME_BLUE, 8, 2, 2, 1, {30, 31}), frame(SANE_FRAME_RED, 8, 2, 2, 1, {10, 11}),
        frame(SANE_FRAME_GREEN, 8, 2, 2, 1, {20, 21})},
       2, 1, true, {10, 20, 30, 11, 21, 31}},
      {"three passes of unknown height keep the rows all three have",
       {frame(SANE_FRAME_RED, 8, 1, 1, -1, {1, 4}), frame(SANE_FRAME_GREEN, 8, 1, 1, -1, {2, 5, 8}),
        frame(SANE_FRAME_BLUE, 8, 1, 1, -1, {3, 6})},
       1, 2, true, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto page = runtime::devices::assemble_page(c.frames);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->width, c.width);
    EXPECT_EQ(page->height, c.height);
    EXPECT_EQ(page->color, c.color);
    EXPECT_EQ(page->pixels, c.pixels);
  }
}

// Refused in order: no frames, zero lines, a 12-bit depth, RGB rows of 4 bytes for 4 pixels (12
// are needed), red twice with no green, passes of differing widths. The last is 65536 × 1025 =
// 67,174,400 pixels, one row past max_page_pixels (65536 × 1024).
TEST(AssemblePage, RefusesFramesThatDoNotMakeAPage) {
  const std::vector<std::vector<RawFrame>> cases = {
      {},
      {frame(SANE_FRAME_GRAY, 8, 4, 4, 0, {})},
      {frame(SANE_FRAME_GRAY, 12, 1, 2, 1, {0, 0})},
      {frame(SANE_FRAME_RGB, 8, 4, 4, 1, Bytes(12))},  // rows shorter than their pixels
      {frame(SANE_FRAME_RED, 8, 1, 1, 1, {1}), frame(SANE_FRAME_RED, 8, 1, 1, 1, {1}),
       frame(SANE_FRAME_BLUE, 8, 1, 1, 1, {1})},
      {frame(SANE_FRAME_RED, 8, 1, 1, 1, {1}), frame(SANE_FRAME_GREEN, 8, 2, 2, 1, {1, 1}),
       frame(SANE_FRAME_BLUE, 8, 1, 1, 1, {1})},
      {frame(SANE_FRAME_GRAY, 8, 65536, 65536, 1025, Bytes(std::size_t{65536} * 1025))},  // past the page limit
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(runtime::devices::assemble_page(cases[i]));
  }
}

// The real scanning service over SANE's virtual `test` scanners. A device keeps the options
// set on it for the life of the process, so each test that sets the device's own options
// has a device of its own.
class TestScanner : public ::testing::Test {
 protected:
  // Sets up the `test` backend once for the suite, before any test in it makes a request.
  static void SetUpTestSuite() { test_support::use_sane_test_backend(); }

  // Uses EXPECT rather than ASSERT because it returns a value. On failure it returns an empty
  // image, so the caller's size and pixel checks fail too instead of reading garbage.
  static image::RgbaImage scan(ScanOptions options, const std::vector<DeviceOption>& device_options = {},
                               const std::string& id = "test:0") {
    auto png = runtime::devices::scan_page(id, options, device_options);
    EXPECT_TRUE(png) << png.error().detail;
    if (!png) return {};
    auto decoded = image::decode_png(*png);
    EXPECT_TRUE(decoded) << decoded.error();
    return decoded.value_or(image::RgbaImage{});
  }

  // Pixels of `width` millimetres at `dpi`, as the test scanner counts them.
  static double pixels_for(double mm, double dpi) { return mm / 25.4 * dpi; }
};

// The backend offers six devices, test:0 to test:5, all of the same model. The id in each name is
// what tells them apart.
TEST_F(TestScanner, ListsEachScannerByIdAndTellsEqualModelsApart) {
  auto list = runtime::devices::scanners();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 6u);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string id = "test:" + std::to_string(i);
    EXPECT_EQ((*list)[i].id, id);
    EXPECT_EQ((*list)[i].name, "Noname frontend-tester (" + id + ")");
  }
}

// Steps through RGBA pixels four bytes at a time and ignores alpha.
bool is_grey(const image::RgbaImage& page) {
  for (std::size_t i = 0; i < page.pixels.size(); i += 4) {
    if (page.pixels[i] != page.pixels[i + 1] || page.pixels[i] != page.pixels[i + 2]) return false;
  }
  return true;
}

// Black and white means every red sample is 0 or 255 and the pixel is grey as well.
bool is_black_and_white(const image::RgbaImage& page) {
  for (std::size_t i = 0; i < page.pixels.size(); i += 4) {
    if (page.pixels[i] != 0 && page.pixels[i] != 255) return false;
  }
  return is_grey(page);
}

// The device starts in grey at 50 dpi with an 80 x 100 mm area; each request sets its own
// mode, resolution and an A4-holding area (216 x 297 mm on this device's 1 mm steps).
TEST_F(TestScanner, ScansAWholePageInEachColourMode) {
  // 216 mm at 75 dpi is 637.8 pixels and 297 mm is 877.0. The tolerance of one covers the device's
  // rounding.
  const image::RgbaImage color = scan({75, ColorMode::Color, PaperSource::Flatbed});
  EXPECT_NEAR(color.width, pixels_for(216, 75), 1);
  EXPECT_NEAR(color.height, pixels_for(297, 75), 1);
  EXPECT_FALSE(is_grey(color));

  const image::RgbaImage grey = scan({75, ColorMode::Gray, PaperSource::Flatbed});
  EXPECT_EQ(grey.width, color.width);
  EXPECT_EQ(grey.height, color.height);
  EXPECT_TRUE(is_grey(grey));
  // A real grey scan has intermediate tones, which tells it apart from line art.
  EXPECT_FALSE(is_black_and_white(grey));

  // This device has no line-art mode: grey at one bit stands in for it.
  const image::RgbaImage lineart = scan({75, ColorMode::BlackWhite, PaperSource::Flatbed});
  // Only the width is compared: line art may differ in height from grey, and is checked for its
  // values instead.
  EXPECT_EQ(lineart.width, color.width);
  EXPECT_TRUE(is_black_and_white(lineart));
}

// Runs on test:2 so that the three-pass setting stays off the other tests' devices. The BGR order
// makes the frames arrive out of RGB order.
TEST_F(TestScanner, ThreePassColourAndSixteenBitSamplesGiveTheSamePage) {
  const ScanOptions options{50, ColorMode::Color, PaperSource::Flatbed};
  const image::RgbaImage one_pass = scan(options, {}, "test:2");
  const image::RgbaImage three_pass = scan(options, {{"three-pass", "yes"}, {"three-pass-order", "BGR"}}, "test:2");
  EXPECT_EQ(three_pass.width, one_pass.width);
  EXPECT_EQ(three_pass.height, one_pass.height);
  EXPECT_TRUE(three_pass.pixels == one_pass.pixels);

  // The grid is black and white, so its 16-bit samples reduce to the 8-bit ones exactly.
  const image::RgbaImage grid8 = scan(options, {{"test-picture", "Grid"}}, "test:3");
  // Grid on test:3, first at the default depth and then at 16 bits, to compare the two.
  const image::RgbaImage grid16 = scan(options, {{"test-picture", "Grid"}, {"depth", "16"}}, "test:3");
  EXPECT_EQ(grid16.width, grid8.width);
  EXPECT_TRUE(grid16.pixels == grid8.pixels);
}

// A hand scanner reports its height as unknown, so the page is read until the device ends it. 110
// mm at 50 dpi is 216.5 pixels.
TEST_F(TestScanner, HandScannerOfUnknownHeightIsReadToTheEnd) {
  const image::RgbaImage page = scan({50, ColorMode::Gray, PaperSource::Flatbed}, {{"hand-scanner", "yes"}}, "test:4");
  EXPECT_NEAR(page.width, pixels_for(110, 50), 1);  // a hand scanner is 11 cm wide
  EXPECT_GT(page.height, 0u);
}

// Only 1200 dpi is reachable, so the 10 mm square comes out at 10 / 25.4 × 1200 = 472.4 pixels a
// side.
TEST_F(TestScanner, UnavailableResolutionBecomesTheNearestTheScannerHas) {
  // 7000 dpi is past this device's 1200; a 10 mm square keeps the page small.
  const image::RgbaImage page =
      scan({7000, ColorMode::Gray, PaperSource::Flatbed}, {{"br-x", "10"}, {"br-y", "10"}}, "test:5");
  EXPECT_NEAR(page.width, pixels_for(10, 1200), 1);
  EXPECT_NEAR(page.height, pixels_for(10, 1200), 1);
}

// Each fault is forced through the backend's read-return-value option. A cover left open and an
// I/O error have no kind of their own and come back as Failed, but every detail still names the
// fault and the device id.
TEST_F(TestScanner, DeviceFaultsBecomeSentencesAndTheScannerStaysUsable) {
  struct Case {
    const char* status;
    ScanError::Kind kind;
    const char* says;
  };
  const Case cases[] = {
      {"SANE_STATUS_JAMMED", ScanError::Kind::Jammed, "paper jam"},
      {"SANE_STATUS_NO_DOCS", ScanError::Kind::NoDocuments, "no document"},
      {"SANE_STATUS_COVER_OPEN", ScanError::Kind::Failed, "cover is open"},
      {"SANE_STATUS_IO_ERROR", ScanError::Kind::Failed, "input/output error"},
      {"SANE_STATUS_DEVICE_BUSY", ScanError::Kind::Busy, "busy"},
      {"SANE_STATUS_ACCESS_DENIED", ScanError::Kind::AccessDenied, "access denied"},
  };
  const ScanOptions options{50, ColorMode::Gray, PaperSource::Flatbed};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::vector<DeviceOption> fault = {{"read-return-value", c.status}};
    auto png = runtime::devices::scan_page("test:1", options, fault);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().kind, c.kind) << png.error().detail;
    EXPECT_NE(png.error().detail.find(c.says), std::string::npos) << png.error().detail;
    EXPECT_NE(png.error().detail.find("test:1"), std::string::npos) << png.error().detail;
  }
  // A failed scan leaves nothing started or open: once the fault is cleared, it scans.
  EXPECT_GT(scan(options, {{"read-return-value", "Default"}}, "test:1").width, 0u);
}

// An id that is out of range, empty or from another backend is Unreachable with "not found". A bad
// option name, an unparsable value or a word the option does not offer is Failed, with the
// option's name in the detail.
TEST_F(TestScanner, MissingScannerOrBadOptionIsRefusedClearly) {
  const ScanOptions options{50, ColorMode::Gray, PaperSource::Flatbed};
  for (const std::string id : {"test:7", "", "pixma:04A91912_123456"}) {
    SCOPED_TRACE(id);
    auto png = runtime::devices::scan_page(id, options);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().kind, ScanError::Kind::Unreachable) << png.error().detail;
    EXPECT_NE(png.error().detail.find("not found"), std::string::npos) << png.error().detail;
  }
  const std::vector<std::vector<DeviceOption>> bad = {
      {{"no-such-option", "1"}}, {{"depth", "eight"}}, {{"hand-scanner", "maybe"}}, {{"mode", "Infrared"}}};
  for (const auto& options_given : bad) {
    SCOPED_TRACE(options_given.front().name);
    auto png = runtime::devices::scan_page("test:0", options, options_given);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().kind, ScanError::Kind::Failed) << png.error().detail;
    EXPECT_NE(png.error().detail.find(options_given.front().name), std::string::npos) << png.error().detail;
  }
}

// The test scanner's feeder holds ten sheets from each open of the device.
TEST_F(TestScanner, FeederBatchTakesEveryPageUntilTheFeederIsEmpty) {
  // Two presses each get all ten sheets, because each batch opens the device again and the feeder
  // refills on each open.
  const ScanOptions feeder{50, ColorMode::Gray, PaperSource::Feeder};
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    std::size_t seen = 0;
    const auto end = runtime::devices::scan_batch("test:0", feeder, [&](runtime::devices::PagePixels page) {
      EXPECT_NEAR(page.width, pixels_for(216, 50), 1);
      EXPECT_EQ(page.pixels.size(), std::size_t{page.width} * page.height);
      ++seen;
      return true;
    });
    EXPECT_EQ(end.pages, 10u);
    EXPECT_EQ(seen, 10u);
    EXPECT_FALSE(end.error) << end.error->detail;
  }
  // A flatbed gives its one sheet; a listener that stops ends the batch at once.
  const auto one = runtime::devices::scan_batch("test:0", {50, ColorMode::Gray, PaperSource::Flatbed},
                                                [](runtime::devices::PagePixels) { return true; });
  EXPECT_EQ(one.pages, 1u);
  EXPECT_FALSE(one.error);
  std::size_t seen = 0;
  const auto stopped =
      runtime::devices::scan_batch("test:0", feeder, [&](runtime::devices::PagePixels) { return ++seen < 3; });
  EXPECT_EQ(stopped.pages, 3u);
  EXPECT_FALSE(stopped.error);
  EXPECT_EQ(seen, 3u);
  // The device was left in order: the next press takes a whole stack again.
  EXPECT_EQ(runtime::devices::scan_batch("test:0", feeder, [](runtime::devices::PagePixels) { return true; }).pages,
            10u);
}

// A fault on the first read ends the batch with no pages. An empty feeder counts as an error here,
// as it does for a single scan.
TEST_F(TestScanner, FeederFaultEndsTheBatchWithItsSentence) {
  const ScanOptions feeder{50, ColorMode::Gray, PaperSource::Feeder};
  for (const auto& [status, says] :
       {std::pair{"SANE_STATUS_JAMMED", "paper jam"}, std::pair{"SANE_STATUS_COVER_OPEN", "cover is open"},
        std::pair{"SANE_STATUS_NO_DOCS", "no document"}}) {
    SCOPED_TRACE(status);
    const DeviceOption fault[] = {{"read-return-value", status}};
    const auto end = runtime::devices::scan_batch(
        "test:1", feeder, [](runtime::devices::PagePixels) { return true; }, fault);
    EXPECT_EQ(end.pages, 0u);
    ASSERT_TRUE(end.error);
    EXPECT_NE(end.error->detail.find(says), std::string::npos) << end.error->detail;
  }
  // Setting the option back to "Default" clears the fault on test:1, after which a whole stack is
  // read again.
  const DeviceOption cleared[] = {{"read-return-value", "Default"}};
  EXPECT_EQ(runtime::devices::scan_batch(
                "test:1", feeder, [](runtime::devices::PagePixels) { return true; }, cleared)
                .pages,
            10u);
  // test:9 does not exist, so the batch fails as Unreachable without giving any pages.
  const auto missing =
      runtime::devices::scan_batch("test:9", feeder, [](runtime::devices::PagePixels) { return true; });
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->kind, ScanError::Kind::Unreachable);
  EXPECT_TRUE(missing.error->detail.contains("not found")) << missing.error->detail;
}

// Requests from several threads take turns on the one SANE thread.
TEST_F(TestScanner, ConcurrentRequestsAreServedOneAfterAnother) {
  // Even threads list the scanners and odd threads scan a page, all at once, to check that they
  // take turns on the single SANE thread.
  constexpr int kThreads = 4;
  std::vector<std::expected<Bytes, std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] {
      if (i % 2 == 0) {
        auto list = runtime::devices::scanners();
        // The listing is turned into bytes of its length, so one non-empty check covers both kinds
        // of result.
        results[i] = list ? Bytes(list->size()) : std::expected<Bytes, std::string>(std::unexpected(list.error()));
      } else {
        auto png = runtime::devices::scan_page("test:0", {50, ColorMode::Color});
        results[i] = png ? std::move(*png) : std::expected<Bytes, std::string>(std::unexpected(png.error().detail));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i]) << results[i].error();
    EXPECT_FALSE(results[i]->empty());
  }
}

}  // namespace
