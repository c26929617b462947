// A scanned code's payload as text: the input is the code's bytes. The text is valid UTF-8,
// keeps every well-formed character of the bytes in order, puts at least one and at most one
// U+FFFD a byte in each gap between them, and comes back unchanged when decoded again. Short
// inputs also go through a real QR code and the decoder, whose payload must be that same text.

#include <qrencode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/codes/decode.hpp"
#include "fuzz/check.hpp"
#include "runtime/text/utf8.hpp"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or 0: decoded by arithmetic and range checks,
// a different way from the decoder's table of byte ranges.
std::size_t reference_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t smallest = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1Fu, smallest = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0Fu, smallest = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07u, smallest = 0x10000;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// The stretches between characters other than U+FFFD: how many U+FFFD the input held there
// already, and how many gaps of ill-formed bytes (of how many bytes in all) lay between them.
struct Stretch {
  std::size_t replacements = 0;
  std::size_t gaps = 0;
  std::size_t gap_bytes = 0;
};
struct Shape {
  std::vector<std::string_view> characters;  // every character other than U+FFFD, in order
  std::vector<Stretch> stretches{1};         // one more than characters
};

Shape shape_of(std::string_view s) {
  Shape shape;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t length = reference_length(s, i);
    if (length == 0) {
      ++shape.stretches.back().gaps;
      while (i < s.size() && reference_length(s, i) == 0) ++i, ++shape.stretches.back().gap_bytes;
      continue;
    }
    const std::string_view character = s.substr(i, length);
    if (character == kReplacement) {
      ++shape.stretches.back().replacements;
    } else {
      shape.characters.push_back(character);
      shape.stretches.emplace_back();
    }
    i += length;
  }
  return shape;
}

// Every well-formed character of the input comes through in order, and each gap of n
// ill-formed bytes becomes 1 to n replacements.
void check_text(std::string_view in, std::string_view text) {
  const Shape from = shape_of(in);
  const Shape to = shape_of(text);
  FUZZ_CHECK(from.characters == to.characters);
  for (std::size_t k = 0; k < from.stretches.size(); ++k) {
    const Stretch& a = from.stretches[k];
    const Stretch& b = to.stretches[k];
    FUZZ_CHECK(b.gaps == 0);
    FUZZ_CHECK(b.replacements >= a.replacements + a.gaps);
    FUZZ_CHECK(b.replacements <= a.replacements + a.gap_bytes);
  }
}

// The bytes as an 8-bit QR code, 3 pixels a module inside a quiet zone of 4 modules.
image::GreyImage qr_image(std::string_view bytes) {
  QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
                                   0, QR_ECLEVEL_L);
  if (code == nullptr) return {};
  constexpr std::uint32_t kModule = 3;
  const auto n = static_cast<std::uint32_t>(code->width);
  const std::uint32_t side = (n + 8) * kModule;
  image::GreyImage luma{std::vector<std::uint8_t>(std::size_t{side} * side, 255), side, side};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint32_t mx = x / kModule;
      const std::uint32_t my = y / kModule;
      if (mx < 4 || my < 4 || mx >= n + 4 || my >= n + 4) continue;
      if (code->data[(my - 4) * n + (mx - 4)] & 1) luma.pixels[std::size_t{y} * side + x] = 0;
    }
  }
  QRcode_free(code);
  return luma;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string text = utf8::decode_lossy(in);
  check_text(in, text);
  FUZZ_CHECK(utf8::is_valid(text));
  FUZZ_CHECK(utf8::is_valid(in) == (text == in));
  FUZZ_CHECK(utf8::decode_lossy(text) == text);

  if (size == 0 || size > 256) return 0;
  const image::GreyImage luma = qr_image(in);
  FUZZ_CHECK(!luma.pixels.empty());
  const std::vector<camera::DecodedCode> codes = camera::decode_luma(luma);
  FUZZ_CHECK(codes.size() == 1);
  FUZZ_CHECK(codes[0].text == text);
  return 0;
}
