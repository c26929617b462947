/*
 * Parses tesseract's TSV output into words and checks language codes against the code rules and
 * the offered list. It also maps error kinds to user messages and joins words back into lines.
 * parse_tsv treats the first line as a header and keeps only level-5 rows with 12 fields, numeric
 * keys and box, non-empty trimmed text and a finite, non-negative confidence. It then stable-sorts
 * the kept words by page, block, paragraph, line and word. joined_text depends on that order to
 * decide where line breaks fall.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "media/ocr/ocr.hpp"
#include "media/ocr/utf8.hpp"

namespace ocr {
namespace {

// Only ASCII digits, after one optional '+', are accepted, so "-1" and "x" fail; from_chars
// rejects values above 4294967295 as out of range.
std::optional<std::uint32_t> parse_u32(std::string_view field) {
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty() || !std::all_of(field.begin(), field.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// A malformed confidence counts as -1, which the caller skips.
float parse_confidence(std::string_view field) {
  // After one optional '+' is removed: "+42" gives 42 and "high" fails. "-0" parses to negative
  // zero, which is not below zero. "nan" and "inf" parse, and the caller filters them out.
  if (field.starts_with('+')) field.remove_prefix(1);
  if (field.empty() || field.front() == '+') return -1.0f;
  float value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc{} || end != field.data() + field.size()) return -1.0f;
  return value;
}

// True when a + b cannot overflow: 10 + 4294967285 = 4294967295 fits, while 4294967295 + 1 does
// not.
bool fits_u32(std::uint32_t a, std::uint32_t b) { return a <= std::numeric_limits<std::uint32_t>::max() - b; }

// Empty parts are kept: "a++b" gives "a", "", "b", and "" gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

// One to 64 characters, a letter or digit at both ends, and only '+', '-' or '_' inside, so
// "../eng", "-eng" and "eng_" are refused.
bool valid_language_code(std::string_view code) {
  const auto alnum = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  };
  if (code.empty() || code.size() > 64 || !alnum(code.front()) || !alnum(code.back())) return false;
  return std::all_of(code.begin(), code.end(),
                     [&](char ch) { return alnum(ch) || ch == '+' || ch == '-' || ch == '_'; });
}

// Each part between '+' signs must equal a listed code exactly, including case, and may appear
// only once; the tests refuse "eng+", "eng++deu" and "eng+eng".
bool offered_language(std::string_view code) {
  std::vector<std::string_view> seen;
  for (const std::string_view part : split(code, '+')) {
    const bool known = std::ranges::any_of(kLanguages, [&](const Language& language) { return language.code == part; });
    if (!known || std::ranges::find(seen, part) != seen.end()) return false;
    seen.push_back(part);
  }
  return !seen.empty();
}

// The message depends only on the kind; the detail is never shown.
std::string_view ocr_error_message(const OcrError& error) {
  switch (error.kind) {
    case OcrErrorKind::ImageTooLarge: return "This image is too large for text recognition. Try a smaller scan.";
    case OcrErrorKind::UnsupportedLanguage:
      return "That recognition language is not available. Choose another language and try again.";
    case OcrErrorKind::EngineMissing:
      return "Text recognition is not installed. You can still keep and export the image.";
    case OcrErrorKind::EngineFailed:
      return "Text could not be recognized in this image. Check the language or try a clearer scan.";
    case OcrErrorKind::ImageEncoding:
      return "This image could not be prepared for text recognition. Try scanning it again.";
    case OcrErrorKind::Io: return "Text recognition could not access its working files. Try again in a moment.";
  }
  // Reached only for a value outside the listed kinds.
  return "Text recognition could not access its working files. Try again in a moment.";
}

std::expected<RecognizedText, OcrError> parse_tsv(std::string_view text, std::string_view code) {
  if (!valid_language_code(code)) return std::unexpected(OcrError{OcrErrorKind::UnsupportedLanguage, {}});
  // Applies to the decoded text, so exactly kMaxTsvBytes is accepted and one more byte is refused.
  if (text.size() > kMaxTsvBytes) {
    return std::unexpected(OcrError{OcrErrorKind::EngineFailed, "OCR output exceeded the safety limit"});
  }
  RecognizedText result;
  result.language = std::string(code);
  const auto lines = split(text, '\n');
  // Starts at 1: the first line is treated as the header whatever it holds.
  for (std::size_t n = 1; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // Handles CRLF line endings.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto fields = split(line, '\t');
    // Rows of any level other than 5, or with a field count other than 12, are skipped silently.
    if (fields.size() != 12 || fields[0] != "5") continue;
    // The length limit applies to the raw field before trimming.
    if (fields[11].size() > kMaxWordBytes) continue;
    const std::string_view word_text = trim_white_space(fields[11]);
    if (word_text.empty()) continue;
    std::array<std::uint32_t, 9> numbers{};
    bool numeric = true;
    // Fields 1 to 9 hold page, block, paragraph, line, word, left, top, width and height; the
    // first field that fails to parse stops the loop and skips the row.
    for (std::size_t i = 0; i < numbers.size() && numeric; ++i) {
      const auto value = parse_u32(fields[i + 1]);
      numeric = value.has_value();
      if (value) numbers[i] = *value;
    }
    if (!numeric) continue;
    const auto [page, block, paragraph, line_number, word, left, top, width, height] = numbers;
    // Boxes of zero size, or whose right or bottom edge would overflow 32 bits, are dropped.
    if (width == 0 || height == 0 || !fits_u32(left, width) || !fits_u32(top, height)) continue;
    const float confidence = parse_confidence(fields[10]);
    if (confidence < 0 || std::isinf(confidence) || std::isnan(confidence)) continue;
    // The limit is checked only for a row that would be kept, so malformed rows after kMaxWords
    // words still succeed.
    if (result.words.size() >= kMaxWords) {
      return std::unexpected(OcrError{OcrErrorKind::EngineFailed, "OCR returned too many words"});
    }
    // Confidence is turned from a percentage into a fraction and clamped: 96.5 gives 0.965, and
    // 150 gives 1.
    result.words.push_back(OcrWord{std::string(word_text), left, top, width, height,
                                   std::clamp(confidence / 100.0f, 0.0f, 1.0f), page, block, paragraph, line_number,
                                   word});
  }
  // A stable sort keeps rows with equal keys in their input order.
  std::stable_sort(result.words.begin(), result.words.end(), [](const OcrWord& a, const OcrWord& b) {
    return std::tie(a.page, a.block, a.paragraph, a.line, a.word) <
           std::tie(b.page, b.block, b.paragraph, b.line, b.word);
  });
  return result;
}

// Words sharing page, block, paragraph and line are joined with a space, and a newline starts each
// new line; the words are expected in parse_tsv's sorted order.
std::string joined_text(const RecognizedText& text) {
  std::string joined;
  for (std::size_t i = 0; i < text.words.size(); ++i) {
    const OcrWord& word = text.words[i];
    if (i > 0) {
      const OcrWord& before = text.words[i - 1];
      const bool same_line = std::tie(before.page, before.block, before.paragraph, before.line) ==
                             std::tie(word.page, word.block, word.paragraph, word.line);
      joined += same_line ? ' ' : '\n';
    }
    joined += word.text;
  }
  return joined;
}

}  // namespace ocr
