/*
 * Trims Unicode white space from both ends of UTF-8 text and cuts text after a number of code
 * points, returning views into the input; lossy decoding goes straight to the runtime decoder. The
 * end of the text is trimmed by stepping back over continuation bytes to each code point's lead
 * byte.
 */
#include "media/ocr/utf8.hpp"

#include <algorithm>

#include "runtime/text/utf8.hpp"
#include "runtime/text/white_space.hpp"

namespace ocr {
namespace {

// A continuation byte has the bit pattern 10xxxxxx.
bool continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const utf8::Decoded decoded = utf8::decode_first(text.substr(at));
  length = decoded.length;
  return decoded.code_point;
}

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) { return utf8::decode_lossy(bytes); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!text::is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && continuation(static_cast<std::uint8_t>(text[start]))) --start;
    std::size_t length = 0;
    if (!text::is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    // For "é" (C3 A9), ++at passes C3 and the inner loop skips A9, so one code point ends at
    // offset 2. A count past the end returns the whole text.
    ++at;
    while (at < text.size() && continuation(static_cast<std::uint8_t>(text[at]))) ++at;
  }
  return text.substr(0, at);
}

}  // namespace ocr
