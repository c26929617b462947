// Payload classification and the result-card actions for a scanned code's text (the first byte
// picks the symbology). Classifying is deterministic and total; every button has a plan; a target for the desktop
// opener only ever has the scheme its action allows and no control characters, white space or bad UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/codes/payload.hpp"
#include "apps/camera/src/codes/result_action.hpp"
#include "fuzz/check.hpp"

namespace {

bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t length = c < 0x80             ? 1
                               : (c & 0xE0) == 0xC0 ? 2
                               : (c & 0xF0) == 0xE0 ? 3
                               : (c & 0xF8) == 0xF0 ? 4
                                                    : 0;
    if (length == 0 || i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void check_target(const std::string& target, std::string_view label) {
  FUZZ_CHECK(valid_utf8(target));
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte != 0x7F);
  }
  if (label == "Open link") {
    FUZZ_CHECK(starts_with_nocase(target, "https://") || starts_with_nocase(target, "http://"));
  } else if (label == "Open map") {
    FUZZ_CHECK(starts_with_nocase(target, "geo:"));
  } else if (label == "Compose") {
    FUZZ_CHECK(starts_with_nocase(target, "mailto:"));
  } else if (label == "Search the web" || label == "Look up book") {
    FUZZ_CHECK(target.starts_with("https://"));
  } else {
    FUZZ_CHECK(label == "Call");
    FUZZ_CHECK(starts_with_nocase(target, "tel:"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the symbology the payload came in (a QR code when there is none).
  const auto format = size == 0 ? camera::CodeFormat::QrCode : static_cast<camera::CodeFormat>(data[0] % 14);
  const std::string raw(reinterpret_cast<const char*>(data) + (size == 0 ? 0 : 1), size == 0 ? 0 : size - 1);
  const camera::PayloadKind kind = camera::classify_code(format, raw);
  FUZZ_CHECK(camera::classify_code(format, raw) == kind);
  if (!camera::is_product_format(format)) FUZZ_CHECK(camera::classify_payload(raw) == kind);
  FUZZ_CHECK(!camera::kind_identifier(kind).empty());
  FUZZ_CHECK(!camera::kind_label(kind).empty());
  FUZZ_CHECK(!camera::kind_icon(kind).empty());

  camera::ScanHit hit;
  hit.raw = raw;
  hit.kind = kind;
  FUZZ_CHECK(camera::detail_line(hit) == camera::detail_line(kind, raw));

  const auto actions = camera::result_actions(kind);
  for (std::size_t index = 0; index <= actions.size(); ++index) {
    const camera::ResultActionPlan plan = camera::plan_result_action(hit, index);
    FUZZ_CHECK(!plan.label.empty());
    FUZZ_CHECK(!plan.status.empty());
    if (index < actions.size()) FUZZ_CHECK(plan.label == actions[index]);
    if (plan.open) check_target(*plan.open, plan.label);
  }
  return 0;
}
