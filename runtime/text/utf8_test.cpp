/*
 * Checks the UTF-8 helpers against tables of cases: decode_lossy on whole strings, decode_first on
 * the first character, and sequence_length on single sequences. Each table row is named through
 * SCOPED_TRACE, so a failed expectation reports which case it came from.
 */
#include "runtime/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace utf8 {
namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

// Builds the expected output for `count` maximal ill-formed subparts in a row; fffd(3) is nine
// bytes, three copies of EF BF BD.
std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFFFD;
  return out;
}

TEST(Utf8DecodeLossy, KeepsEveryValidCharacterAndReplacesEachIllFormedSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Each row pairs an input with the exact bytes decode_lossy must return; rows where `want`
  // equals `in` are the valid inputs that must come back unchanged.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii with NUL and controls", std::string("a\0b\x1F\x7F", 5), std::string("a\0b\x1F\x7F", 5)},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"limits of the ranges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      // A surrogate: the lead byte cannot start a valid sequence with A0, so every byte is
      // one replacement, and the text after it stays.
      {"surrogate",
       "abc\xED\xA0\x80"
       "def",
       "abc" + fffd(3) + "def"},
      {"past U+10FFFF",
       "abc\xF4\x90\x80\x80"
       "def",
       "abc" + fffd(4) + "def"},
      {"overlong two bytes", "\xC0\x80x", fffd(2) + "x"},
      {"overlong three bytes", "\xE0\x80\xAF", fffd(3)},
      {"stray byte among valid text", "h\xC3\xA9llo \xFF", "h\xC3\xA9llo " + fffd(1)},
      {"lone continuation", "\x80\xBF", fffd(2)},
      // A sequence cut short is one replacement for its whole start.
      {"truncated at the end", "ok\xE2\x82", "ok" + fffd(1)},
      {"truncated before ascii",
       "\xF0\x9F\x98"
       "A",
       fffd(1) + "A"},
      {"truncated before a new lead", "\xE2\x82\xC3\xA9", fffd(1) + "\xC3\xA9"},
      {"bytes that are never UTF-8", "\xF5\xF8\xFE\xFF", fffd(4)},
      {"vcard keeps every line", "BEGIN:VCARD\nFN:J\xED\xA0\x80\nTEL:1\nEND:VCARD",
       "BEGIN:VCARD\nFN:J" + fffd(3) + "\nTEL:1\nEND:VCARD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = decode_lossy(c.in);
    EXPECT_EQ(out, c.want);
    // Whatever the input, the output must itself pass the checker.
    EXPECT_TRUE(is_valid(out));
    // Valid input comes back unchanged and any replacement changes the bytes, so the checker must
    // agree with the round trip row by row.
    EXPECT_EQ(is_valid(c.in), out == c.in);
  }
}

TEST(Utf8DecodeFirst, GivesTheCodePointOrAReplacementForTheIllFormedSubpart) {
  struct Case {
    const char* name;
    std::string_view in;
    char32_t code_point;
    std::size_t length;
    bool well_formed;
  };
  // Lengths here are those of the first subpart only: a surrogate stops at the second byte (A0 is
  // past the 9F allowed after ED), so its length is 1, whereas decode_lossy goes on to replace the
  // two continuations that follow it on their own.
  const Case cases[] = {
      {"ascii", "Ax", U'A', 1, true},
      {"NUL", std::string_view("\0x", 2), 0, 1, true},
      {"two bytes", "\xC3\xA9x", 0xE9, 2, true},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"a real U+FFFD", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"truncated", "\xF0\x9F\x98", 0xFFFD, 3, false},
      {"cut by a new lead", "\xE2\x82\xC3\xA9", 0xFFFD, 2, false},
      {"overlong", "\xC0\xAF", 0xFFFD, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"lone continuation", "\x80", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is never empty, as decode_first requires.
    const Decoded decoded = decode_first(c.in);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.length, c.length);
    EXPECT_EQ(decoded.well_formed, c.well_formed);
  }
}

TEST(Utf8SequenceLength, WellFormedOrZero) {
  const auto length = [](std::string_view s) {
    return sequence_length({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(length(""), 0u);
  EXPECT_EQ(length("A"), 1u);
  EXPECT_EQ(length("\xC3\xA9x"), 2u);
  EXPECT_EQ(length("\xE2\x82\xAC"), 3u);
  EXPECT_EQ(length("\xF0\x9F\x98\x80"), 4u);
  // A sequence cut short gives 0 here rather than the length of its start, since only well-formed
  // sequences count.
  EXPECT_EQ(length("\xF0\x9F\x98"), 0u);
  EXPECT_EQ(length("\xED\xA0\x80"), 0u);
  // C1 is below C2, the lowest lead byte for two bytes, so scan refuses it at once.
  EXPECT_EQ(length("\xC1\xBF"), 0u);
}

}  // namespace
}  // namespace utf8
