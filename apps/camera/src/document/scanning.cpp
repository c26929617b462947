/*
 * Backs the Documents mode's scanner settings and turns scanner output into RGBA pages.
 * ScannerSettings holds the scanner list, the selected id, the ScanOptions and a language index;
 * choose writes them from a popover index, choice_labels and chosen_index read them back in the
 * same order, and capture_source combines them into a ScanRequest or the sample source.
 * scan_worker and scan_pages pass the service's one- or three-channel samples through to_rgba, and
 * sample_document_page paints a fixed page from rectangles.
 */
#include "apps/camera/src/document/scanning.hpp"

#include <algorithm>

#include "media/ocr/ocr.hpp"

namespace camera {
namespace {

// kResolutions[i] is the value of the popover's entry i, whose label is kResolutionLabels[i].
constexpr std::array<std::uint16_t, 3> kResolutions = {150, 300, 600};
constexpr std::array<std::string_view, 3> kResolutionLabels = {"150 DPI", "300 DPI", "600 DPI"};
// The colour and source labels must follow the order of ColorMode's and PaperSource's values,
// because choose casts the index to the enum and chosen_index casts it back.
constexpr std::array<std::string_view, 3> kColorLabels = {"Color", "Grayscale", "Black & white"};
constexpr std::array<std::string_view, 3> kSourceLabels = {"Flatbed", "Feeder", "Duplex feeder"};

template <std::size_t N>
std::vector<std::string> labels(const std::array<std::string_view, N>& table) {
  return {table.begin(), table.end()};
}

}  // namespace

ScannerSettings ScannerSettings::sample() {
  // in_memory is true, so capture_source answers SamplePage once this scanner is selected, which
  // the constructor does.
  return ScannerSettings({{std::string(kSampleScannerId), std::string(kSampleScannerName)}}, true);
}

ScannerSettings::ScannerSettings(std::vector<ScannerInfo> scanners, bool in_memory)
    : scanners_(std::move(scanners)), in_memory_(in_memory) {
  // An empty list leaves nothing selected, which capture_source reports as no scanner connected.
  if (!scanners_.empty()) selected_ = scanners_.front().id;
}

std::string_view ScannerSettings::language_code() const { return ocr::kLanguages.at(language_).code; }

std::optional<std::string> ScannerSettings::choose(ScanSetting setting, std::size_t index) {
  switch (setting) {
    case ScanSetting::Scanner:
      // An out-of-range index keeps the current scanner and shows no status.
      if (index >= scanners_.size()) return std::nullopt;
      selected_ = scanners_[index].id;
      return "Using " + scanners_[index].name;
    case ScanSetting::Resolution:
      // An out-of-range index leaves the value as it was; only a scanner choice gives a status.
      if (index < kResolutions.size()) options_.dpi = kResolutions[index];
      return std::nullopt;
    case ScanSetting::Color:
      if (index < kColorLabels.size()) options_.color_mode = static_cast<ColorMode>(index);
      return std::nullopt;
    case ScanSetting::Source:
      if (index < kSourceLabels.size()) options_.paper_source = static_cast<PaperSource>(index);
      return std::nullopt;
    case ScanSetting::Language:
      if (index < ocr::kLanguages.size()) language_ = static_cast<std::uint8_t>(index);
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> ScannerSettings::choice_labels(ScanSetting setting) const {
  switch (setting) {
    case ScanSetting::Scanner: {
      std::vector<std::string> names;
      for (const ScannerInfo& scanner : scanners_) names.push_back(scanner.name);
      return names;
    }
    case ScanSetting::Resolution:
      return labels(kResolutionLabels);
    case ScanSetting::Color:
      return labels(kColorLabels);
    case ScanSetting::Source:
      return labels(kSourceLabels);
    case ScanSetting::Language: {
      std::vector<std::string> names;
      for (const ocr::Language& language : ocr::kLanguages) names.emplace_back(language.label);
      return names;
    }
  }
  return {};
}

std::size_t resolution_choice_index(std::uint16_t dpi) {
  // A value the popover never stores shows as the default, 300 DPI.
  return dpi == 150 ? 0 : dpi == 600 ? 2 : 1;
}

std::optional<std::size_t> ScannerSettings::chosen_index(ScanSetting setting) const {
  switch (setting) {
    case ScanSetting::Scanner: {
      // Looks the selected id up in the list; an empty selection, or an id not in the list,
      // matches nothing.
      const auto found = std::ranges::find(scanners_, selected_, [](const ScannerInfo& s) { return s.id; });
      if (found == scanners_.end()) return std::nullopt;
      return static_cast<std::size_t>(found - scanners_.begin());
    }
    case ScanSetting::Resolution:
      return resolution_choice_index(options_.dpi);
    case ScanSetting::Color:
      return static_cast<std::size_t>(options_.color_mode);
    case ScanSetting::Source:
      return static_cast<std::size_t>(options_.paper_source);
    case ScanSetting::Language:
      return language_;
  }
  return std::nullopt;
}

std::expected<CaptureSource, std::string> ScannerSettings::capture_source() const {
  const auto selected = chosen_index(ScanSetting::Scanner);
  if (!selected) {
    // With no scanners at all the user is asked to connect one, otherwise to pick one.
    return std::unexpected(std::string(scanners_.empty() ? "Connect a document scanner to begin"
                                                         : "Choose which scanner to use"));
  }
  // The sample source is answered only after a scanner is found selected.
  if (in_memory_) return SamplePage{};
  // The request holds copies of the id and options, so the capture thread does not share them with
  // the settings.
  return ScanRequest{scanners_[*selected].id, options_};
}

namespace {

std::expected<image::RgbaImage, std::string> to_rgba(const runtime::devices::PagePixels& page) {
  // The width is widened to size_t before the multiply. A grey page has one sample a pixel and a
  // colour page three, so an 8 x 8 page needs 64 or 192 samples.
  const std::size_t area = std::size_t{page.width} * page.height;
  const std::size_t channels = page.color ? 3 : 1;
  // An empty page, or a sample count off by any amount, is refused before the loop reads the
  // samples.
  if (area == 0 || page.pixels.size() != area * channels) {
    return std::unexpected(std::string("scanner returned a page whose size does not match its samples"));
  }
  image::RgbaImage rgba;
  rgba.width = page.width;
  rgba.height = page.height;
  rgba.pixels.resize(area * 4);
  const std::uint8_t* in = page.pixels.data();
  std::uint8_t* out = rgba.pixels.data();
  for (std::size_t i = 0; i < area; ++i, in += channels, out += 4) {
    out[0] = in[0];
    // Grey samples go into red, green and blue alike; colour takes three samples in order; alpha
    // is set opaque.
    out[1] = in[channels == 3 ? 1 : 0];
    out[2] = in[channels == 3 ? 2 : 0];
    out[3] = 255;
  }
  return rgba;
}

}  // namespace

// The page's samples straight from the service: a PNG written on one side and read on the other
// would cost more than the scan itself.
PageScanned scan_worker(const ScanRequest& request) {
  auto page = runtime::devices::scan_pixels(request.scanner_id, request.options);
  if (!page) return {std::unexpected(std::move(page.error()))};
  auto rgba = to_rgba(*page);
  if (!rgba) {
    // A page that does not convert is reported as Kind::Failed, so the user sees the general
    // sentence.
    return {std::unexpected(runtime::devices::ScanError{runtime::devices::ScanError::Kind::Failed, rgba.error()})};
  }
  return {std::move(*rgba)};
}

runtime::devices::BatchEnd scan_with_service(std::string_view id, ScanOptions options,
                                             const std::function<bool(runtime::devices::PagePixels)>& on_page) {
  return runtime::devices::scan_batch(id, options, on_page);
}

runtime::devices::BatchEnd scan_pages(const ScanRequest& request, const BatchScanner& scanner,
                                      const std::function<bool(image::RgbaImage)>& on_page) {
  std::optional<runtime::devices::ScanError> bad_page;
  auto end = scanner(request.scanner_id, request.options, [&](runtime::devices::PagePixels pixels) {
    auto page = to_rgba(pixels);
    if (!page) {
      // Stops the batch and keeps the conversion error; on_page is not called for this page.
      bad_page = runtime::devices::ScanError{runtime::devices::ScanError::Kind::Failed, std::move(page.error())};
      return false;
    }
    return on_page(std::move(*page));
  });
  if (bad_page) {
    // One page is taken off end.pages for the page that failed to convert, with min keeping zero
    // at zero instead of wrapping.
    end.pages -= std::min<std::size_t>(end.pages, 1);
    end.error = std::move(bad_page);
  }
  return end;
}

std::string_view scan_error_message(runtime::devices::ScanError::Kind kind) {
  using Kind = runtime::devices::ScanError::Kind;
  switch (kind) {
    case Kind::AccessDenied:
      return "Camera does not have permission to use this scanner. Check scanner permissions and try again.";
    case Kind::Busy:
      return "This scanner is busy. Wait for its current task to finish, then try again.";
    case Kind::Jammed:
      return "Clear the scanner's paper jam, then try this page again.";
    case Kind::NoDocuments:
      return "Add a page to the scanner feeder, then try again.";
    case Kind::Unreachable:
      return "Camera cannot reach this scanner. Check its connection, then choose it again.";
    case Kind::Failed:
      // Failed, like any value not listed, falls through to the general sentence.
      break;
  }
  return "The page could not be scanned. Check the scanner and try again.";
}

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb hex(std::uint32_t value) {
  // Splits a 0xRRGGBB value: bits 16 to 23 give red, 8 to 15 green, 0 to 7 blue; each cast keeps
  // only the low byte.
  return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value)};
}

// Inclusive bounds.
struct Box {
  std::uint32_t x0, y0, x1, y1;
  bool holds(std::uint32_t x, std::uint32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct TextBar {
  // A bar starts at x 80 and ends at x_end inclusive; it covers rows y to y + height - 1.
  std::uint32_t x_end, y, height;
};

constexpr std::uint32_t kSampleWidth = 1240;
constexpr std::uint32_t kSampleHeight = 1754;
constexpr Box kHeader{80, 80, 1159, 229};
constexpr Box kHeaderBars[] = {{130, 125, 599, 157}, {130, 174, 429, 192}};
constexpr TextBar kTextBars[] = {
    {499, 290, 22},  {739, 338, 13},  {649, 374, 13},  {789, 410, 13}, {329, 510, 22},  {1119, 562, 13},
    {1019, 600, 13}, {1079, 638, 13}, {389, 790, 22},  {1109, 842, 13}, {949, 880, 13},  {1039, 918, 13},
    {409, 1080, 22}, {1089, 1132, 13}, {969, 1170, 13}, {1049, 1208, 13},
};
constexpr std::uint32_t kRuleRows[] = {700, 1000, 1320};
constexpr Box kBoxes[] = {{80, 1390, 349, 1509}, {405, 1390, 674, 1509}, {730, 1390, 1159, 1509}};

Rgb sample_pixel(std::uint32_t x, std::uint32_t y) {
  // The checks run in order, so the header wins over everything, then text bars, rules and boxes,
  // and any other pixel is background.
  if (kHeader.holds(x, y)) {
    const bool light = std::ranges::any_of(kHeaderBars, [&](const Box& bar) { return bar.holds(x, y); });
    return light ? hex(0xFFF8F5) : hex(0xB06334);
  }
  for (const TextBar& bar : kTextBars) {
    // For example, the first bar covers x 80 to 499 and rows 290 to 311.
    if (Box{80, bar.y, bar.x_end, bar.y + bar.height - 1}.holds(x, y)) return hex(0x433B37);
  }
  for (const std::uint32_t row : kRuleRows) {
    // Each rule is four rows tall, row to row + 3, across x 80 to 1159.
    if (Box{80, row, 1159, row + 3}.holds(x, y)) return hex(0xBBB3AE);
  }
  if (std::ranges::any_of(kBoxes, [&](const Box& box) { return box.holds(x, y); })) return hex(0xEFE9E5);
  return hex(0xF2F6F6);
}

}  // namespace

image::RgbaImage sample_document_page() {
  image::RgbaImage page;
  page.width = kSampleWidth;
  page.height = kSampleHeight;
  page.pixels.resize(std::size_t{kSampleWidth} * kSampleHeight * 4);
  std::uint8_t* out = page.pixels.data();
  for (std::uint32_t y = 0; y < kSampleHeight; ++y) {
    for (std::uint32_t x = 0; x < kSampleWidth; ++x, out += 4) {
      const Rgb c = sample_pixel(x, y);
      out[0] = c.r;
      out[1] = c.g;
      out[2] = c.b;
      out[3] = 255;
    }
  }
  return page;
}

}  // namespace camera
