// The thread that owns SANE, and the calls that post requests to it.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "runtime/devices/devices.hpp"
#include "runtime/devices/sane_session.hpp"
#include "runtime/image/image.hpp"
#include "runtime/sync/channel.hpp"
#include "runtime/sync/thread.hpp"

namespace runtime::devices {
namespace {

using ScannerList = std::expected<std::vector<ScannerInfo>, std::string>;
using ScannedPixels = std::expected<PagePixels, ScanError>;

// A failure with no SANE status behind it (the service not started or stopped, a page that
// would not encode), in the error type of a request's answer.
template <class Error>
Error failure(std::string text) {
  if constexpr (std::is_same_v<Error, ScanError>) {
    return ScanError{ScanError::Kind::Failed, std::move(text)};
  } else {
    return text;
  }
}

struct ListRequest {
  sync::Sender<ScannerList> reply;
};

struct ScanRequest {
  std::string id;
  ScanOptions options;
  std::vector<DeviceOption> device_options;
  sync::Sender<ScannedPixels> reply;
};

// A batch's pages, then its end.
using BatchMessage = std::variant<PagePixels, BatchEnd>;

struct BatchRequest {
  std::string id;
  ScanOptions options;
  std::vector<DeviceOption> device_options;
  sync::Sender<BatchMessage> pages;
};

using Request = std::variant<ListRequest, ScanRequest, BatchRequest>;

constexpr std::string_view kStopped = "the scanning service has stopped";

// Pages are mostly flat paper with sharp edges, unlike camera photos: zlib's own strategy at
// level 1 beats the photos' run-length setting on both counts (bench/scan_page_bench, an A4
// colour page at 300 dpi: 112 ms and 1.1 MB against 164 ms and 6.3 MB).
constexpr image::PngOptions kPagePng{1, image::PngFilter::Sub, image::DeflateStrategy::Default};

// Serves requests until every sender is gone. SANE is initialised here, on first use,
// and left (sane_exit) only when the service stops: many backends cannot be initialised
// twice in one process, and SANE reads SANE_CONFIG_DIR only when it starts.
void serve(sync::Receiver<Request> requests) {
  const SaneSession session;
  while (auto request = requests.recv()) {
    std::visit(
        [&](auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, ListRequest>) {
            (void)r.reply.send(session.scanners());
          } else if constexpr (std::is_same_v<T, BatchRequest>) {
            // A caller that stopped listening ends the batch after the page in hand.
            const BatchEnd end = session.scan_batch(r.id, r.options, r.device_options, [&](PagePixels page) {
              return r.pages.send(BatchMessage(std::move(page))).has_value();
            });
            (void)r.pages.send(BatchMessage(end));
          } else {
            (void)r.reply.send(session.scan_pixels(r.id, r.options, r.device_options));
          }
        },
        *request);
  }
}

// The process's one scanning service. It is never destroyed: a caller on another thread
// may still post a request while the process exits, and must get "stopped" rather than
// touch a destroyed object. At exit the queue is closed and the thread ends after the
// request it is serving.
class Service {
 public:
  static Service& instance() {
    static Service* const service = new Service();
    static const StopAtExit stop{*service};
    return *service;
  }

  // Posts a request without waiting for its answer.
  std::expected<void, std::string> post(Request request) {
    const std::lock_guard lock(mutex_);
    if (!ensure_started()) return std::unexpected(start_error_);
    if (!requests_->send(std::move(request))) return std::unexpected(std::string(kStopped));
    return {};
  }

  template <class Reply>
  Reply ask(auto make_request) {
    using Error = typename Reply::error_type;
    auto [reply, answer] = sync::bounded<Reply>(1);
    {
      const std::lock_guard lock(mutex_);
      if (!ensure_started()) return std::unexpected(failure<Error>(start_error_));
      if (!requests_->send(Request(make_request(std::move(reply))))) {
        return std::unexpected(failure<Error>(std::string(kStopped)));
      }
    }
    auto result = answer.recv();
    if (!result) return std::unexpected(failure<Error>(std::string(kStopped)));
    return std::move(*result);
  }

 private:
  struct StopAtExit {
    Service& service;
    ~StopAtExit() { service.stop(); }
  };

  Service() = default;

  // Held under mutex_. Started by the first request so that a process that never scans
  // never loads a scanner driver.
  bool ensure_started() {
    if (requests_ || stopped_) return requests_.has_value();
    auto [sender, receiver] = sync::unbounded<Request>();
    auto thread = sync::BoundedThread::spawn("sane-scanning", [receiver = std::move(receiver)]() mutable {
      serve(std::move(receiver));
    });
    if (!thread) {
      start_error_ = "the scanning service could not start: " + thread.error();
      return false;
    }
    thread_ = std::move(*thread);
    requests_ = std::move(sender);
    return true;
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      requests_.reset();
      stopped_ = true;
      start_error_ = std::string(kStopped);
    }
    // A scan in progress may take a while; the process does not wait long for it.
    thread_.join_within(std::chrono::seconds(2));
  }

  std::mutex mutex_;
  std::optional<sync::Sender<Request>> requests_;
  sync::BoundedThread thread_;
  bool stopped_ = false;
  std::string start_error_;
};

}  // namespace

ScannerList scanners() {
  return Service::instance().ask<ScannerList>([](sync::Sender<ScannerList> reply) { return ListRequest{std::move(reply)}; });
}

std::expected<PagePixels, ScanError> scan_pixels(std::string_view id, ScanOptions options,
                                                 std::span<const DeviceOption> device_options) {
  return Service::instance().ask<ScannedPixels>([&](sync::Sender<ScannedPixels> reply) {
    return ScanRequest{std::string(id), options, {device_options.begin(), device_options.end()}, std::move(reply)};
  });
}

BatchEnd scan_batch(std::string_view id, ScanOptions options, const std::function<bool(PagePixels)>& on_page,
                    std::span<const DeviceOption> device_options) {
  // One page waits here while the next is read: a slow reader holds back the scanner rather
  // than fill memory with a whole stack.
  auto [pages, arrivals] = sync::bounded<BatchMessage>(1);
  auto posted = Service::instance().post(
      BatchRequest{std::string(id), options, {device_options.begin(), device_options.end()}, std::move(pages)});
  if (!posted) return {0, failure<ScanError>(std::move(posted.error()))};
  std::size_t given = 0;
  while (auto message = arrivals.recv()) {
    if (auto* end = std::get_if<BatchEnd>(&*message)) return std::move(*end);
    ++given;
    // Dropping `arrivals` on return tells the service to stop after the page it is reading.
    if (!on_page(std::move(std::get<PagePixels>(*message)))) return {given, std::nullopt};
  }
  return {given, failure<ScanError>(std::string(kStopped))};
}

// Encoded on the caller's thread, so the SANE thread is free for the next request meanwhile.
std::expected<std::vector<std::uint8_t>, ScanError> scan_page(std::string_view id, ScanOptions options,
                                                              std::span<const DeviceOption> device_options) {
  auto page = scan_pixels(id, options, device_options);
  if (!page) return std::unexpected(std::move(page.error()));
  const auto layout = page->color ? image::PngPixels::Rgb : image::PngPixels::Gray;
  auto png = image::encode_png(page->pixels, page->width, page->height, layout, kPagePng);
  if (!png) return std::unexpected(failure<ScanError>("scanning on " + std::string(id) + " failed: " + png.error()));
  return std::move(*png);
}

}  // namespace runtime::devices
