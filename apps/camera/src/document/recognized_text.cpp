/*
 * Small UTF-8 helpers built on one decoding step: take_code_point consumes a code point from the
 * front of a view, and is_valid_utf8 and is_blank call it in a loop until the view is empty.
 */
#include "apps/camera/src/document/recognized_text.hpp"

#include "runtime/text/utf8.hpp"
#include "runtime/text/white_space.hpp"

namespace camera {

bool is_unicode_space(char32_t c) { return text::is_white_space(c); }

char32_t take_code_point(std::string_view& text) {
  const utf8::Decoded decoded = utf8::decode_first(text);
  // A bad sequence still drops one byte, so the callers' loops move past it.
  text.remove_prefix(decoded.well_formed ? decoded.length : 1);
  return decoded.code_point;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t before = text.size();
    // A real U+FFFD takes three bytes; a bad byte gives it for one.
    if (take_code_point(text) == 0xFFFD && before - text.size() == 1) return false;
  }
  return true;
}

bool is_blank(std::string_view utf8) {
  while (!utf8.empty()) {
    if (!is_unicode_space(take_code_point(utf8))) return false;
  }
  return true;
}

}  // namespace camera
