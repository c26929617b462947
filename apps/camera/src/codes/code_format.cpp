/*
 * Maps each CodeFormat to a row of a fixed table holding its output identifier, on-screen label
 * and two flags, found by using the enum's value as the row index. The reverse lookup scans the
 * same rows for an identifier. The rows must therefore stay in the enum's declaration order, and a
 * new format needs a row at the matching position.
 */
#include "apps/camera/src/codes/code_format.hpp"

#include <array>

namespace camera {
namespace {

struct FormatInfo {
  std::string_view identifier;
  std::string_view label;
  bool linear;
  bool product;
};

// Indexed by CodeFormat. The identifiers are the decoding library's names, which other
// readers of our output (and of older histories) already know.
constexpr std::array<FormatInfo, 14> kFormats{{
    {"QRCode", "QR Code", false, false},
    {"MicroQRCode", "Micro QR Code", false, false},
    {"Aztec", "Aztec", false, false},
    {"DataMatrix", "Data Matrix", false, false},
    {"PDF417", "PDF417", false, false},
    {"EAN-13", "EAN-13", true, true},
    {"EAN-8", "EAN-8", true, true},
    {"UPC-A", "UPC-A", true, true},
    {"UPC-E", "UPC-E", true, true},
    {"Code128", "Code 128", true, false},
    {"Code39", "Code 39", true, false},
    {"Code93", "Code 93", true, false},
    {"ITF", "ITF", true, false},
    {"Codabar", "Codabar", true, false},
}};

// For example, CodeFormat::Ean13 has value 5 and selects the "EAN-13" row.
const FormatInfo& info(CodeFormat format) { return kFormats[static_cast<std::size_t>(format)]; }

}  // namespace

std::string_view format_identifier(CodeFormat format) { return info(format).identifier; }
std::string_view format_label(CodeFormat format) { return info(format).label; }
bool is_product_format(CodeFormat format) { return info(format).product; }
bool is_linear_format(CodeFormat format) { return info(format).linear; }

std::optional<CodeFormat> format_from_identifier(std::string_view identifier) {
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    // The match is exact and case-sensitive, so "qrcode" finds nothing. The index becomes the
    // format because the rows follow the enum order.
    if (kFormats[i].identifier == identifier) return static_cast<CodeFormat>(i);
  }
  return std::nullopt;
}

}  // namespace camera
