#include "apps/camera/src/codes/result_action.hpp"

#include <span>
#include <variant>

#include "runtime/text/utf8.hpp"

namespace camera {
namespace {

bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    const char c = s[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != lower_prefix[i]) return false;
  }
  return true;
}

// Well-formed UTF-8 without C0, DEL or C1 controls and without spaces: nothing a desktop
// handler could read as a second argument, a new line or a hidden character.
bool is_clean_target(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c <= 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode_first(s.substr(i));
    if (!decoded.well_formed) return false;
    const char32_t code = decoded.code_point;
    if (code >= 0x80 && code <= 0x9F) return false;                      // C1 controls
    if (code == 0x2028 || code == 0x2029 || code == 0xA0) return false;  // separators, no-break space
    i += decoded.length;
  }
  return true;
}

// A number a dialler can take: digits with the usual punctuation, nothing else.
bool is_phone_number(std::string_view s) {
  bool digit = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '+' && c != '-' && c != ' ' && c != '(' && c != ')' && c != '.' && c != '/') {
      return false;
    }
  }
  return digit;
}

std::optional<std::string> vetted(std::string_view raw, std::string_view scheme) {
  if (!starts_with_nocase(raw, scheme) || raw.size() == scheme.size() || !is_clean_target(raw)) return std::nullopt;
  return std::string(raw);
}

}  // namespace

std::optional<std::string> open_target(const ScanHit& hit, std::string_view action) {
  if (action == "Open link" && std::holds_alternative<payload::Website>(hit.kind)) {
    if (auto target = vetted(hit.raw, "https://")) return target;
    return vetted(hit.raw, "http://");
  }
  if (action == "Open map" && std::holds_alternative<payload::Location>(hit.kind)) return vetted(hit.raw, "geo:");
  if (action == "Compose" && std::holds_alternative<payload::Email>(hit.kind)) return vetted(hit.raw, "mailto:");
  // Product and book numbers are digits only (the kind says so); they go into a web address.
  if (action == "Search the web" && std::holds_alternative<payload::Product>(hit.kind)) {
    return vetted("https://duckduckgo.com/?q=" + hit.raw, "https://");
  }
  if (action == "Look up book" && std::holds_alternative<payload::Book>(hit.kind)) {
    return vetted("https://openlibrary.org/isbn/" + hit.raw, "https://");
  }
  if (action == "Call") {
    if (std::holds_alternative<payload::Phone>(hit.kind)) return vetted(hit.raw, "tel:");
    // A contact card is no URI; its number is what the user wants to call.
    if (const auto* contact = std::get_if<payload::Contact>(&hit.kind); contact && is_phone_number(contact->phone)) {
      std::string number;
      for (const char c : contact->phone) {
        if (c != ' ') number += c;
      }
      return "tel:" + number;
    }
  }
  return std::nullopt;
}

ResultActionPlan plan_result_action(const ScanHit& hit, std::size_t index) {
  const std::span<const std::string_view> actions = result_actions(hit.kind);
  ResultActionPlan plan;
  plan.label = index < actions.size() ? std::string(actions[index]) : std::string("Copy");
  plan.copy = hit.raw;
  if (plan.label == "Open link" || plan.label == "Open map" || plan.label == "Compose" || plan.label == "Call" ||
      plan.label == "Search the web" || plan.label == "Look up book") {
    plan.open = open_target(hit, plan.label);
    plan.status = plan.label + " \u00B7 copied to clipboard";
  } else if (plan.label == "Connect" || plan.label == "Copy password") {
    if (const auto* wifi = std::get_if<payload::Wifi>(&hit.kind)) {
      plan.copy = wifi->password;
      plan.status = "Wi-Fi password copied";
    } else {
      plan.status = "Copied to clipboard";
    }
  } else {
    plan.status = "Copied to clipboard";
  }
  return plan;
}

}  // namespace camera
