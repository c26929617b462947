#pragma once

// The symbologies the scanner reads, with their names in output and on screen.

#include <cstdint>
#include <optional>
#include <string_view>

namespace camera {

enum class CodeFormat : std::uint8_t {
  QrCode,
  MicroQrCode,
  Aztec,
  DataMatrix,
  Pdf417,
  Ean13,
  Ean8,
  UpcA,
  UpcE,
  Code128,
  Code39,
  Code93,
  Itf,
  Codabar,
};

// The name in machine-readable output and in the scan history, e.g. "QRCode" or "EAN-13".
std::string_view format_identifier(CodeFormat format);
// The name on screen, e.g. "QR Code" or "Code 128".
std::string_view format_label(CodeFormat format);
std::optional<CodeFormat> format_from_identifier(std::string_view identifier);

// EAN-13, EAN-8, UPC-A and UPC-E: numbers that name a product.
bool is_product_format(CodeFormat format);
// One row of bars; the others are two-dimensional.
bool is_linear_format(CodeFormat format);

}  // namespace camera
