#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The font of the invisible text layer: a composite font whose glyphs are all empty, so that
// any character can be placed, found and copied. Each character a file uses gets a two-byte
// code of its own, and the font's ToUnicode map gives the character back for every code.
namespace camera::pdf_font {

// Every glyph advances half an em; text is stretched to its box with horizontal scaling.
inline constexpr double kAdvance = 0.5;

// The codes of one file, given out in the order characters first appear (from 1; 0 is the
// empty glyph). A file that uses more distinct characters than two bytes can number shows
// the rest as U+FFFD.
class CharacterCodes {
 public:
  std::uint16_t code(char32_t character);
  // The characters by code, from code 1.
  const std::vector<char32_t>& characters() const { return characters_; }

 private:
  std::unordered_map<char32_t, std::uint16_t> codes_;
  std::vector<char32_t> characters_;
};

// The text as a PDF hex string of its codes, "<0001000200030002>"; invalid UTF-8 becomes
// U+FFFD. count receives the number of characters.
std::string hex_codes(std::string_view utf8, CharacterCodes& codes, std::size_t& count);

// A TrueType font of two empty glyphs, half an em wide, one em tall from the baseline up.
std::vector<std::uint8_t> glyphless_truetype();

// The CIDToGIDMap stream data: code 0 to glyph 0, every used code to the empty glyph 1.
std::vector<std::uint8_t> code_to_glyph_map(const CharacterCodes& codes);

// The ToUnicode CMap stream data.
std::string to_unicode_cmap(const CharacterCodes& codes);

}  // namespace camera::pdf_font
