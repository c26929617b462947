#include "runtime/text/utf8.hpp"

namespace utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The sequence at the start of `bytes`: its length when well-formed (positive), else the
// length of its maximal ill-formed subpart (negative). The second byte's range depends on the
// lead byte, which is how overlong forms, surrogates and values past U+10FFFF are refused
// (the table of well-formed byte sequences in the Unicode standard, chapter 3).
int scan(std::span<const std::uint8_t> bytes) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return 1;
  int length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
    const std::uint8_t byte = bytes[static_cast<std::size_t>(i)];
    const bool fits = i == 1 ? byte >= low && byte <= high : (byte & 0xC0) == 0x80;
    if (!fits) return -i;
  }
  return length;
}

}  // namespace

std::size_t sequence_length(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const int length = scan(bytes);
  return length > 0 ? static_cast<std::size_t>(length) : 0;
}

Decoded decode_first(std::string_view bytes) {
  const std::span<const std::uint8_t> span = as_bytes(bytes);
  const int length = scan(span);
  if (length < 0) return {.code_point = 0xFFFD, .length = static_cast<std::size_t>(-length), .well_formed = false};
  // The lead byte keeps the bits that its length leaves it; each continuation adds six.
  char32_t code_point = length == 1 ? span[0] : span[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) code_point = (code_point << 6) | (span[static_cast<std::size_t>(i)] & 0x3F);
  return {.code_point = code_point, .length = static_cast<std::size_t>(length), .well_formed = true};
}

bool is_valid(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = sequence_length(bytes.subspan(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool is_valid(std::string_view text) { return is_valid(as_bytes(text)); }

std::string decode_lossy(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Runs of ASCII are the common case; copy them whole.
    std::size_t ascii = at;
    while (ascii < bytes.size() && bytes[ascii] < 0x80) ++ascii;
    text.append(reinterpret_cast<const char*>(bytes.data() + at), ascii - at);
    at = ascii;
    if (at == bytes.size()) break;
    const int length = scan(bytes.subspan(at));
    if (length > 0) {
      text.append(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
    } else {
      text += kReplacement;
      at += static_cast<std::size_t>(-length);
    }
  }
  return text;
}

std::string decode_lossy(std::string_view bytes) { return decode_lossy(as_bytes(bytes)); }

}  // namespace utf8
