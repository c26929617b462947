#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/devices/devices.hpp"

// SANE itself, from the one thread that is allowed to call it: SANE and most of its
// backends keep global state without locks.
namespace runtime::devices {

// A SANE status in words, for an error's detail.
std::string status_text(SANE_Status status);
// What a caller decides on for a SANE status that ended a scan.
ScanError::Kind scan_error_kind(SANE_Status status);

// sane_init on construction, sane_exit on destruction. SANE reads its configuration
// here, once: make one per process.
class SaneSession {
 public:
  SaneSession();
  ~SaneSession();
  SaneSession(const SaneSession&) = delete;
  SaneSession& operator=(const SaneSession&) = delete;

  std::expected<std::vector<ScannerInfo>, std::string> scanners() const;
  std::expected<PagePixels, ScanError> scan_pixels(const std::string& id, const ScanOptions& options,
                                                   std::span<const DeviceOption> device_options) const;
  // The pages of one press (devices.hpp, scan_batch), each handed to `on_page` on this thread.
  BatchEnd scan_batch(const std::string& id, const ScanOptions& options, std::span<const DeviceOption> device_options,
                      const std::function<bool(PagePixels)>& on_page) const;

 private:
  SANE_Status init_status_;
};

}  // namespace runtime::devices
