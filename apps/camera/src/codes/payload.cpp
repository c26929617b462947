/*
 * Turns a decoded code's text into a PayloadKind and supplies the texts shown for each kind.
 * classify_payload chooses the kind by a case-insensitive scheme prefix and fills in Wi-Fi or
 * contact fields through parse_wifi and parse_contact. classify_code first routes all-digit text
 * of product formats to Product or Book. kKinds, indexed by the variant's alternative index,
 * serves kind_identifier, kind_label, kind_icon and result_actions. detail_line builds the line
 * under the card title from the kind's fields or the raw text.
 */
#include "apps/camera/src/codes/payload.hpp"

#include <algorithm>
#include <array>
#include <iomanip>
#include <ostream>

#include "apps/camera/src/codes/decode.hpp"

namespace camera {
namespace {

// Only ASCII letters change, so the bytes of UTF-8 sequences pass through untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only `s` is lowered; the caller must pass a prefix that is already lowercase.
bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (ascii_lower(s[i]) != lower_prefix[i]) {
      return false;
    }
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

// ASCII whitespace only, without depending on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Calls fn for every piece between separators, including empty ones.
template <typename Fn>
void split(std::string_view s, char sep, Fn&& fn) {
  // "a;;b" yields "a", "", "b". An empty string yields one empty piece, and a trailing separator
  // yields a final empty piece.
  for (;;) {
    const std::size_t at = s.find(sep);
    fn(s.substr(0, at));
    if (at == std::string_view::npos) {
      return;
    }
    s.remove_prefix(at + 1);
  }
}

payload::Wifi parse_wifi(std::string_view raw) {
  // Only the two plain spellings of the prefix are stripped; any other
  // capitalisation stays in the body and spoils the first piece's key.
  std::string_view body = raw;
  if (body.starts_with("WIFI:") || body.starts_with("wifi:")) {
    body.remove_prefix(5);
  }
  payload::Wifi wifi;
  // No backslash escapes: every ';' ends a piece.
  split(body, ';', [&](std::string_view piece) {
    // Only the first colon splits the piece, so a value may contain colons: "P:a:b" gives the
    // password "a:b".
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      return;
    }
    // Keys are upper-cased so "s:" and "S:" both match. A repeated key overwrites the earlier
    // value.
    std::string key(piece.substr(0, colon));
    for (char& c : key) {
      c = ascii_upper(c);
    }
    const std::string_view value = piece.substr(colon + 1);
    if (key == "S") {
      wifi.ssid = value;
    } else if (key == "T") {
      // An empty T value gives the same "Open" as the field's default.
      wifi.security = value.empty() ? std::string_view("Open") : value;
    } else if (key == "P") {
      wifi.password = value;
    } else if (key == "H") {
      // Any value other than "true", in any letter case, leaves hidden false.
      wifi.hidden = iequals(value, "true");
    }
  });
  return wifi;
}

payload::Contact parse_contact(std::string_view raw) {
  payload::Contact contact;
  split(raw, '\n', [&](std::string_view line) {
    // Stripping '\r' lets CRLF line endings parse like LF.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    line = trim(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return;
    }
    std::string_view property = line.substr(0, colon);
    property = property.substr(0, property.find(';'));  // drop parameters such as ";TYPE=CELL"
    const std::string_view value = trim(line.substr(colon + 1));
    // A later FN, EMAIL or ORG overwrites an earlier one, while only the first TEL is kept.
    if (iequals(property, "FN")) {
      contact.name = value;
    } else if (iequals(property, "TEL")) {
      if (contact.phone.empty()) {
        contact.phone = value;
      }
    } else if (iequals(property, "EMAIL")) {
      contact.email = value;
    } else if (iequals(property, "ORG")) {
      contact.organisation = value;
    } else if (iequals(property, "N")) {
      if (contact.name.empty()) {
        std::string name(value);
        for (char& c : name) {
          // The parts of a structured name become words: "Doe;Ana;;;" becomes "Doe Ana   " and
          // then "Doe Ana" after trimming.
          if (c == ';') {
            c = ' ';
          }
        }
        contact.name = trim(name);
      }
    }
  });
  if (contact.name.empty()) {
    // MECARD keeps everything on one line, so only its name is found this way.
    split(raw, ';', [&](std::string_view piece) {
      if (piece.starts_with("MECARD:N:")) {
        contact.name = piece.substr(9);
      } else if (piece.starts_with("N:")) {
        contact.name = piece.substr(2);
      }
    });
  }
  return contact;
}

}  // namespace

PayloadKind classify_payload(std::string_view raw) {
  if (starts_with_nocase(raw, "http://") || starts_with_nocase(raw, "https://")) {
    return payload::Website{};
  }
  if (starts_with_nocase(raw, "wifi:")) {
    // parse_wifi receives the whole payload, prefix included.
    return parse_wifi(raw);
  }
  if (starts_with_nocase(raw, "begin:vcard") || starts_with_nocase(raw, "mecard:")) {
    return parse_contact(raw);
  }
  if (starts_with_nocase(raw, "mailto:")) {
    return payload::Email{};
  }
  if (starts_with_nocase(raw, "tel:")) {
    return payload::Phone{};
  }
  if (starts_with_nocase(raw, "geo:")) {
    return payload::Location{};
  }
  return payload::PlainText{};
}

PayloadKind classify_code(CodeFormat format, std::string_view raw) {
  // Empty text does not count as digits.
  const bool digits = !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Product formats whose text is not all digits are classified by their text like any other code.
  if (!is_product_format(format) || !digits) return classify_payload(raw);
  // Bookland: the EAN-13 of a book is its ISBN-13. Where its hyphens go needs the ISBN
  // agency's table of ranges, so the number is shown plain.
  if (format == CodeFormat::Ean13 && raw.size() == 13 && (raw.starts_with("978") || raw.starts_with("979"))) {
    return payload::Book{};
  }
  return payload::Product{};
}

namespace {

struct KindInfo {
  std::string_view identifier;
  std::string_view label;
  std::string_view icon;
  std::span<const std::string_view> actions;
};

constexpr std::array<std::string_view, 3> kWebsiteActions{"Open link", "Copy", "Share"};
constexpr std::array<std::string_view, 3> kWifiActions{"Connect", "Copy password", "Save"};
constexpr std::array<std::string_view, 3> kContactActions{"Add contact", "Call", "Copy"};
constexpr std::array<std::string_view, 2> kEmailActions{"Compose", "Copy"};
constexpr std::array<std::string_view, 2> kPhoneActions{"Call", "Copy"};
constexpr std::array<std::string_view, 2> kLocationActions{"Open map", "Copy"};
constexpr std::array<std::string_view, 2> kPlainTextActions{"Copy", "Search"};
constexpr std::array<std::string_view, 2> kProductActions{"Copy", "Search the web"};
constexpr std::array<std::string_view, 2> kBookActions{"Copy", "Look up book"};

// Indexed by the PayloadKind alternative.
constexpr std::array<KindInfo, std::variant_size_v<PayloadKind>> kKinds{{
    {"website", "Website", "link", kWebsiteActions},
    {"wifi", "Wi-Fi network", "wifi", kWifiActions},
    {"contact", "Contact card", "person", kContactActions},
    {"email", "Email address", "copy", kEmailActions},
    {"phone", "Phone number", "phone", kPhoneActions},
    {"location", "Location", "map", kLocationActions},
    {"plain_text", "Plain text", "search", kPlainTextActions},
    {"product", "Product code", "scan", kProductActions},
    {"book", "Book (ISBN)", "document", kBookActions},
}};

// Two spaces, a middle dot (U+00B7), two spaces.
constexpr std::string_view kSeparator = "  \u00B7  ";

}  // namespace

std::string_view kind_identifier(const PayloadKind& kind) { return kKinds[kind.index()].identifier; }

std::string_view kind_label(const PayloadKind& kind) { return kKinds[kind.index()].label; }

std::string_view kind_icon(const PayloadKind& kind) { return kKinds[kind.index()].icon; }

std::span<const std::string_view> result_actions(const PayloadKind& kind) { return kKinds[kind.index()].actions; }

// Wi-Fi gives the quoted SSID, then the security, such as "Home" · WPA. A contact gives its name,
// with its phone appended when there is one. This can be empty when neither is set. Every other
// kind shows the raw text.
std::string detail_line(const PayloadKind& kind, std::string_view raw) {
  if (const auto* wifi = std::get_if<payload::Wifi>(&kind)) {
    std::string line = "\"" + wifi->ssid + "\"";
    line += kSeparator;
    line += wifi->security;
    return line;
  }
  if (const auto* contact = std::get_if<payload::Contact>(&kind)) {
    if (contact->phone.empty()) {
      return contact->name;
    }
    std::string line = contact->name;
    line += kSeparator;
    line += contact->phone;
    return line;
  }
  return std::string(raw);
}

std::string detail_line(const ScanHit& hit) { return detail_line(hit.kind, hit.raw); }

// std::quoted escapes quotes and backslashes inside the fields.
void payload::PrintTo(const Wifi& wifi, std::ostream* out) {
  *out << "Wifi{ssid=" << std::quoted(wifi.ssid) << ", security=" << std::quoted(wifi.security)
       << ", password=" << std::quoted(wifi.password) << ", hidden=" << (wifi.hidden ? "true" : "false") << "}";
}

}  // namespace camera
