#pragma once

// What a decoded QR payload is (web link, Wi-Fi network, contact card, ...),
// the fields the result card shows, and the labels that go with each kind.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "apps/camera/src/codes/code_format.hpp"

namespace camera {

struct ScanHit;

namespace payload {
struct Website {
  friend bool operator==(const Website&, const Website&) = default;
};
struct Wifi {
  std::string ssid;
  std::string security = "Open";
  std::string password;
  bool hidden = false;
  friend bool operator==(const Wifi&, const Wifi&) = default;
};
// Field by field, as a failed test shows it (GoogleTest finds it by this name).
void PrintTo(const Wifi& wifi, std::ostream* out);
struct Contact {
  std::string name;
  std::string phone;
  std::string email;
  std::string organisation;
  friend bool operator==(const Contact&, const Contact&) = default;
};
struct Email {
  friend bool operator==(const Email&, const Email&) = default;
};
struct Phone {
  friend bool operator==(const Phone&, const Phone&) = default;
};
struct Location {
  friend bool operator==(const Location&, const Location&) = default;
};
struct PlainText {
  friend bool operator==(const PlainText&, const PlainText&) = default;
};
// An EAN or UPC number on a product.
struct Product {
  friend bool operator==(const Product&, const Product&) = default;
};
// An EAN-13 in the book range (978, 979): the book's ISBN-13.
struct Book {
  friend bool operator==(const Book&, const Book&) = default;
};
}  // namespace payload

// The alternatives' order is part of the interface (their indices are stable).
// Kinds without fields use the raw payload kept beside them in the ScanHit.
using PayloadKind = std::variant<payload::Website, payload::Wifi, payload::Contact, payload::Email, payload::Phone,
                                 payload::Location, payload::PlainText, payload::Product, payload::Book>;

// Decides the kind by the payload's scheme prefix (ASCII case ignored, nothing
// trimmed) and extracts Wi-Fi and contact fields. Never fails: malformed
// payloads leave fields empty.
PayloadKind classify_payload(std::string_view raw);

// A code of that format: EAN and UPC numbers are products (an EAN-13 from 978 or 979 a book);
// every other format's text is classified as above.
PayloadKind classify_code(CodeFormat format, std::string_view raw);

// The kind's name in machine-readable output, e.g. "wifi" or "plain_text".
std::string_view kind_identifier(const PayloadKind& kind);

// Card title, e.g. "Wi-Fi network"; also the first words of the status after a scan.
std::string_view kind_label(const PayloadKind& kind);

// Icon name drawn on the result card, e.g. "wifi".
std::string_view kind_icon(const PayloadKind& kind);

// Result-card button labels, in button order.
std::span<const std::string_view> result_actions(const PayloadKind& kind);

// The line under the card title.
std::string detail_line(const PayloadKind& kind, std::string_view raw);
std::string detail_line(const ScanHit& hit);

}  // namespace camera
