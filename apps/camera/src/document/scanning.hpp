#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/devices/devices.hpp"
#include "runtime/image/image.hpp"
#include "runtime/sync/thread.hpp"

// The document scanner's side of the Documents mode: the scanners and the one selected,
// the scan settings, the request that turns one scan into a page, and the words the user
// is shown when a scan fails.
namespace camera {

using runtime::devices::ColorMode;
using runtime::devices::PaperSource;
using runtime::devices::ScannerInfo;
using runtime::devices::ScanOptions;

// Without a picture library (the headless in-memory application) this one scanner stands
// in for the real ones and gives the sample page at once.
inline constexpr std::string_view kSampleScannerId = "sample:document-scanner";
inline constexpr std::string_view kSampleScannerName = "Document scanner";
inline constexpr std::string_view kCaptureThreadName = "camera-document-capture";

// The settings a popover chooses, each with its labels in the order of their values.
enum class ScanSetting : std::uint8_t { Scanner, Resolution, Color, Source, Language };

// The page a capture thread sends once: the scanned picture, or what went wrong
// (scan_error_message words it for the user).
struct PageScanned {
  std::expected<image::RgbaImage, runtime::devices::ScanError> page;
};

// One scan for the capture thread: its own copies of the scanner id and the settings.
struct ScanRequest {
  std::string scanner_id;
  ScanOptions options;
};

// What a capture takes its page from: the sample synthesiser, or a scanner.
struct SamplePage {};
using CaptureSource = std::variant<SamplePage, ScanRequest>;

class ScannerSettings {
 public:
  // The in-memory application's: the sample scanner alone.
  static ScannerSettings sample();
  // The scanning service's scanners, read once (an empty list when the service fails); the
  // first one is selected.
  ScannerSettings(std::vector<ScannerInfo> scanners, bool in_memory);

  const std::vector<ScannerInfo>& scanners() const { return scanners_; }
  const std::optional<std::string>& selected_scanner() const { return selected_; }
  const ScanOptions& scan_options() const { return options_; }
  std::uint8_t text_language() const { return language_; }
  // The recognition language's code ("eng", "deu", ...).
  std::string_view language_code() const;

  // A popover choice. Out-of-range indices are ignored. Answers the status to show:
  // "Using {name}" when a scanner was chosen, nothing otherwise. The screen repaints
  // after every choice either way.
  std::optional<std::string> choose(ScanSetting setting, std::size_t index);
  // The popover's labels and the entry it highlights for the current value.
  std::vector<std::string> choice_labels(ScanSetting setting) const;
  std::optional<std::size_t> chosen_index(ScanSetting setting) const;

  // Where the next page comes from, or the status that says why there is none:
  // "Choose which scanner to use" or "Connect a document scanner to begin".
  std::expected<CaptureSource, std::string> capture_source() const;

 private:
  std::vector<ScannerInfo> scanners_;
  std::optional<std::string> selected_;
  ScanOptions options_;
  std::uint8_t language_ = 0;
  bool in_memory_ = false;
};

// The resolution popover's entry for a stored value: 150 and 600 DPI have their own,
// anything else shows as 300 DPI.
std::size_t resolution_choice_index(std::uint16_t dpi);

// The body of a single-page capture: scans and answers the page as RGBA, or the scanning
// service's error text.
PageScanned scan_worker(const ScanRequest& request);

// One press of Scan as the scanning service takes it (runtime::devices::scan_batch); tests
// stand in for it.
using BatchScanner = std::function<runtime::devices::BatchEnd(
    std::string_view id, ScanOptions options, const std::function<bool(runtime::devices::PagePixels)>& on_page)>;
runtime::devices::BatchEnd scan_with_service(std::string_view id, ScanOptions options,
                                             const std::function<bool(runtime::devices::PagePixels)>& on_page);

// The body of the capture thread: every page of one press (the whole stack of a feeder), each
// as RGBA through `on_page` as soon as it is read, which answers whether to go on. Answers how
// the press ended; a page whose samples do not make a picture ends it with an error.
runtime::devices::BatchEnd scan_pages(const ScanRequest& request, const BatchScanner& scanner,
                                      const std::function<bool(image::RgbaImage)>& on_page);

// What the capture thread sends: each page as it comes, then how the press ended.
struct CaptureEnded {
  runtime::devices::BatchEnd end;
};
using CaptureMessage = std::variant<image::RgbaImage, CaptureEnded>;

// Starts the capture thread, which runs scan_pages and hands each message to `send` (called
// on that thread; it sends the message, wakes the loop, and answers false once nobody
// listens, which stops the batch). The thread ends by itself and is never joined. Refused
// with "Could not start scanner: {reason}".
template <class Send>
std::expected<void, std::string> start_capture(ScanRequest request, BatchScanner scanner, Send send) {
  auto thread = runtime::sync::spawn_named(
      std::string(kCaptureThreadName),
      [request = std::move(request), scanner = std::move(scanner), send = std::move(send)]() mutable {
        runtime::sync::lower_current_thread_priority();
        auto end =
            scan_pages(request, scanner, [&](image::RgbaImage page) { return send(CaptureMessage(std::move(page))); });
        (void)send(CaptureMessage(CaptureEnded{std::move(end)}));
      });
  if (!thread) return std::unexpected("Could not start scanner: " + thread.error());
  thread->detach();
  return {};
}

// The sentence the user is shown for a failed scan.
std::string_view scan_error_message(runtime::devices::ScanError::Kind kind);

// The sample page: an A4 sheet at 150 dpi (1240 x 1754) with a header, text lines,
// rules and boxes.
image::RgbaImage sample_document_page();

}  // namespace camera
