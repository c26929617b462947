#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/devices/devices.hpp"

// How our scan settings become values a device accepts. Devices differ in what they
// offer (a list of resolutions or a range, "Color" or "24bit Color", "ADF" or
// "Automatic Document Feeder"), so every choice is made from what the device's option
// descriptor allows. Values are SANE words: integers, or 16.16 fixed point.
namespace runtime::devices {

struct WordRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t quant = 0;  // 0: any value between min and max
};

// The allowed value nearest to `wanted`; of two equally near, the larger (for a
// resolution, the finer scan). `allowed` must not be empty.
std::int32_t nearest_in_list(std::span<const std::int32_t> allowed, std::int32_t wanted);
// The value nearest to `wanted` that the range holds: inside it and on its steps.
std::int32_t nearest_in_range(const WordRange& range, std::int32_t wanted);

// The device's word for a colour mode or paper source, matched without regard to case;
// nothing when it offers none that fits, so the device keeps its own setting. Black
// and white finds only a line-art mode: the caller falls back to grey at 1 bit.
// A feeder falls back to a duplex feeder and the other way round.
std::optional<std::string> mode_word(ColorMode mode, std::span<const std::string_view> offered);
std::optional<std::string> source_word(PaperSource source, std::span<const std::string_view> offered);
// Whether a device's source word names a document feeder (of either kind).
bool is_feeder_word(std::string_view word);

}  // namespace runtime::devices
