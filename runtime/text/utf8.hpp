#pragma once

// UTF-8 for bytes that come from outside (decoded codes, program output, files): checking it,
// and turning anything into valid UTF-8 without losing a character that was already valid.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace utf8 {

// Length of the well-formed sequence at the start of `bytes` (1 to 4), or 0 when it is
// malformed or empty. Overlong forms, surrogates and values past U+10FFFF are malformed.
std::size_t sequence_length(std::span<const std::uint8_t> bytes);

// The character at the start of `bytes`, which is not empty: a well-formed sequence gives its
// code point and length; anything else gives U+FFFD with the length of its maximal ill-formed
// subpart (at least 1), as decode_lossy replaces it.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool well_formed = false;
};
Decoded decode_first(std::string_view bytes);

// Whether every byte belongs to a well-formed sequence.
bool is_valid(std::span<const std::uint8_t> bytes);
bool is_valid(std::string_view text);

// The bytes as valid UTF-8: well-formed sequences are kept as they are, and each maximal
// ill-formed subpart (the longest start of a sequence that could still have become valid, or
// else one byte) becomes one U+FFFD, as Unicode recommends and browsers do. Valid input comes
// back unchanged.
std::string decode_lossy(std::span<const std::uint8_t> bytes);
std::string decode_lossy(std::string_view bytes);

}  // namespace utf8
