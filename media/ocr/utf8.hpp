#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The little UTF-8 handling that program output needs.
namespace ocr {

// Valid UTF-8 with every invalid sequence (the longest prefix of a valid one, or one byte)
// replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Without leading and trailing Unicode white space; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The first `count` code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace ocr
