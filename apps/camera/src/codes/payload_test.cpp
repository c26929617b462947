/*
 * Table-driven tests pin how classify_payload turns raw scanned text into a PayloadKind, with the
 * Wi-Fi and contact fields it parses, what each kind exposes as identifier, label, icon and
 * ordered actions, and the one-line summary detail_line builds from a ScanHit. Each test loops
 * over its cases and compares whole values. A changed field in any kind therefore fails with the
 * raw text or label streamed beside it.
 */
#include "apps/camera/src/codes/payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/camera/src/codes/decode.hpp"

namespace camera {
namespace {

using payload::Contact;
using payload::Wifi;

// PayloadKind equality compares the alternative and its parsed fields, so Wifi rows check S, T, P
// and H in that order and Contact rows check name, phone, email and organisation.
TEST(ClassifyPayload, Cases) {
  struct Case {
    std::string raw;
    PayloadKind expected;
  };
  // The rows show these rules. A missing or empty T gives "Open". H is true only for a
  // case-insensitive "true", so "yes" stays false. A vCard accepts CRLF or LF and joins N parts
  // with a space. The first non-empty TEL is kept, the last EMAIL wins and ORG is trimmed.
  const Case cases[] = {
      // Scheme prefixes ignore ASCII case but nothing is trimmed.
      {"HTTPS://EXAMPLE.COM/a", payload::Website{}},
      {"http://example.com", payload::Website{}},
      {" https://example.com", payload::PlainText{}},
      {"https:/example.com", payload::PlainText{}},
      {"MAILTO:jane@example.com", payload::Email{}},
      {"tel:+15550100", payload::Phone{}},
      {"geo:52.52,13.40", payload::Location{}},
      {"", payload::PlainText{}},
      {"hello world", payload::PlainText{}},

      {"WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;", Wifi{"Zuvo Lounge", "WPA2", "harbor-evening", false}},
      {"wifi:S:Cafe;H:TRUE;;", Wifi{"Cafe", "Open", "", true}},
      {"WIFI:S:Cafe;T:;P:pw;;", Wifi{"Cafe", "Open", "pw", false}},
      // Keys ignore case, values keep everything after the first ':', later pieces win.
      {"WIFI:s:first;t:wpa;h:yes;S:a:b;;", Wifi{"a:b", "wpa", "", false}},
      // Mixed-case prefix stays in the body, so the first piece's key is "WIFI".
      {"WiFi:S:Cafe;T:WEP;;", Wifi{"", "WEP", "", false}},
      // A backslash does not escape ';'.
      {"WIFI:S:My\\;Net;T:WPA;;", Wifi{"My\\", "WPA", "", false}},

      {"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nTEL;TYPE=CELL:+1 555 0100\r\n"
       "TEL:+1 555 0199\r\nEMAIL:old@example.com\r\nemail:new@example.com\r\n"
       "ORG: Zuvo \r\nEND:VCARD",
       Contact{"Doe Jane", "+1 555 0100", "new@example.com", "Zuvo"}},
      // FN beats N in either order; an empty first TEL does not block a later one.
      {"begin:vcard\nN:Doe;Jane\nFN:Jane Doe\nTEL:\nTEL:123\nEND:VCARD", Contact{"Jane Doe", "123", "", ""}},
      {"BEGIN:VCARD\nFN:Jane Doe\nN:Other;Name\nEND:VCARD", Contact{"Jane Doe", "", "", ""}},
      // One-line MECARD: only the name is found.
      {"MECARD:N:Doe,Jane;TEL:5550100;EMAIL:jane@example.com;;", Contact{"Doe,Jane", "", "", ""}},
      // The MECARD name prefixes are exact.
      {"mecard:N:Doe;;", Contact{}},
  };
  // The raw text is streamed so a failing row can be told apart from the others.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_payload(c.raw), c.expected) << c.raw;
  }
}

// The action order matters because plan_result_action picks an action by its index in this list.
// The actions are copied into a vector so the whole sequence compares at once.
TEST(PayloadKind, LabelsIconsAndActions) {
  struct Case {
    PayloadKind kind;
    std::string_view identifier;
    std::string_view label;
    std::string_view icon;
    std::vector<std::string_view> actions;
  };
  const Case cases[] = {
      {payload::Website{}, "website", "Website", "link", {"Open link", "Copy", "Share"}},
      {Wifi{}, "wifi", "Wi-Fi network", "wifi", {"Connect", "Copy password", "Save"}},
      {Contact{}, "contact", "Contact card", "person", {"Add contact", "Call", "Copy"}},
      {payload::Email{}, "email", "Email address", "copy", {"Compose", "Copy"}},
      {payload::Phone{}, "phone", "Phone number", "phone", {"Call", "Copy"}},
      {payload::Location{}, "location", "Location", "map", {"Open map", "Copy"}},
      {payload::PlainText{}, "plain_text", "Plain text", "search", {"Copy", "Search"}},
      {payload::Product{}, "product", "Product code", "scan", {"Copy", "Search the web"}},
      {payload::Book{}, "book", "Book (ISBN)", "document", {"Copy", "Look up book"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_identifier(c.kind), c.identifier);
    EXPECT_EQ(kind_label(c.kind), c.label);
    EXPECT_EQ(kind_icon(c.kind), c.icon);
    const auto actions = result_actions(c.kind);
    EXPECT_EQ(std::vector<std::string_view>(actions.begin(), actions.end()), c.actions) << c.label;
  }
}

// Wi-Fi shows the quoted SSID, a separator and the security. A contact shows its name and adds the
// phone only when there is one. Every other kind returns the raw text unchanged, with surrounding
// spaces kept.
TEST(DetailLine, PerKind) {
  // The kind is classified before the move, because moving raw into hit.raw leaves the parameter
  // with no usable text.
  const auto line = [](std::string raw) {
    ScanHit hit;
    hit.kind = classify_payload(raw);
    hit.raw = std::move(raw);
    return detail_line(hit);
  };
  EXPECT_EQ(line("WIFI:T:WPA2;S:Zuvo Lounge;P:harbor-evening;H:false;;"), "\"Zuvo Lounge\"  \xC2\xB7  WPA2");
  EXPECT_EQ(line("BEGIN:VCARD\nFN:Jane Doe\nTEL:123\nEND:VCARD"), "Jane Doe  \xC2\xB7  123");
  EXPECT_EQ(line("BEGIN:VCARD\nFN:Jane Doe\nEND:VCARD"), "Jane Doe");
  EXPECT_EQ(line("https://example.com"), "https://example.com");
  EXPECT_EQ(line("  plain  "), "  plain  ");
}

}  // namespace
}  // namespace camera
