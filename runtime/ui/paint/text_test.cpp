/*
 * Exercises TextRenderer against real fonts. Widths grow with text, size and weight, and every
 * text lays out as one line. Eliding cuts only between whole characters and repairs broken UTF-8.
 * Drawing lands inside the measured box at each alignment. The drawing cases paint onto a test
 * Canvas and read back the bounds of the ink left on it. Each case builds its own renderer, so no
 * layout state carries from one case to the next.
 */
#include "runtime/ui/paint/text.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/ui/paint/test_support/canvas.hpp"

namespace {

using ui::TextStyle;
using ui::testing::Canvas;

// The three bytes elide_to_width appends after a cut; the checks below strip exactly this many
// bytes to recover the kept start.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The size guard keeps substr from being called with a start past the end on strings shorter than
// three bytes.
bool ends_with_ellipsis(std::string_view s) { return s.size() >= 3 && s.substr(s.size() - 3) == kEllipsis; }

TEST(TextRenderer, MeasureGrowsWithTextAndSize) {
  ui::TextRenderer text;
  const TextStyle small{12};
  const TextStyle large{20};
  const auto a = text.measure("Scan", small);
  const auto ab = text.measure("Scan documents", small);
  EXPECT_GT(a.width, 0);
  EXPECT_GT(a.height, 0);
  EXPECT_GT(ab.width, a.width);
  // Height is the line's font height, not its ink, so a longer text in the same style must report
  // exactly the same height.
  EXPECT_DOUBLE_EQ(ab.height, a.height);
  EXPECT_GT(text.measure("Scan", large).width, a.width);
  EXPECT_GT(text.measure("Scan", large).height, a.height);
  EXPECT_GT(text.measure("Scan", {12, ui::FontWeight::Bold}).width, a.width);
  // An empty text lays out to nothing, so its width is exactly zero rather than merely small.
  EXPECT_EQ(text.measure("", small).width, 0);
}

// Measures one text, then 600 others, then the first again: its width must not change, and later
// texts must not be served an earlier text's result.
TEST(TextRenderer, MeasuresStayRightWhenTheLayoutCacheTurnsOver) {
  ui::TextRenderer text;
  const TextStyle style{13};
  const auto first = text.measure("Recent scans", style);
  for (int i = 0; i < 600; ++i) text.measure("row " + std::to_string(i), style);
  EXPECT_DOUBLE_EQ(text.measure("Recent scans", style).width, first.width);
  // Pairs differ in length by two digits, so a stale result for either would likely make them
  // equal.
  EXPECT_LT(text.measure("row 1", style).width, text.measure("row 599", style).width);
}

// The newline must show as a space rather than start a second line, which would roughly double the
// height.
TEST(TextRenderer, EveryTextIsOneLine) {
  ui::TextRenderer text;
  const TextStyle style{13};
  const auto one = text.measure("WIFI:S:home;T:WPA;;", style);
  const auto broken = text.measure("WIFI:S:home;\nT:WPA;;", style);
  EXPECT_DOUBLE_EQ(broken.height, one.height);
}

TEST(TextRenderer, ElideKeepsFittingTextAndCutsLongTextBetweenCharacters) {
  ui::TextRenderer text;
  const TextStyle style{14};
  const std::string_view samples[] = {
      "https://example.org/a/really/long/path?with=query",
      "Grüße aus Köln, Straße",
      "e\xCC\x81"
      "e\xCC\x81"
      "e\xCC\x81"
      "e\xCC\x81"
      "e\xCC\x81"
      "e\xCC\x81",  // e + combining acute
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // thumbs up,
                                                                                                           // skin tone
      "日本語のテキストを省略する",
      "word      spaces",
  };
  for (std::string_view sample : samples) {
    const double full = text.measure(sample, style).width;
    // One pixel of slack over the measured width must return the sample byte for byte, without
    // even the ellipsis.
    EXPECT_EQ(text.elide_to_width(sample, style, full + 1), sample);
    // Sweeps every width below the full one in 2-pixel steps, from zero where nothing fits up to
    // just short of fitting whole.
    for (double max = 0; max < full; max += 2) {
      const std::string out = text.elide_to_width(sample, style, max);
      SCOPED_TRACE(std::string(sample) + " at " + std::to_string(max) + " -> " + out);
      ASSERT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr));
      // Whatever comes back, ellipsis included, must itself measure within the limit.
      EXPECT_LE(text.measure(out, style).width, max);
      if (out.empty()) continue;
      ASSERT_TRUE(ends_with_ellipsis(out));
      const std::string_view kept = std::string_view(out).substr(0, out.size() - 3);
      EXPECT_EQ(sample.substr(0, kept.size()), kept);
      // A cut landing after a space keeps no trailing space before the ellipsis, as in the "word
      // spaces" sample.
      EXPECT_TRUE(kept.empty() || kept.back() != ' ');
      // Never strands a combining mark or a skin-tone modifier from its base.
      if (kept.size() < sample.size()) {
        // The bytes right after the kept start must not begin with a mark that belongs to the
        // character before it.
        const std::string_view next = sample.substr(kept.size());
        EXPECT_FALSE(next.starts_with("\xCC\x81"));
        EXPECT_FALSE(next.starts_with("\xF0\x9F\x8F\xBD"));
      }
    }
  }
}

// Bad input comes back repaired at a width of 1000, where nothing is cut; a width too small even
// for the ellipsis, or a negative one, yields an empty string.
TEST(TextRenderer, ElideRepairsBrokenInputAndGivesUpWhenNothingFits) {
  ui::TextRenderer text;
  const TextStyle style{14};
  struct Case {
    std::string_view in;
    std::string_view out;  // at a generous width
  };
  const Case cases[] = {
      {"ab\xFF"
       "cd",
       "ab\xEF\xBF\xBD"
       "cd"},                            // stray byte
      {"ab\xE2\x80", "ab\xEF\xBF\xBD"},  // truncated sequence
      {"\xC0\xAF/", "\xEF\xBF\xBD/"},    // overlong slash: one replacement
      {"line\none\ttab", "line one tab"},
      {std::string_view("nul\0byte", 8), "nul byte"},
  };
  // The overlong case expects a single replacement for its two bad bytes, and the NUL case needs
  // an explicit length so the string_view keeps its embedded zero.
  for (const Case& c : cases) EXPECT_EQ(text.elide_to_width(c.in, style, 1000), c.out);
  EXPECT_EQ(text.elide_to_width("Anything", style, 1), "");
  EXPECT_EQ(text.elide_to_width("Anything", style, -5), "");
}

// Draws "Hello" with its anchor at x = 100, y = 10 under each alignment. The ink must fall within
// the measured box, give or take one pixel, and start near the box's left edge.
TEST(TextRenderer, DrawsInsideTheMeasuredBoxAtEachAlignment) {
  ui::TextRenderer text;
  const TextStyle base{16, ui::FontWeight::Regular, {1, 1, 1, 1}};
  const auto size = text.measure("Hello", base);
  const struct {
    ui::TextAlign align;
    double left;  // where the line's box starts for an anchor at x = 100
  } cases[] = {{ui::TextAlign::Start, 100},
               {ui::TextAlign::Center, 100 - size.width / 2},
               {ui::TextAlign::End, 100 - size.width}};
  for (const auto& c : cases) {
    Canvas canvas(200, 60);
    TextStyle style = base;
    style.align = c.align;
    text.draw_text(canvas.painter(), "Hello", {100, 10}, style);
    // Drawing must leave no current point on the cairo context, so a later path does not start
    // joined to the text.
    EXPECT_FALSE(cairo_has_current_point(canvas.cr()));
    const auto ink = canvas.ink();
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.x0, c.left - 1);
    EXPECT_LE(ink.x1, c.left + size.width + 1);
    // Guards against the text being shifted right inside its box: the first glyph's ink starts
    // within 4 pixels of the box's left edge.
    EXPECT_LT(ink.x0, c.left + 4);
    EXPECT_GE(ink.y0, 10);
    EXPECT_LE(ink.y1, 10 + size.height + 1);
  }
}

// The box spans y = 20 to 80, so its centre is 20 + 60 / 2 = 50; the ink's centre may sit up to 4
// pixels away.
TEST(TextRenderer, DrawTextInCentresVertically) {
  ui::TextRenderer text;
  Canvas canvas(120, 100);
  text.draw_text_in(canvas.painter(), "HHHH", {0, 20, 120, 60}, {20});
  const auto ink = canvas.ink();
  ASSERT_FALSE(ink.empty());
  // Capitals sit a little above the line box's centre, since the box includes the descent.
  const double centre = (ink.y0 + ink.y1) / 2.0;
  EXPECT_NEAR(centre, 50, 4);
}

}  // namespace
