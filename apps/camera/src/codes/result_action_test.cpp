/*
 * Tests plan_result_action and open_target. For each kind they check which label an index picks,
 * the target handed to the opener, what is copied and the status text. Payloads with control
 * characters, spaces, malformed or overlong UTF-8, C1 controls or only a bare scheme are still
 * copied raw but get no open target. Product and book numbers build a search or catalogue address
 * only when they come from a linear product format.
 */
#include "apps/camera/src/codes/result_action.hpp"

#include <gtest/gtest.h>

namespace camera {
namespace {

// The kind is classified from the text before the move empties the parameter, so the kind always
// matches raw.
ScanHit hit_of(std::string raw) {
  ScanHit hit;
  hit.kind = classify_payload(raw);
  hit.raw = std::move(raw);
  return hit;
}

// An index past the kind's list, such as 9, falls back to "Copy". Open actions report the "copied
// to clipboard" status whether or not a target passed vetting, because the status never depends on
// plan.open.
TEST(PlanResultAction, PerKindAndAgainstHostilePayloads) {
  constexpr const char* kCopied = "Copied to clipboard";
  // "+1 (555) 0100" passes the phone check (digits plus + ( ) and spaces). Only the spaces are
  // dropped, so Call opens "tel:+1(555)0100".
  const std::string vcard = "BEGIN:VCARD\nFN:Jane Doe\nTEL;TYPE=CELL:+1 (555) 0100\nEND:VCARD";
  struct Case {
    std::string raw;
    std::size_t index;
    std::string label;
    std::optional<std::string> open;
    std::string copy;
    std::string status;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1", 0, "Open link", "https://example.com/a?b=1", "https://example.com/a?b=1",
       "Open link \xC2\xB7 copied to clipboard"},
      {"HTTP://EXAMPLE.COM", 0, "Open link", "HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM",
       "Open link \xC2\xB7 copied to clipboard"},
      {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/", 0, "Open link", "https://\xE4\xBE\x8B\xE3\x81\x88.jp/",
       "https://\xE4\xBE\x8B\xE3\x81\x88.jp/", "Open link \xC2\xB7 copied to clipboard"},
      {"https://example.com", 1, "Copy", std::nullopt, "https://example.com", kCopied},
      {"https://example.com", 2, "Share", std::nullopt, "https://example.com", kCopied},
      {"https://example.com", 9, "Copy", std::nullopt, "https://example.com", kCopied},
      // Hostile links are still copied, never opened.
      {"https://example.com/\x1B[2J", 0, "Open link", std::nullopt, "https://example.com/\x1B[2J",
       "Open link \xC2\xB7 copied to clipboard"},
      {"https://example.com/\n--help", 0, "Open link", std::nullopt, "https://example.com/\n--help",
       "Open link \xC2\xB7 copied to clipboard"},
      {"https://ex ample.com", 0, "Open link", std::nullopt, "https://ex ample.com",
       "Open link \xC2\xB7 copied to clipboard"},
      {"https://\xFF\xFE.example", 0, "Open link", std::nullopt, "https://\xFF\xFE.example",
       "Open link \xC2\xB7 copied to clipboard"},
      {"https://\xC0\xAF.example", 0, "Open link", std::nullopt, "https://\xC0\xAF.example",
       "Open link \xC2\xB7 copied to clipboard"},  // overlong '/'
      {"https://a\xC2\x85"
       "b",
       0, "Open link", std::nullopt,
       "https://a\xC2\x85"
       "b",
       "Open link \xC2\xB7 copied to clipboard"},  // C1 control
      {"https://", 0, "Open link", std::nullopt, "https://", "Open link \xC2\xB7 copied to clipboard"},
      // Other schemes are plain text, whose actions open nothing.
      {"file:///etc/passwd", 0, "Copy", std::nullopt, "file:///etc/passwd", kCopied},
      {"javascript:alert(1)", 1, "Search", std::nullopt, "javascript:alert(1)", kCopied},
      {"geo:52.52,13.40", 0, "Open map", "geo:52.52,13.40", "geo:52.52,13.40", "Open map \xC2\xB7 copied to clipboard"},
      {"geo:52.52,13.40", 1, "Copy", std::nullopt, "geo:52.52,13.40", kCopied},
      {"mailto:jane@example.com", 0, "Compose", "mailto:jane@example.com", "mailto:jane@example.com",
       "Compose \xC2\xB7 copied to clipboard"},
      {"tel:+15550100", 0, "Call", "tel:+15550100", "tel:+15550100", "Call \xC2\xB7 copied to clipboard"},
      {"tel:+1555\r0100", 0, "Call", std::nullopt, "tel:+1555\r0100", "Call \xC2\xB7 copied to clipboard"},
      {"WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;", 0, "Connect", std::nullopt, "harbor-evening",
       "Wi-Fi password copied"},
      {"WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;", 1, "Copy password", std::nullopt, "harbor-evening",
       "Wi-Fi password copied"},
      {"WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;", 2, "Save", std::nullopt,
       "WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;", kCopied},
      {"WIFI:S:Open Cafe;;", 1, "Copy password", std::nullopt, "", "Wi-Fi password copied"},
      // A contact is dialled by its number; a "number" that is anything else is not.
      {vcard, 1, "Call", "tel:+1(555)0100", vcard, "Call \xC2\xB7 copied to clipboard"},
      {vcard, 0, "Add contact", std::nullopt, vcard, kCopied},
      {"BEGIN:VCARD\nFN:X\nTEL:file:///etc/passwd\nEND:VCARD", 1, "Call", std::nullopt,
       "BEGIN:VCARD\nFN:X\nTEL:file:///etc/passwd\nEND:VCARD", "Call \xC2\xB7 copied to clipboard"},
      {"plain words", 1, "Search", std::nullopt, "plain words", kCopied},
  };
  // SCOPED_TRACE and the streamed raw text both name the failing row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const ResultActionPlan plan = plan_result_action(hit_of(c.raw), c.index);
    EXPECT_EQ(plan.label, c.label) << c.raw;
    EXPECT_EQ(plan.open, c.open) << c.raw;
    EXPECT_EQ(plan.copy, c.copy) << c.raw;
    EXPECT_EQ(plan.status, c.status) << c.raw;
  }
}

// Product and book numbers open a web search or a catalogue page for the number; the same
// digits from a two-dimensional code are plain text and open nothing.
TEST(PlanResultAction, ProductsAndBooks) {
  // Each row sets the code format as well, because classify_code uses it to tell product and book
  // numbers from plain text.
  struct Case {
    CodeFormat format;
    std::string raw;
    std::size_t index;
    std::string label;
    std::optional<std::string> open;
  };
  // The rows show 13-digit EAN numbers starting 978 classed as books, while the 8-digit EAN
  // starting 978 stays a product. The same digits from QR or Code 128 become plain text, whose
  // "Search" opens nothing.
  const Case cases[] = {
      {CodeFormat::Ean13, "5449000000996", 0, "Copy", std::nullopt},
      {CodeFormat::Ean13, "5449000000996", 1, "Search the web", "https://duckduckgo.com/?q=5449000000996"},
      {CodeFormat::UpcA, "036000291452", 1, "Search the web", "https://duckduckgo.com/?q=036000291452"},
      {CodeFormat::Ean13, "9780306406157", 1, "Look up book", "https://openlibrary.org/isbn/9780306406157"},
      {CodeFormat::Ean8, "97803061", 1, "Search the web", "https://duckduckgo.com/?q=97803061"},
      {CodeFormat::QrCode, "9780306406157", 1, "Search", std::nullopt},
      {CodeFormat::Code128, "9780306406157", 1, "Search", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw + " " + std::string(format_label(c.format)));
    // Unlike hit_of, this builds the hit from classify_code with the given format. The corners are
    // left empty.
    ScanHit hit{c.raw, c.format, classify_code(c.format, c.raw), {}};
    const ResultActionPlan plan = plan_result_action(hit, c.index);
    EXPECT_EQ(plan.label, c.label);
    EXPECT_EQ(plan.open, c.open);
    // Every one of these actions copies the raw number.
    EXPECT_EQ(plan.copy, c.raw);
  }
  // A 13-digit number starting 979 is also classed as a book.
  EXPECT_EQ(kind_label(classify_code(CodeFormat::Ean13, "9790306406156")), "Book (ISBN)");
  EXPECT_EQ(kind_label(classify_code(CodeFormat::UpcE, "01234565")), "Product code");
  // A product format whose text is not a number is classified as text.
  EXPECT_EQ(kind_label(classify_code(CodeFormat::Ean13, "https://x.example")), "Website");
}

// The kind stays Website while raw is swapped for other text. open_target still re-checks the
// scheme on raw itself, so file:, javascript:, smb: and text beginning "-x" are refused.
TEST(OpenTarget, OnlyTheKindsOwnSchemeEvenForAForgedKind) {
  ScanHit forged = hit_of("https://example.com");
  for (const char* raw : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "-x https://a"}) {
    forged.raw = raw;
    EXPECT_EQ(open_target(forged, "Open link"), std::nullopt) << raw;
  }
  // A tel: hit asked to "Open link" gets nothing, because each action is only honoured for its own
  // kind.
  EXPECT_EQ(open_target(hit_of("tel:+15550100"), "Open link"), std::nullopt) << "the action must fit the kind";
}

}  // namespace
}  // namespace camera
