#pragma once

#include <sane/sane.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/devices/devices.hpp"

// The options of one open device, looked up by name and set through their descriptors.
namespace runtime::devices {

struct Option {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* descriptor = nullptr;
};

class DeviceOptions {
 public:
  explicit DeviceOptions(SANE_Handle handle);

  // The option when the device has it, it is active and software may set it.
  std::optional<Option> settable(std::string_view name) const;

  // Sets a one-word option (integer, fixed point or switch) and answers the value the
  // device took, which differs from `value` when it rounded it.
  std::expected<SANE_Word, std::string> set_word(const Option& option, SANE_Word value);
  std::expected<void, std::string> set_string(const Option& option, std::string_view value);
  std::expected<void, std::string> press(const Option& option);
  // A string option's current value; nothing when the device lacks the option.
  std::optional<std::string> get_string(std::string_view name) const;
  // The status of the last value the device refused; GOOD while it refused none.
  SANE_Status last_refusal() const { return last_refusal_; }

 private:
  std::expected<SANE_Int, std::string> set_value(const Option& option, void* value, std::string_view shown);
  void load();

  SANE_Handle handle_;
  std::map<std::string, SANE_Int, std::less<>> index_by_name_;
  SANE_Status last_refusal_ = SANE_STATUS_GOOD;
};

// Maps our settings onto the device: paper source, colour mode (and bit depth), resolution,
// and the scan area. An option the device lacks is left alone; a value it cannot take
// becomes the nearest one it can.
std::expected<void, std::string> apply_scan_options(DeviceOptions& options, const ScanOptions& wanted);

// Whether the device now takes its pages from a document feeder, as its source option says.
bool feeds_from_feeder(const DeviceOptions& options);

// Sets a device option from its text form, as given by a caller that knows the device.
std::expected<void, std::string> apply_device_option(DeviceOptions& options, const DeviceOption& option);

}  // namespace runtime::devices
