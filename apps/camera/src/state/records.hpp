#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "apps/camera/src/state/values.hpp"
#include "runtime/persist/document.hpp"

namespace camera {

// A saved photo or clip as the recent capture remembers it.
struct CaptureRecord {
  std::string id;
  std::string media_id;  // "media:blake3:" + 64 hexadecimal digits
  CameraMode kind = CameraMode::Photo;
  std::int64_t ts = 0;  // seconds since the Unix epoch
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::int64_t dur_ms = 0;  // 0 for a photo
  std::string label;
  Facing facing = Facing::Back;
  friend bool operator==(const CaptureRecord&, const CaptureRecord&) = default;
};

// A decoded code as the scan history remembers it.
struct ScanRecord {
  std::string raw;  // the payload exactly as scanned
  std::int64_t ts = 0;
  // The symbology's identifier ("EAN-13", "DataMatrix", ...); empty for a QR code, which is
  // what entries written before barcodes were read hold, and how a QR code's entry and record
  // are still written.
  std::string format{};
  friend bool operator==(const ScanRecord&, const ScanRecord&) = default;
};
// As a failed test shows it (GoogleTest finds it by this name).
void PrintTo(const ScanRecord& scan, std::ostream* out);

// One variant per change the camera makes to its document. The names are the record forms
// and the JSON member names; the field order is the JSON order.
namespace change {
struct RegisterCapture {
  CaptureRecord capture;
  friend bool operator==(const RegisterCapture&, const RegisterCapture&) = default;
};
// Still decodable for old records; always refused when applied.
struct RemoveCapture {
  std::string id;
  friend bool operator==(const RemoveCapture&, const RemoveCapture&) = default;
};
struct SetMode {
  CameraMode mode = CameraMode::Photo;
  friend bool operator==(const SetMode&, const SetMode&) = default;
};
struct SetFacing {
  Facing facing = Facing::Back;
  friend bool operator==(const SetFacing&, const SetFacing&) = default;
};
struct SetResolution {
  Resolution resolution = Resolution::R12MP;
  friend bool operator==(const SetResolution&, const SetResolution&) = default;
};
struct SetPhotoFormat {
  PhotoFormat photo_format = PhotoFormat::Jpeg;
  friend bool operator==(const SetPhotoFormat&, const SetPhotoFormat&) = default;
};
struct SetTimer {
  SelfTimer timer = SelfTimer::Off;
  friend bool operator==(const SetTimer&, const SetTimer&) = default;
};
struct SetGrid {
  bool on = false;
  friend bool operator==(const SetGrid&, const SetGrid&) = default;
};
struct SetLevel {
  bool on = false;
  friend bool operator==(const SetLevel&, const SetLevel&) = default;
};
struct SetMirrorFront {
  bool on = false;
  friend bool operator==(const SetMirrorFront&, const SetMirrorFront&) = default;
};
struct SetGeotag {
  bool on = false;
  friend bool operator==(const SetGeotag&, const SetGeotag&) = default;
};
struct SetHdr {
  bool on = false;
  friend bool operator==(const SetHdr&, const SetHdr&) = default;
};
struct SetSound {
  bool on = false;
  friend bool operator==(const SetSound&, const SetSound&) = default;
};
struct SetDefaultFacing {
  Facing facing = Facing::Back;
  friend bool operator==(const SetDefaultFacing&, const SetDefaultFacing&) = default;
};
// Still decodable for old records; always refused when applied.
struct SetFavorite {
  std::string id;
  bool on = false;
  friend bool operator==(const SetFavorite&, const SetFavorite&) = default;
};
struct RecordScan {
  ScanRecord scan;
  friend bool operator==(const RecordScan&, const RecordScan&) = default;
};
}  // namespace change

using CameraAction = std::variant<change::RegisterCapture, change::RemoveCapture, change::SetMode, change::SetFacing,
                                  change::SetResolution, change::SetPhotoFormat, change::SetTimer, change::SetGrid,
                                  change::SetLevel, change::SetMirrorFront, change::SetGeotag, change::SetHdr,
                                  change::SetDefaultFacing, change::SetFavorite, change::RecordScan,
                                  change::SetSound>;

// "RegisterCapture", "SetGrid", ...
std::string_view variant_name(const CameraAction& action);

// {"SetGrid":{"on":true}}: one member named after the variant, holding the fields in order.
std::string to_json(const CameraAction& action);

// The inverse of to_json. Every field is required and must have its type, enum strings must
// be record forms and integers must fit their field; members the variant does not know are
// ignored. The error says what was wrong, for logs.
std::expected<CameraAction, std::string> decode_action(std::string_view json);

// The variant name followed by its fields and values, for logs and test failures.
std::string debug_description(const CameraAction& action);

// Applies the change inside an open transaction; `document` sees the transaction's writes.
// The error is the sentence shown to the user. A setting variant writes only its own key.
std::expected<void, std::string> apply(const CameraAction& action, persist::Transaction& transaction,
                                       const persist::Document& document);

}  // namespace camera
