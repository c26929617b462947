/*
 * Tests how scan faults become user sentences, how ScannerSettings turns popover indices into
 * stored scanner, resolution, colour, source and language choices, the exact pixels of the
 * built-in sample page, and how capture hands pages to a callback. Tests that touch a scanner
 * first select the SANE test backend, so ids such as "test:0" and fault options are handled by it.
 * The capture test wraps a channel sender in the callback and reads pages, then one CaptureEnded,
 * then a disconnect from the receiver, so the order of messages is part of what is checked.
 */
#include "apps/camera/src/document/scanning.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/sync/channel.hpp"
#include "runtime/test_support/sane.hpp"

namespace {

using camera::scan_error_message;
using Kind = runtime::devices::ScanError::Kind;
using camera::ScanSetting;

// Expected user sentences, compared exactly against scan_error_message, so any change of wording
// there must be made here as well.
constexpr std::string_view kPermission =
    "Camera does not have permission to use this scanner. Check scanner permissions and try again.";
constexpr std::string_view kBusy = "This scanner is busy. Wait for its current task to finish, then try again.";
constexpr std::string_view kJam = "Clear the scanner's paper jam, then try this page again.";
constexpr std::string_view kFeeder = "Add a page to the scanner feeder, then try again.";
constexpr std::string_view kUnreachable = "Camera cannot reach this scanner. Check its connection, then choose it again.";
constexpr std::string_view kGeneric = "The page could not be scanned. Check the scanner and try again.";

// The sentence follows what went wrong, whatever words the scanner's id or the driver use:
// an id that reads like a fault is still a scanner that is not there.
TEST(ScanErrorMessage, TheKindDecidesNotTheWords) {
  // Selects the SANE test backend before any scan, so the ids below are resolved by it.
  test_support::use_sane_test_backend();
  const camera::ScanOptions options{50, camera::ColorMode::Gray, camera::PaperSource::Flatbed};
  for (const char* id : {"busy:paper-jam", "permission-denied:1", "feeder-empty"}) {
    SCOPED_TRACE(id);
    // The test expects none of these ids to name a scanner the backend offers, so each scan fails;
    // the driver's detail is printed on failure to help diagnosis.
    const auto page = runtime::devices::scan_pixels(id, options);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, Kind::Unreachable) << page.error().detail;
    EXPECT_EQ(scan_error_message(page.error().kind), kUnreachable);
  }
}

TEST(ScannerSettings, ChoicesStoreTheTableValuesAndIgnoreIndicesPastIt) {
  // The first entry of the two-scanner table is the selected scanner from the start.
  camera::ScannerSettings settings({{"a:1", "First"}, {"b:2", "Second"}}, false);
  EXPECT_EQ(settings.selected_scanner(), "a:1");
  // A valid scanner index returns a "Using <name>" sentence; index 2 is one past the two-entry
  // table, so it returns nullopt and leaves the selection as it was.
  EXPECT_EQ(settings.choose(ScanSetting::Scanner, 1), "Using Second");
  EXPECT_EQ(settings.selected_scanner(), "b:2");
  EXPECT_EQ(settings.choose(ScanSetting::Scanner, 2), std::nullopt);
  EXPECT_EQ(settings.selected_scanner(), "b:2");

  // Resolution choices return no sentence; after index 2 the dpi is 600, the third label, and
  // index 3 lies past the three labels, so it changes nothing.
  EXPECT_EQ(settings.choose(ScanSetting::Resolution, 2), std::nullopt);
  EXPECT_EQ(settings.scan_options().dpi, 600);
  settings.choose(ScanSetting::Resolution, 3);
  EXPECT_EQ(settings.scan_options().dpi, 600);
  // Colour index 2 is stored and the out-of-range 3 is ignored, leaving BlackWhite; in the same
  // way, language 3 gives "spa" and the out-of-range 4 is ignored.
  settings.choose(ScanSetting::Color, 2);
  settings.choose(ScanSetting::Color, 3);
  EXPECT_EQ(settings.scan_options().color_mode, camera::ColorMode::BlackWhite);
  settings.choose(ScanSetting::Source, 1);
  EXPECT_EQ(settings.scan_options().paper_source, camera::PaperSource::Feeder);
  settings.choose(ScanSetting::Language, 3);
  settings.choose(ScanSetting::Language, 4);
  EXPECT_EQ(settings.language_code(), "spa");
  // chosen_index gives back the positions that were stored, never the rejected indices that came
  // after them.
  EXPECT_EQ(settings.chosen_index(ScanSetting::Scanner), 1u);
  EXPECT_EQ(settings.chosen_index(ScanSetting::Resolution), 2u);
  EXPECT_EQ(settings.chosen_index(ScanSetting::Color), 2u);
  EXPECT_EQ(settings.chosen_index(ScanSetting::Source), 1u);
  EXPECT_EQ(settings.chosen_index(ScanSetting::Language), 3u);

  // The next request carries what was chosen.
  auto source = settings.capture_source();
  // With a real scanner list the source variant holds a ScanRequest built from the current scanner
  // and options.
  ASSERT_TRUE(source);
  const auto& request = std::get<camera::ScanRequest>(*source);
  EXPECT_EQ(request.scanner_id, "b:2");
  EXPECT_EQ(request.options.dpi, 600);
  EXPECT_EQ(request.options.color_mode, camera::ColorMode::BlackWhite);
}

TEST(ScannerSettings, ResolutionPopoverShowsOtherValuesAsTheDefault) {
  // Even with no scanners, the resolution labels are the three fixed entries.
  EXPECT_EQ(camera::ScannerSettings({}, false).choice_labels(ScanSetting::Resolution),
            (std::vector<std::string>{"150 DPI", "300 DPI", "600 DPI"}));
  // Values that are not in the table, such as 75 or 1200, map to entry 1, the 300 DPI label.
  const std::pair<std::uint16_t, std::size_t> cases[] = {{150, 0}, {300, 1}, {600, 2}, {75, 1}, {1200, 1}};
  for (const auto& [dpi, entry] : cases) EXPECT_EQ(camera::resolution_choice_index(dpi), entry) << dpi;
}

TEST(ScannerSettings, CaptureSourceFollowsTheListAndTheVariant) {
  // An empty scanner list gives an error text in place of a source.
  EXPECT_EQ(camera::ScannerSettings({}, false).capture_source().error(), "Connect a document scanner to begin");
  // sample() holds one fixed scanner, and its source is a SamplePage variant rather than a
  // ScanRequest.
  const auto sample = camera::ScannerSettings::sample();
  ASSERT_EQ(sample.scanners().size(), 1u);
  EXPECT_EQ(sample.scanners()[0].id, "sample:document-scanner");
  EXPECT_EQ(sample.scanners()[0].name, "Document scanner");
  EXPECT_EQ(sample.selected_scanner(), "sample:document-scanner");
  EXPECT_TRUE(std::holds_alternative<camera::SamplePage>(sample.capture_source().value()));
}

TEST(SampleDocumentPage, PixelsAtTheDocumentedPlaces) {
  const image::RgbaImage page = camera::sample_document_page();
  ASSERT_EQ(page.width, 1240u);
  ASSERT_EQ(page.height, 1754u);
  struct Probe {
    std::uint32_t x, y, rgb;
  };
  // Pairs such as (1159,229) and (1160,229) sit on either side of an edge, so shifting a drawn
  // shape by a single pixel fails the test.
  const Probe probes[] = {
      {0, 0, 0xF2F6F6},       {80, 80, 0xB06334},     {1159, 229, 0xB06334},  {1160, 229, 0xF2F6F6},
      {130, 125, 0xFFF8F5},   {599, 157, 0xFFF8F5},   {600, 157, 0xB06334},   {429, 192, 0xFFF8F5},
      {80, 290, 0x433B37},    {499, 311, 0x433B37},   {500, 290, 0xF2F6F6},   {80, 312, 0xF2F6F6},
      {1049, 1220, 0x433B37}, {1049, 1221, 0xF2F6F6}, {80, 700, 0xBBB3AE},    {1159, 1323, 0xBBB3AE},
      {80, 704, 0xF2F6F6},    {80, 1390, 0xEFE9E5},   {1159, 1509, 0xEFE9E5}, {350, 1450, 0xF2F6F6},
      {1239, 1753, 0xF2F6F6},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // Pixels are RGBA rows of width*4 bytes; y is widened to size_t first, so y*width cannot wrap
    // in 32 bits.
    const std::uint8_t* px = &page.pixels[(std::size_t{p.y} * page.width + p.x) * 4];
    EXPECT_EQ((std::uint32_t{px[0]} << 16) | (std::uint32_t{px[1]} << 8) | px[2], p.rgb);
    EXPECT_EQ(px[3], 255);
  }
}

class ScanWorker : public ::testing::Test {
 protected:
  // Runs once before the fixture's tests, so every ScanWorker test sees the SANE test backend.
  static void SetUpTestSuite() { test_support::use_sane_test_backend(); }
};

// The capture thread sends each page as it comes, then the end of the press, and then drops
// its sender.
TEST_F(ScanWorker, CaptureThreadSendsEachPageThenTheEnd) {
  // The flatbed case expects one page and the feeder case ten, and each ends with a CaptureEnded
  // that counts the same number of pages.
  const struct {
    camera::PaperSource source;
    std::size_t pages;
  } cases[] = {{camera::PaperSource::Flatbed, 1}, {camera::PaperSource::Feeder, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    auto [sender, receiver] = runtime::sync::unbounded<camera::CaptureMessage>();
    auto started = camera::start_capture({"test:0", {50, camera::ColorMode::Gray, c.source}}, camera::scan_with_service,
                                         [sender = std::move(sender)](camera::CaptureMessage message) {
                                           return sender.send(std::move(message)).has_value();
                                         });
    ASSERT_TRUE(started) << started.error();
    for (std::size_t i = 0; i < c.pages; ++i) {
      // The long timeout keeps a slow backend from failing the test, while a page that never comes
      // still fails the assert.
      auto message = receiver.recv_for(std::chrono::seconds(60));
      ASSERT_TRUE(message);
      const auto* page = std::get_if<image::RgbaImage>(&*message);
      ASSERT_TRUE(page);
      // At 50 DPI the size is millimetres / 25.4 * 50: 216 mm gives about 425 pixels and 297 mm
      // about 585, checked to within one pixel.
      EXPECT_NEAR(page->width, 216 / 25.4 * 50, 1);  // the area holds A4 and letter
      EXPECT_NEAR(page->height, 297 / 25.4 * 50, 1);
    }
    auto last = receiver.recv_for(std::chrono::seconds(60));
    ASSERT_TRUE(last);
    const auto* ended = std::get_if<camera::CaptureEnded>(&*last);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end.pages, c.pages);
    EXPECT_FALSE(ended->end.error);
    // A further receive reports Disconnected rather than a timeout, which shows the sender was
    // dropped after the end message.
    EXPECT_EQ(receiver.recv_for(std::chrono::seconds(60)).error(), runtime::sync::RecvTimeoutError::Disconnected);
  }
}

// Samples that do not make the page the scanner announced end the press there.
TEST_F(ScanWorker, APageThatIsNotAPictureEndsTheBatch) {
  // The fake scanner offers three one-row pages of widths 2, 3 and 2 that all carry the same two
  // bytes; the test expects only the first to reach the sink.
  const camera::BatchScanner scanner = [](std::string_view, camera::ScanOptions,
                                          const std::function<bool(runtime::devices::PagePixels)>& on_page) {
    runtime::devices::BatchEnd end;
    for (const std::uint32_t width : {2u, 3u, 2u}) {
      ++end.pages;
      // end.pages is counted before each hand-off, and a false return from on_page stops the loop.
      if (!on_page({width, 1, false, {7, 7}})) break;
    }
    return end;
  };
  std::size_t pages = 0;
  // The sink counts pages and always accepts them, so any early stop must come from scan_pages
  // itself.
  const auto end = camera::scan_pages({"fake", {}}, scanner, [&](image::RgbaImage) { return ++pages, true; });
  EXPECT_EQ(pages, 1u);
  EXPECT_EQ(end.pages, 1u);
  ASSERT_TRUE(end.error);
  EXPECT_EQ(scan_error_message(end.error->kind), kGeneric);
}

// The service's texts for each fault reach the user as the matching message.
TEST_F(ScanWorker, ServiceFaultsAreClassifiedForTheUser) {
  // The test expects "test:9" to read as an unreachable scanner.
  EXPECT_EQ(scan_error_message(camera::scan_worker({"test:9", {}}).page.error().kind), kUnreachable);
  const std::pair<const char*, std::string_view> cases[] = {
      {"SANE_STATUS_JAMMED", kJam},          {"SANE_STATUS_NO_DOCS", kFeeder},
      {"SANE_STATUS_DEVICE_BUSY", kBusy},    {"SANE_STATUS_ACCESS_DENIED", kPermission},
      {"SANE_STATUS_COVER_OPEN", kGeneric},  {"SANE_STATUS_IO_ERROR", kGeneric},
  };
  const camera::ScanOptions options{50, camera::ColorMode::Gray, camera::PaperSource::Flatbed};
  for (const auto& [status, message] : cases) {
    SCOPED_TRACE(status);
    // The read-return-value option makes the backend fail its read with the named status;
    // cover-open and I/O errors have no sentence of their own and fall back to the generic one.
    const runtime::devices::DeviceOption fault[] = {{"read-return-value", status}};
    auto png = runtime::devices::scan_page("test:1", options, fault);
    ASSERT_FALSE(png);
    EXPECT_EQ(scan_error_message(png.error().kind), message) << png.error().detail;
  }
}

}  // namespace
