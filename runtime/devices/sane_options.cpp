#include "runtime/devices/sane_options.hpp"

#include <sane/saneopts.h>

#include <charconv>
#include <cmath>
#include <span>
#include <vector>

#include "runtime/devices/option_choice.hpp"
#include "runtime/devices/sane_session.hpp"

namespace runtime::devices {
namespace {

// Appended piece by piece: GCC 12 at -O3 warns (wrongly) about "\"" + std::string(...).
std::string quoted(std::string_view text, std::string_view after) {
  std::string sentence;
  sentence.reserve(text.size() + after.size() + 2);
  sentence += '"';
  sentence.append(text);
  sentence += '"';
  sentence.append(after);
  return sentence;
}

}  // namespace

DeviceOptions::DeviceOptions(SANE_Handle handle) : handle_(handle) { load(); }

// Option 0 holds the number of options. Indices are read anew whenever a change of one
// option made the device rebuild its list (SANE_INFO_RELOAD_OPTIONS).
void DeviceOptions::load() {
  index_by_name_.clear();
  SANE_Int count = 0;
  if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return;
  for (SANE_Int index = 1; index < count; ++index) {
    const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle_, index);
    if (descriptor != nullptr && descriptor->name != nullptr && descriptor->name[0] != '\0') {
      index_by_name_.emplace(descriptor->name, index);
    }
  }
}

std::optional<Option> DeviceOptions::settable(std::string_view name) const {
  const auto found = index_by_name_.find(name);
  if (found == index_by_name_.end()) return std::nullopt;
  const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle_, found->second);
  if (descriptor == nullptr || !SANE_OPTION_IS_ACTIVE(descriptor->cap) || !SANE_OPTION_IS_SETTABLE(descriptor->cap)) {
    return std::nullopt;
  }
  return Option{found->second, descriptor};
}

std::expected<SANE_Int, std::string> DeviceOptions::set_value(const Option& option, void* value,
                                                              std::string_view shown) {
  SANE_Int info = 0;
  const SANE_Status status = sane_control_option(handle_, option.index, SANE_ACTION_SET_VALUE, value, &info);
  if (status != SANE_STATUS_GOOD) {
    last_refusal_ = status;
    return std::unexpected("the scanner did not take " + std::string(option.descriptor->name) + " " +
                           std::string(shown) + ": " + status_text(status));
  }
  if (info & SANE_INFO_RELOAD_OPTIONS) load();
  return info;
}

std::expected<SANE_Word, std::string> DeviceOptions::set_word(const Option& option, SANE_Word value) {
  SANE_Word word = value;
  auto info = set_value(option, &word, std::to_string(value));
  if (!info) return std::unexpected(info.error());
  // The device rounded the value; ask what it keeps rather than trust a written-back word.
  if (*info & SANE_INFO_INEXACT) {
    sane_control_option(handle_, option.index, SANE_ACTION_GET_VALUE, &word, nullptr);
  }
  return word;
}

std::expected<void, std::string> DeviceOptions::set_string(const Option& option, std::string_view value) {
  // Backends may read the whole declared size of a string option, so hand them that much.
  const auto size = static_cast<std::size_t>(option.descriptor->size);
  if (value.size() + 1 > size) {
    return std::unexpected("the scanner's " + std::string(option.descriptor->name) + " cannot hold " +
                           quoted(value, ""));
  }
  std::vector<char> buffer(size, '\0');
  value.copy(buffer.data(), value.size());
  auto info = set_value(option, buffer.data(), value);
  if (!info) return std::unexpected(info.error());
  return {};
}

std::expected<void, std::string> DeviceOptions::press(const Option& option) {
  auto info = set_value(option, nullptr, "");
  if (!info) return std::unexpected(info.error());
  return {};
}

std::optional<std::string> DeviceOptions::get_string(std::string_view name) const {
  const auto found = index_by_name_.find(name);
  if (found == index_by_name_.end()) return std::nullopt;
  const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle_, found->second);
  if (descriptor == nullptr || descriptor->type != SANE_TYPE_STRING || descriptor->size <= 0 ||
      !SANE_OPTION_IS_ACTIVE(descriptor->cap)) {
    return std::nullopt;
  }
  std::vector<char> buffer(static_cast<std::size_t>(descriptor->size) + 1, '\0');
  if (sane_control_option(handle_, found->second, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD) {
    return std::nullopt;
  }
  return std::string(buffer.data());
}

namespace {

bool is_one_word(const Option& option) {
  const SANE_Value_Type type = option.descriptor->type;
  return (type == SANE_TYPE_INT || type == SANE_TYPE_FIXED || type == SANE_TYPE_BOOL) &&
         option.descriptor->size == static_cast<SANE_Int>(sizeof(SANE_Word));
}

// The allowed word nearest to `wanted` under the option's constraint.
SANE_Word nearest_allowed(const SANE_Option_Descriptor& descriptor, SANE_Word wanted) {
  switch (descriptor.constraint_type) {
    case SANE_CONSTRAINT_WORD_LIST: {
      const SANE_Word* list = descriptor.constraint.word_list;
      if (list == nullptr || list[0] <= 0) return wanted;
      return nearest_in_list(std::span(list + 1, static_cast<std::size_t>(list[0])), wanted);
    }
    case SANE_CONSTRAINT_RANGE: {
      const SANE_Range* range = descriptor.constraint.range;
      if (range == nullptr) return wanted;
      return nearest_in_range({range->min, range->max, range->quant}, wanted);
    }
    default:
      return wanted;
  }
}

// A number in the option's own kind of word: fixed point for SANE_TYPE_FIXED.
SANE_Word to_word(const Option& option, double value) {
  return option.descriptor->type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(std::lround(value));
}

double from_word(const Option& option, SANE_Word word) {
  return option.descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : word;
}

// Sets a numeric option to the allowed value nearest to `value`; answers what it took.
// Nothing when the device lacks the option.
std::expected<std::optional<double>, std::string> set_nearest(DeviceOptions& options, std::string_view name,
                                                              double value) {
  const auto option = options.settable(name);
  if (!option || !is_one_word(*option) || option->descriptor->type == SANE_TYPE_BOOL) return std::nullopt;
  auto taken = options.set_word(*option, nearest_allowed(*option->descriptor, to_word(*option, value)));
  if (!taken) return std::unexpected(taken.error());
  return from_word(*option, *taken);
}

std::vector<std::string_view> offered_words(const Option& option) {
  std::vector<std::string_view> words;
  if (option.descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST) return words;
  for (const SANE_String_Const* word = option.descriptor->constraint.string_list; word && *word; ++word) {
    words.emplace_back(*word);
  }
  return words;
}

// Sets a word-list option to what `choose` picks from the offered words. False when the
// device lacks the option or offers nothing that fits.
template <class Choose>
std::expected<bool, std::string> set_offered_word(DeviceOptions& options, std::string_view name, Choose choose) {
  const auto option = options.settable(name);
  if (!option || option->descriptor->type != SANE_TYPE_STRING) return false;
  const std::optional<std::string> word = choose(offered_words(*option));
  if (!word) return false;
  if (auto set = options.set_string(*option, *word); !set) return std::unexpected(set.error());
  return true;
}

std::expected<void, std::string> apply_color_mode(DeviceOptions& options, ColorMode mode) {
  const auto lineart = [](ColorMode m) { return m == ColorMode::BlackWhite; };
  auto set = set_offered_word(options, SANE_NAME_SCAN_MODE,
                              [&](std::span<const std::string_view> offered) { return mode_word(mode, offered); });
  if (!set) return std::unexpected(set.error());
  // Without a line-art mode, black and white is a grey scan at one bit a sample, where
  // the device offers that depth (the nearest it has otherwise).
  const bool grey_at_one_bit = lineart(mode) && !*set;
  if (grey_at_one_bit) {
    set = set_offered_word(options, SANE_NAME_SCAN_MODE, [](std::span<const std::string_view> offered) {
      return mode_word(ColorMode::Gray, offered);
    });
    if (!set) return std::unexpected(set.error());
  }
  // Our pages have 8 bits a sample: more is only slower to move.
  if (!lineart(mode) || grey_at_one_bit) {
    auto depth = set_nearest(options, SANE_NAME_BIT_DEPTH, grey_at_one_bit ? 1 : 8);
    if (!depth) return std::unexpected(depth.error());
  }
  return {};
}

std::expected<void, std::string> apply_resolution(DeviceOptions& options, std::uint16_t dpi) {
  auto taken = set_nearest(options, SANE_NAME_SCAN_RESOLUTION, dpi);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return {};
  // Some devices set each direction on its own.
  for (const std::string_view name : {SANE_NAME_SCAN_X_RESOLUTION, SANE_NAME_SCAN_Y_RESOLUTION}) {
    if (auto each = set_nearest(options, name, dpi); !each) return std::unexpected(each.error());
  }
  return {};
}

// The scan area: the smallest one that holds both an A4 and a US-letter sheet, from the
// top-left corner of what the device reaches, or as much of it as the device reaches.
// Pages become A4 pages, so a larger bed (legal, A3) scanned whole would only add
// margin, time and memory; a device's own default area is often a small part of it.
// Areas in units other than millimetres (pixels) are left as the device has them.
constexpr double kPageWidthMm = 215.9;   // US letter
constexpr double kPageHeightMm = 297.0;  // A4

std::expected<void, std::string> apply_axis(DeviceOptions& options, std::string_view top_left,
                                            std::string_view bottom_right, double length_mm) {
  const auto start = options.settable(top_left);
  if (!start || start->descriptor->unit != SANE_UNIT_MM || start->descriptor->constraint_type != SANE_CONSTRAINT_RANGE) {
    return {};
  }
  auto taken = set_nearest(options, top_left, from_word(*start, start->descriptor->constraint.range->min));
  if (!taken) return std::unexpected(taken.error());
  const auto end = options.settable(bottom_right);
  if (!*taken || !end || end->descriptor->unit != SANE_UNIT_MM) return {};
  auto end_taken = set_nearest(options, bottom_right, **taken + length_mm);
  if (!end_taken) return std::unexpected(end_taken.error());
  return {};
}

std::expected<void, std::string> apply_scan_area(DeviceOptions& options) {
  if (auto x = apply_axis(options, SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_BR_X, kPageWidthMm); !x) return x;
  return apply_axis(options, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_Y, kPageHeightMm);
}

std::expected<bool, std::string> parse_switch(std::string_view text) {
  for (const std::string_view yes : {"yes", "true", "1", "on"}) {
    if (text == yes) return true;
  }
  for (const std::string_view no : {"no", "false", "0", "off"}) {
    if (text == no) return false;
  }
  return std::unexpected(quoted(text, " is neither yes nor no"));
}

std::expected<double, std::string> parse_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(quoted(text, " is not a number"));
  }
  return value;
}

}  // namespace

std::expected<void, std::string> apply_scan_options(DeviceOptions& options, const ScanOptions& wanted) {
  // The source first: on some devices it changes which modes and resolutions exist,
  // and the mode in turn changes the resolutions and the depth.
  auto source = set_offered_word(options, SANE_NAME_SCAN_SOURCE, [&](std::span<const std::string_view> offered) {
    return source_word(wanted.paper_source, offered);
  });
  if (!source) return std::unexpected(source.error());
  if (auto mode = apply_color_mode(options, wanted.color_mode); !mode) return mode;
  if (auto resolution = apply_resolution(options, wanted.dpi); !resolution) return resolution;
  return apply_scan_area(options);
}

bool feeds_from_feeder(const DeviceOptions& options) {
  const auto source = options.get_string(SANE_NAME_SCAN_SOURCE);
  return source && is_feeder_word(*source);
}

std::expected<void, std::string> apply_device_option(DeviceOptions& options, const DeviceOption& wanted) {
  const auto option = options.settable(wanted.name);
  if (!option) return std::unexpected("the scanner has no option " + wanted.name + " that can be set now");
  switch (option->descriptor->type) {
    case SANE_TYPE_STRING:
      return options.set_string(*option, wanted.value);
    case SANE_TYPE_BUTTON:
      return options.press(*option);
    case SANE_TYPE_BOOL: {
      auto on = parse_switch(wanted.value);
      if (!on) return std::unexpected(wanted.name + ": " + on.error());
      if (auto set = options.set_word(*option, *on ? SANE_TRUE : SANE_FALSE); !set) return std::unexpected(set.error());
      return {};
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
      if (!is_one_word(*option)) return std::unexpected(wanted.name + " takes a list of values");
      auto number = parse_number(wanted.value);
      if (!number) return std::unexpected(wanted.name + ": " + number.error());
      if (auto set = options.set_word(*option, to_word(*option, *number)); !set) return std::unexpected(set.error());
      return {};
    }
    default:
      return std::unexpected(wanted.name + " is not an option that takes a value");
  }
}

}  // namespace runtime::devices
