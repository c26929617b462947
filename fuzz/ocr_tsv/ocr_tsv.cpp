// Tesseract's word table as the OCR runner reads it from the program's output: the bytes are
// made valid UTF-8 first, then parsed. Every word kept is non-empty and trimmed, has a box
// that fits 32 bits and a confidence within 0..1, and the words come in reading order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>

#include "fuzz/check.hpp"
#include "media/ocr/ocr.hpp"
#include "media/ocr/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = ocr::decode_utf8_lossy(std::span<const std::uint8_t>(data, size));
  // Valid UTF-8 stays as it is.
  const auto* text_bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  FUZZ_CHECK(ocr::decode_utf8_lossy(std::span<const std::uint8_t>(text_bytes, text.size())) == text);

  const auto parsed = ocr::parse_tsv(text, "eng");
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->language == "eng");
  for (std::size_t i = 0; i < parsed->words.size(); ++i) {
    const ocr::OcrWord& word = parsed->words[i];
    FUZZ_CHECK(!word.text.empty());
    FUZZ_CHECK(ocr::trim_white_space(word.text) == word.text);
    FUZZ_CHECK(word.width > 0 && word.height > 0);
    FUZZ_CHECK(std::uint64_t{word.left} + word.width <= UINT32_MAX);
    FUZZ_CHECK(std::uint64_t{word.top} + word.height <= UINT32_MAX);
    FUZZ_CHECK(word.confidence >= 0.0f && word.confidence <= 1.0f);
    if (i > 0) {
      const ocr::OcrWord& before = parsed->words[i - 1];
      FUZZ_CHECK(std::tie(before.page, before.block, before.paragraph, before.line, before.word) <=
                 std::tie(word.page, word.block, word.paragraph, word.line, word.word));
    }
  }
  const std::string joined = ocr::joined_text(*parsed);
  FUZZ_CHECK(parsed->words.empty() == joined.empty());
  return 0;
}
