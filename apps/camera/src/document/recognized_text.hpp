#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/ocr/ocr.hpp"

// What text recognition hands back for a page, and the little UTF-8 handling its text needs.
namespace camera {

// The recogniser's own records: words with their boxes, and the joined text.
using OcrWord = ocr::OcrWord;
using RecognizedText = ocr::RecognizedText;
using ocr::joined_text;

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
