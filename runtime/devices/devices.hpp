#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The scanning service: the document scanners SANE knows and one page from one of them
// as PNG file bytes. Every SANE call runs on one thread of the service's own, started
// by the first request and ended when the process exits; the calls below post a request
// to it and wait for the answer, so they block and may be made from any thread.
//
// SANE reads its configuration (SANE_CONFIG_DIR among it) once, when that thread starts.
namespace runtime::devices {

struct ScannerInfo {
  std::string id;    // SANE's device name, as requests take it
  std::string name;  // vendor and model, shown to the user
};

enum class ColorMode : std::uint8_t { Color, Gray, BlackWhite };
enum class PaperSource : std::uint8_t { Flatbed, Feeder, DuplexFeeder };

struct ScanOptions {
  std::uint16_t dpi = 300;
  ColorMode color_mode = ColorMode::Color;
  PaperSource paper_source = PaperSource::Flatbed;
};

// A device option by its SANE name, with its value as text ("yes"/"no" for switches,
// a number, or one of the option's words), the way scanimage takes a backend's own
// options. Set after the options that ScanOptions maps, so it has the last word.
struct DeviceOption {
  std::string name;
  std::string value;
};

// A page bigger than this is refused rather than read into memory (2^26 pixels:
// A4 at 600 dpi with room to spare, a quarter of a gigabyte as RGBA).
inline constexpr std::uint64_t max_page_pixels = 67'108'864;

// One page as the scanner sent it: 8-bit grey or RGB samples, rows without padding.
struct PagePixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool color = false;
  std::vector<std::uint8_t> pixels;  // 1 or 3 bytes a pixel
};

// Why a scan failed. The kind is what callers decide on (and word for the user); the detail
// says what happened, naming the scanner and the step, for logs and the command line.
struct ScanError {
  enum class Kind : std::uint8_t {
    AccessDenied,  // the scanner refuses this user
    Busy,          // another task holds the scanner
    Jammed,        // paper jam in the feeder
    NoDocuments,   // the feeder is empty
    Unreachable,   // no scanner by that id, or it has gone
    Failed,        // anything else
  };
  Kind kind = Kind::Failed;
  std::string detail;
  friend bool operator==(const ScanError&, const ScanError&) = default;
};

// The scanners, in SANE's order. Two with the same name are told apart by their id.
std::expected<std::vector<ScannerInfo>, std::string> scanners();

// One page from the scanner `id` as PNG bytes (8-bit grey or RGB), or what went wrong: a
// paper jam, an empty feeder, an open cover, a busy or missing scanner, refused access, an
// input/output error. The scan covers an A4 sheet from the top-left corner of the scan area,
// or as much of it as the scanner reaches.
std::expected<std::vector<std::uint8_t>, ScanError> scan_page(std::string_view id, ScanOptions options,
                                                              std::span<const DeviceOption> device_options = {});
// The same page as its samples, for a caller that wants pixels: no PNG to write and read back.
std::expected<PagePixels, ScanError> scan_pixels(std::string_view id, ScanOptions options,
                                                 std::span<const DeviceOption> device_options = {});

// How a press of Scan ended: the pages it gave and, unless the feeder simply ran out (or the
// caller stopped it), what stopped it.
struct BatchEnd {
  std::size_t pages = 0;
  std::optional<ScanError> error;
};

// One press of Scan: with a feeder chosen (and the device offering one), every page in the
// feeder until it is empty; otherwise the one page. Each page goes to `on_page` as soon as it
// is read, on the caller's thread, while the scanner reads the next; `on_page` answers whether
// to go on. A feeder that is empty from the start is an error, as it is for scan_pixels; a
// jam or an open cover after some pages ends the batch with its error, the pages already
// given kept by the caller.
BatchEnd scan_batch(std::string_view id, ScanOptions options, const std::function<bool(PagePixels)>& on_page,
                    std::span<const DeviceOption> device_options = {});

}  // namespace runtime::devices
