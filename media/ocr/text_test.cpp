/*
 * Unit tests for parse_tsv, joined_text, the language-code checks, the error messages and the
 * UTF-8 helpers, using TSV text built by hand. Each row is assembled from its reading keys, box,
 * confidence and text, so each malformed row shows exactly which rule drops it.
 */
#include <gtest/gtest.h>

#include "media/ocr/ocr.hpp"
#include "media/ocr/utf8.hpp"

namespace {

using namespace ocr;

// Matches tesseract's column names, though parse_tsv skips the first line whatever it holds.
const std::string kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// keys holds page, block, paragraph, line and word; box holds left, top, width and height, all
// tab-separated.
std::string word_line(std::string_view keys, std::string_view box, std::string_view conf, std::string_view text) {
  return "5\t" + std::string(keys) + "\t" + std::string(box) + "\t" + std::string(conf) + "\t" + std::string(text) +
         "\n";
}

std::vector<std::string> texts(const RecognizedText& recognized) {
  std::vector<std::string> out;
  for (const auto& word : recognized.words) out.push_back(word.text);
  return out;
}

TEST(OcrTsv, KeepsValidWordsAndSkipsMalformedLines) {
  // Only "first", "plus", "spaced" and "last" survive. "wide" fails because 4294967295 + 1
  // overflows, and "tall" fails because 4294967200 + 96 is one past the maximum. The final row
  // ends in '\r' and has too few fields.
  const std::string tsv = kHeader +
                          "1\t1\t0\t0\t0\t0\t0\t0\t800\t600\t-1\t\n"   // page line
                          "4\t1\t1\t1\t1\t0\t10\t10\t300\t30\t-1\t\n"  // text line
                          + word_line("1\t1\t1\t1\t1", "10\t10\t80\t30", "96.5", "first") +
                          "5\t1\t1\t1\t1\t2\t100\t10\t80\t30\t90\n"  // 11 fields
                          + word_line("1\t1\t1\t1\t3", "10\t10\t80\t30", "-1", "noconf") +
                          word_line("1\t1\t1\t1\t4", "10\t10\t0\t30", "90", "nowidth") +
                          word_line("1\t1\t1\t1\t5", "10\t10\t80\t0", "90", "noheight") +
                          word_line("1\t1\t1\t1\t6", "10\t10\t80\t30", "90", "   ") +
                          word_line("1\t1\t1\t1\t7", "10\t10\t80\t30", "90", "") +
                          word_line("1\t1\t1\t1\t8", "4294967295\t10\t1\t30", "90", "wide") +
                          word_line("1\t1\t1\t1\t9", "10\t4294967200\t5\t96", "90", "tall") +
                          word_line("1\t1\t1\tx\t10", "10\t10\t80\t30", "90", "letters") +
                          word_line("1\t1\t1\t-1\t11", "10\t10\t80\t30", "90", "negative") +
                          word_line("1\t1\t1\t1\t12", "10\t10\t80\t30", "nan", "nan") +
                          word_line("1\t1\t1\t1\t13", "10\t10\t80\t30", "inf", "inf") +
                          word_line("1\t1\t1\t1\t14", "10\t10\t80\t30", "high", "badconf") +
                          word_line("1\t1\t1\t1\t15", "10\t10\t80\t30", "90", std::string(4097, 'a')) +
                          word_line("+1\t1\t1\t1\t16", "+10\t10\t4294967285\t30", "-0", "plus") +
                          word_line("1\t1\t1\t1\t17", "10\t10\t80\t30", "150", "\u00a0spaced\u3000 ") +
                          word_line("1\t1\t1\t1\t18", "10\t10\t80\t30", "+42", "last") + "5\t1\t1\t1\t1\t19\r";
  const auto parsed = parse_tsv(tsv, "eng");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->language, "eng");
  EXPECT_EQ(texts(*parsed), (std::vector<std::string>{"first", "plus", "spaced", "last"}));
  const OcrWord& first = parsed->words[0];
  // 96.5 percent becomes 0.965; the keys are all 1.
  EXPECT_EQ(first, (OcrWord{"first", 10, 10, 80, 30, 0.965f, 1, 1, 1, 1, 1}));
  EXPECT_EQ(parsed->words[1].confidence, 0.0f);    // -0 is not below zero
  EXPECT_EQ(parsed->words[1].width, 4294967285u);  // left + width just fits
  EXPECT_EQ(parsed->words[2].confidence, 1.0f);    // clamped
  EXPECT_FLOAT_EQ(parsed->words[3].confidence, 0.42f);
}

TEST(OcrTsv, LineEndingsHeaderAndOrder) {
  // CRLF endings; whatever the first line holds is the header; out-of-order words are sorted
  // by (page, block, paragraph, line, word) and equal keys keep their order.
  const std::string tsv = word_line("1\t1\t1\t1\t1", "0\t0\t1\t1", "90", "header-is-skipped") +
                          "5\t1\t1\t1\t2\t1\t0\t0\t1\t1\t90\tsecond-line\r\n" +
                          "5\t1\t1\t1\t1\t2\t0\t0\t1\t1\t90\tb\r\n" + "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t90\ta1\r\n" +
                          "5\t1\t1\t1\t1\t1\t0\t0\t1\t1\t90\ta2\r\n" + "5\t1\t0\t9\t9\t9\t0\t0\t1\t1\t90\tblock0";
  const auto parsed = parse_tsv(tsv, "deu");
  ASSERT_TRUE(parsed);
  // "block0" has block 0 and so sorts first; "a1" and "a2" share every key and keep their input
  // order.
  EXPECT_EQ(texts(*parsed), (std::vector<std::string>{"block0", "a1", "a2", "b", "second-line"}));
  EXPECT_EQ(joined_text(*parsed), "block0\na1 a2 b\nsecond-line");
}

TEST(OcrTsv, Bounds) {
  const auto failed = [](const auto& result) { return result ? std::string("ok") : result.error().detail; };
  const std::string word = word_line("1\t1\t1\t1\t1", "0\t0\t1\t1", "90", "w");
  std::string many = kHeader;
  many.reserve(kHeader.size() + (kMaxWords + 1) * word.size());
  for (std::size_t i = 0; i < kMaxWords; ++i) many += word;
  // The extra malformed row is skipped before the word limit is checked.
  const auto at_limit = parse_tsv(many + "5\tmalformed\n", "eng");  // a skipped line past the limit is fine
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->words.size(), kMaxWords);
  EXPECT_EQ(failed(parse_tsv(many + word, "eng")), "OCR returned too many words");

  // Exactly kMaxTsvBytes of text is accepted; adding one more space is refused.
  std::string huge = kHeader + std::string(kMaxTsvBytes - kHeader.size(), ' ');
  EXPECT_EQ(failed(parse_tsv(huge, "eng")), "ok");
  huge += ' ';
  EXPECT_EQ(failed(parse_tsv(huge, "eng")), "OCR output exceeded the safety limit");

  // The code is checked before anything is parsed.
  const auto refused = parse_tsv(kHeader, "en/g");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OcrErrorKind::UnsupportedLanguage);
  const auto empty = parse_tsv(kHeader, "eng");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->words.empty());
}

TEST(OcrText, JoinedText) {
  const auto word = [](std::string text, std::uint32_t page, std::uint32_t line) {
    return OcrWord{std::move(text), 0, 0, 1, 1, 1, page, 1, 1, line, 1};
  };
  // An empty word list gives an empty string.
  EXPECT_EQ(joined_text({}), "");
  EXPECT_EQ(joined_text({{word("one", 1, 1), word("two", 1, 1), word("three", 1, 2)}, "eng"}), "one two\nthree");
  // A new page starts a new line even where the line numbers agree.
  EXPECT_EQ(joined_text({{word("a", 1, 1), word("b", 2, 1)}, "eng"}), "a\nb");
}

TEST(OcrText, LanguageCodes) {
  // Every offered code must also pass the general code rules.
  for (const auto& language : kLanguages) EXPECT_TRUE(valid_language_code(language.code)) << language.code;
  for (const char* code : {"chi_sim", "eng+deu", "a", "osd", "script-Latin"}) EXPECT_TRUE(valid_language_code(code));
  for (const char* code : {"", "-eng", "eng ", "en/g", "../eng", "eng_", "+eng", "en g", "eng\n", "é"}) {
    EXPECT_FALSE(valid_language_code(code)) << code;
  }
  // 64 characters is the longest code accepted.
  EXPECT_TRUE(valid_language_code(std::string(64, 'a')));
  EXPECT_FALSE(valid_language_code(std::string(65, 'a')));

  // What users may choose: the listed codes, alone or joined, each once.
  for (const char* code : {"eng", "deu", "fra", "spa", "eng+deu", "spa+fra+deu+eng"}) {
    EXPECT_TRUE(offered_language(code)) << code;
    EXPECT_TRUE(valid_language_code(code)) << code;
  }
  // Codes the rules allow but the list lacks, such as "xyz", "ENG" and "osd", are refused here.
  for (const char* code : {"", "xyz", "ENG", "osd", "eng+", "+eng", "eng++deu", "eng+eng", "eng+osd", "../eng"}) {
    EXPECT_FALSE(offered_language(code)) << code;
  }
}

TEST(OcrText, ErrorMessages) {
  const std::pair<OcrErrorKind, std::string_view> cases[] = {
      {OcrErrorKind::ImageTooLarge, "This image is too large for text recognition. Try a smaller scan."},
      {OcrErrorKind::UnsupportedLanguage,
       "That recognition language is not available. Choose another language and try again."},
      {OcrErrorKind::EngineMissing, "Text recognition is not installed. You can still keep and export the image."},
      {OcrErrorKind::EngineFailed,
       "Text could not be recognized in this image. Check the language or try a clearer scan."},
      {OcrErrorKind::ImageEncoding, "This image could not be prepared for text recognition. Try scanning it again."},
      {OcrErrorKind::Io, "Text recognition could not access its working files. Try again in a moment."},
  };
  // The detail passed in never changes the message.
  for (const auto& [kind, message] : cases) EXPECT_EQ(ocr_error_message({kind, "detail"}), message);
}

TEST(OcrText, Utf8) {
  const auto decode = [](std::string_view bytes) {
    return decode_utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  };
  // Each invalid sequence becomes U+FFFD: a truncated prefix counts once, while surrogate and
  // overlong forms give one replacement per byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "Gr\xC3\xB6\xC3\x9F"
       "e"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xC3", "\uFFFD"},  // cut short at the end
      {"\xE2\x82"
       "x",
       "\uFFFDx"},                               // a prefix of a sequence counts once
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},    // surrogates are not UTF-8
      {"\xC0\xAF", "\uFFFD\uFFFD"},              // nor are overlong forms
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode(in), out);

  // Unicode white space such as no-break, em and ideographic spaces is trimmed along with ASCII
  // space, tab, CR and LF.
  EXPECT_EQ(trim_white_space(" \t\u00a0\u2003word inside\u3000\r\n"), "word inside");
  EXPECT_EQ(trim_white_space("\u2003"), "");
  // Counts code points, not bytes: two "é" are four bytes.
  EXPECT_EQ(first_code_points("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
}

}  // namespace
