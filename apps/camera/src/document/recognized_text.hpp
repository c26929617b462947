#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What text recognition hands back for a page: plain records, filled by the OCR runner.
namespace camera {

struct OcrWord {
  std::string text;  // trimmed, never empty
  // Box in pixels of the image that was recognised.
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float confidence = 0;  // 0..1
  std::uint32_t page = 0;
  std::uint32_t block = 0;
  std::uint32_t paragraph = 0;
  std::uint32_t line = 0;
  std::uint32_t word = 0;
};

struct RecognizedText {
  std::vector<OcrWord> words;  // in reading order
  std::string language;        // the code recognition ran with, e.g. "eng"
};

// The words in order: one space between words of one line, one line feed where the
// (page, block, paragraph, line) changes.
std::string joined_text(const RecognizedText& text);

// Unicode White_Space, as trimming treats it.
bool is_unicode_space(char32_t c);

// True when UTF-8 text holds nothing but Unicode white space. A byte that is not valid
// UTF-8 counts as text.
bool is_blank(std::string_view utf8);

// Decodes one code point from the front of text and drops its bytes; an invalid or
// truncated sequence gives U+FFFD and drops one byte.
char32_t take_code_point(std::string_view& text);

bool is_valid_utf8(std::string_view text);

}  // namespace camera
