#include "runtime/devices/sane_session.hpp"

#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/devices/frames.hpp"
#include "runtime/devices/sane_options.hpp"

namespace runtime::devices {

std::string status_text(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_DEVICE_BUSY:
      return "the scanner is busy with another task";
    case SANE_STATUS_JAMMED:
      return "paper jam in the document feeder";
    case SANE_STATUS_NO_DOCS:
      return "no document in the feeder";
    case SANE_STATUS_COVER_OPEN:
      return "the scanner's cover is open";
    case SANE_STATUS_IO_ERROR:
      return "input/output error while talking to the scanner";
    case SANE_STATUS_ACCESS_DENIED:
      return "access denied to the scanner";
    case SANE_STATUS_NO_MEM:
      return "the scanner driver ran out of memory";
    case SANE_STATUS_CANCELLED:
      return "the scan was cancelled";
    case SANE_STATUS_UNSUPPORTED:
      return "the scanner does not support this request";
    case SANE_STATUS_INVAL:
      return "the scanner refused the request as invalid";
    case SANE_STATUS_EOF:
      return "the scanner sent no more data";
    default:
      return sane_strstatus(status);
  }
}

ScanError::Kind scan_error_kind(SANE_Status status) {
  switch (status) {
    case SANE_STATUS_ACCESS_DENIED:
      return ScanError::Kind::AccessDenied;
    case SANE_STATUS_DEVICE_BUSY:
      return ScanError::Kind::Busy;
    case SANE_STATUS_JAMMED:
      return ScanError::Kind::Jammed;
    case SANE_STATUS_NO_DOCS:
      return ScanError::Kind::NoDocuments;
    default:
      return ScanError::Kind::Failed;
  }
}

SaneSession::SaneSession() : init_status_(sane_init(nullptr, nullptr)) {}

SaneSession::~SaneSession() {
  if (init_status_ == SANE_STATUS_GOOD) sane_exit();
}

namespace {

ScanError failed(std::string detail) { return {ScanError::Kind::Failed, std::move(detail)}; }

// A status that ended a step, with what the step was.
ScanError refused(SANE_Status status, const std::string& step) {
  return {scan_error_kind(status), step + ": " + status_text(status)};
}

ScanError not_started(SANE_Status status) { return refused(status, "the scanning service could not start"); }

std::string display_name(const SANE_Device& device) {
  std::string name = device.vendor != nullptr ? device.vendor : "";
  const std::string model = device.model != nullptr ? device.model : "";
  if (!name.empty() && !model.empty()) name += ' ';
  name += model;
  return name.empty() ? device.name : name;
}

// Two scanners of one model would look the same in a list; their ids tell them apart.
void tell_apart_equal_names(std::vector<ScannerInfo>& list) {
  std::map<std::string, int> uses;
  for (const ScannerInfo& scanner : list) ++uses[scanner.name];
  for (ScannerInfo& scanner : list) {
    if (uses[scanner.name] > 1) scanner.name += " (" + scanner.id + ")";
  }
}

// Backends built on SANE's thread helper read the device on a thread of their own and stop
// it with an asynchronous cancel, both from sane_cancel and from the read that ends a frame.
// A cancel that lands while that thread allocates or frees memory leaves the allocator's
// lock taken, and the next allocation on any thread then waits forever: the scanning thread
// hangs and with it every later scan. Two waits keep the cancel away from those moments:
// one here, one in OpenDevice below.

// Before cancelling a frame in flight: a reader that has sent data is past allocating its
// buffer. Where the backend gives no descriptor to watch, a moment has to do.
void wait_for_reader_to_start(SANE_Handle handle) {
  SANE_Int fd = -1;
  if (sane_get_select_fd(handle, &fd) == SANE_STATUS_GOOD && fd >= 0) {
    pollfd reader{fd, POLLIN, 0};
    (void)poll(&reader, 1, 1000);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// This process's threads by id, in order. A frame's reader thread is told apart as one that
// sane_start began.
std::vector<pid_t> process_threads() {
  std::vector<pid_t> ids;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    pid_t id = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), id).ec == std::errc{}) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Whether a thread of this process is running or waiting for a core (not sleeping or
// waiting on the disk), as /proc tells its state; a thread gone is not.
bool thread_running(pid_t id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'R';
}

// Open for the life of the object; a frame still in flight is cancelled before closing.
class OpenDevice {
 public:
  static std::expected<OpenDevice, ScanError> open(const std::string& id) {
    // SANE opens its first device for an empty name; a request for no scanner is refused.
    if (id.empty()) {
      return std::unexpected(ScanError{ScanError::Kind::Unreachable, "no scanner was named; it was not found"});
    }
    SANE_Handle handle = nullptr;
    const SANE_Status status = sane_open(id.c_str(), &handle);
    // SANE answers an unknown name with INVAL: the scanner is gone or never was.
    if (status == SANE_STATUS_INVAL) {
      return std::unexpected(
          ScanError{ScanError::Kind::Unreachable, "scanner " + id + " was not found; it may have been disconnected"});
    }
    if (status != SANE_STATUS_GOOD) return std::unexpected(refused(status, "could not open scanner " + id));
    return OpenDevice(handle);
  }
  OpenDevice(OpenDevice&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        in_flight_(std::exchange(other.in_flight_, false)),
        last_start_(other.last_start_),
        readers_(std::move(other.readers_)) {}
  OpenDevice& operator=(OpenDevice&&) = delete;
  ~OpenDevice() {
    if (handle_ == nullptr) return;
    if (in_flight_) wait_for_reader_to_start(handle_);
    sane_cancel(handle_);
    sane_close(handle_);
  }
  SANE_Handle handle() const { return handle_; }

  SANE_Status start_frame() {
    const std::vector<pid_t> before = process_threads();
    const SANE_Status status = sane_start(handle_);
    last_start_ = status;
    in_flight_ = status == SANE_STATUS_GOOD;
    readers_.clear();
    if (in_flight_) {
      const std::vector<pid_t> after = process_threads();
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(readers_));
    }
    return status;
  }
  void frame_ended() { in_flight_ = false; }
  // The last start found the feeder empty.
  bool ran_out_of_documents() const { return last_start_ == SANE_STATUS_NO_DOCS; }

  // Before the read that ends a frame whose bytes have all arrived: the reader has written
  // its last bytes and is on its way out, freeing its buffer and its thread. The threads that
  // sane_start began are given time to end: as long as one of them is still running (on its
  // way out, but on a busy machine waiting its turn for a core) for up to five seconds; once
  // all that remain have slept for a fifth of a second, they are waiting to be told to stop
  // and are left to the cancel. A cancel that landed in a thread's exit while it held the
  // loader's lock would stop every later thread start and every later thread-local object of
  // the process. A backend that reads in a process of its own, or without a reader, costs
  // nothing.
  void wait_for_reader_to_finish() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last_seen_running = start;
    while (!readers_.empty()) {
      const auto now = Clock::now();
      if (now - start > std::chrono::seconds(5) || now - last_seen_running > std::chrono::milliseconds(200)) break;
      const std::vector<pid_t> alive = process_threads();
      std::erase_if(readers_, [&](pid_t id) { return !std::binary_search(alive.begin(), alive.end(), id); });
      if (std::ranges::any_of(readers_, thread_running)) last_seen_running = now;
      if (!readers_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    readers_.clear();
  }

 private:
  explicit OpenDevice(SANE_Handle handle) : handle_(handle) {}
  SANE_Handle handle_;
  bool in_flight_ = false;
  SANE_Status last_start_ = SANE_STATUS_GOOD;
  std::vector<pid_t> readers_;
};

// The detail names the scanner; the kind stays.
ScanError scan_failed(const std::string& id, ScanError why) {
  why.detail = "scanning on " + id + " failed: " + why.detail;
  return why;
}

// Reads one frame to its end. A hand scanner does not know its number of lines (-1), so
// the buffer grows until the frame ends, within the page size limit.
std::expected<std::vector<std::uint8_t>, ScanError> read_frame(OpenDevice& device, const SANE_Parameters& p) {
  if (p.bytes_per_line <= 0 || p.pixels_per_line <= 0) return std::unexpected(failed("the scanner sent an empty page"));
  const auto row = static_cast<std::size_t>(p.bytes_per_line);
  const auto max_rows = max_page_pixels / static_cast<std::uint64_t>(p.pixels_per_line);
  const auto too_large = [] {
    return std::unexpected(failed("the scanned page is larger than " + std::to_string(max_page_pixels) + " pixels"));
  };
  if (p.lines > 0 && static_cast<std::uint64_t>(p.lines) > max_rows) return too_large();
  constexpr std::size_t kMaxRead = std::size_t{4} << 20;
  const std::size_t announced = p.lines > 0 ? row * static_cast<std::size_t>(p.lines) : 0;
  std::vector<std::uint8_t> data;
  // Room for the announced rows and one more, so that the read that meets the end of the
  // frame does not grow the buffer.
  data.resize(p.lines > 0 ? announced + row : row * 256);
  std::size_t filled = 0;
  bool reader_finishing = false;
  for (;;) {
    if (filled == data.size()) {
      if (filled / row > max_rows) return too_large();
      data.resize(data.size() * 2);
    }
    if (announced > 0 && filled == announced && !std::exchange(reader_finishing, true)) {
      device.wait_for_reader_to_finish();
    }
    SANE_Int length = 0;
    const auto room = std::min({data.size() - filled, kMaxRead, std::size_t{INT_MAX}});
    const SANE_Status status = sane_read(device.handle(), data.data() + filled, static_cast<SANE_Int>(room), &length);
    if (status == SANE_STATUS_EOF) break;
    if (status != SANE_STATUS_GOOD) return std::unexpected(ScanError{scan_error_kind(status), status_text(status)});
    filled += static_cast<std::size_t>(std::max(length, 0));
  }
  if (filled / row > max_rows) return too_large();
  data.resize(filled);
  return data;
}

// Starts and reads frames until the last of the page: one for grey or RGB, three for a
// device that scans red, green and blue one after the other.
std::expected<std::vector<RawFrame>, ScanError> read_page_frames(OpenDevice& device) {
  const SANE_Handle handle = device.handle();
  std::vector<RawFrame> frames;
  for (;;) {
    if (const SANE_Status status = device.start_frame(); status != SANE_STATUS_GOOD) {
      return std::unexpected(ScanError{scan_error_kind(status), status_text(status)});
    }
    RawFrame frame;
    if (const SANE_Status status = sane_get_parameters(handle, &frame.parameters); status != SANE_STATUS_GOOD) {
      return std::unexpected(ScanError{scan_error_kind(status), status_text(status)});
    }
    auto data = read_frame(device, frame.parameters);
    if (!data) return std::unexpected(data.error());
    device.frame_ended();
    frame.data = std::move(*data);
    const bool last = frame.parameters.last_frame != SANE_FALSE;
    frames.push_back(std::move(frame));
    if (last) return frames;
    if (frames.size() == 3) return std::unexpected(failed("the scanner sent more frames than a page has"));
  }
}

}  // namespace

std::expected<std::vector<ScannerInfo>, std::string> SaneSession::scanners() const {
  if (init_status_ != SANE_STATUS_GOOD) return std::unexpected(not_started(init_status_).detail);
  const SANE_Device** devices = nullptr;
  // Network scanners count too: a shared office scanner is a document scanner.
  if (const SANE_Status status = sane_get_devices(&devices, SANE_FALSE); status != SANE_STATUS_GOOD) {
    return std::unexpected("could not list the scanners: " + status_text(status));
  }
  std::vector<ScannerInfo> list;
  for (const SANE_Device** device = devices; device != nullptr && *device != nullptr; ++device) {
    list.push_back({(*device)->name, display_name(**device)});
  }
  tell_apart_equal_names(list);
  return list;
}

namespace {

// An open device with the request's options set on it.
std::expected<OpenDevice, ScanError> open_with_options(const std::string& id, const ScanOptions& options,
                                                       std::span<const DeviceOption> device_options, bool* feeder) {
  auto device = OpenDevice::open(id);
  if (!device) return std::unexpected(device.error());
  DeviceOptions settings(device->handle());
  // An option the device refused says why through its status; a value it cannot take is a failure.
  const auto not_taken = [&](std::string why) {
    return scan_failed(id, ScanError{scan_error_kind(settings.last_refusal()), std::move(why)});
  };
  if (auto applied = apply_scan_options(settings, options); !applied) {
    return std::unexpected(not_taken(applied.error()));
  }
  for (const DeviceOption& option : device_options) {
    if (auto applied = apply_device_option(settings, option); !applied) {
      return std::unexpected(not_taken(applied.error()));
    }
  }
  if (feeder != nullptr) *feeder = feeds_from_feeder(settings);
  return device;
}

std::expected<PagePixels, ScanError> read_page(const std::string& id, OpenDevice& device) {
  auto frames = read_page_frames(device);
  if (!frames) return std::unexpected(scan_failed(id, frames.error()));
  auto page = assemble_page(*frames);
  if (!page) return std::unexpected(scan_failed(id, failed(page.error())));
  return std::move(*page);
}

}  // namespace

std::expected<PagePixels, ScanError> SaneSession::scan_pixels(const std::string& id, const ScanOptions& options,
                                                              std::span<const DeviceOption> device_options) const {
  if (init_status_ != SANE_STATUS_GOOD) return std::unexpected(not_started(init_status_));
  auto device = open_with_options(id, options, device_options, nullptr);
  if (!device) return std::unexpected(device.error());
  return read_page(id, *device);
}

// The device stays open for the whole stack: the feeder counts its sheets from the open, and
// every page's frames go through the same waits as a single page's (OpenDevice above).
BatchEnd SaneSession::scan_batch(const std::string& id, const ScanOptions& options,
                                 std::span<const DeviceOption> device_options,
                                 const std::function<bool(PagePixels)>& on_page) const {
  if (init_status_ != SANE_STATUS_GOOD) return {0, not_started(init_status_)};
  // Only a source the device names as a feeder ever runs out; a flatbed would give the
  // same sheet again forever.
  bool feeder = false;
  auto device = open_with_options(id, options, device_options, &feeder);
  if (!device) return {0, device.error()};
  BatchEnd end;
  for (;;) {
    auto page = read_page(id, *device);
    if (!page) {
      // The feeder running out after a page is the batch's normal end.
      if (end.pages > 0 && device->ran_out_of_documents()) return end;
      end.error = std::move(page.error());
      return end;
    }
    ++end.pages;
    if (!on_page(std::move(*page)) || !feeder) return end;
  }
}

}  // namespace runtime::devices
