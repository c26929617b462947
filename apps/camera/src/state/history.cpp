/*
 * Maintains two shared members of the camera document: root "recent_capture", a map describing the
 * last capture, and root "scans", a newest-first list of scan maps. The writers check the limits
 * in history.hpp before touching the transaction and report failures as user-facing sentences. The
 * readers check the same limits again on whatever they find, since other programs may have written
 * it, and they skip or default values that do not fit.
 */
#include "apps/camera/src/state/history.hpp"

#include <algorithm>

#include "apps/camera/src/state/document_reads.hpp"

namespace camera {

namespace {

constexpr std::string_view kMediaPrefix = "media:blake3:";

// Accepts both letter cases, so any other character, such as 'g', makes all_of fail.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_valid_capture_id(std::string_view id) { return !id.empty() && id.size() <= kMaxCaptureIdBytes; }

// Both factors are 64-bit and at most 2^32−1, so the product cannot overflow. For example, 65536 ×
// 65536 = 2^32, which is checked and refused against 2^25.
bool is_valid_picture(std::uint64_t w, std::uint64_t h) { return w != 0 && h != 0 && w * h <= kMaxCaptureRecordPixels; }

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// A valid id is exactly 13 + 64 = 77 bytes; the prefix is case-sensitive.
bool is_portable_media_id(std::string_view text) {
  if (!text.starts_with(kMediaPrefix)) return false;
  const std::string_view digits = text.substr(kMediaPrefix.size());
  return digits.size() == 64 && std::ranges::all_of(digits, is_hex_digit);
}

bool is_valid_capture(const CaptureRecord& capture) {
  return is_valid_capture_id(capture.id) && is_portable_media_id(capture.media_id) &&
         is_valid_picture(capture.w, capture.h) && capture.label.size() <= kMaxCaptureLabelBytes;
}

std::expected<void, std::string> register_capture(persist::Transaction& transaction, const persist::Document&,
                                                  const CaptureRecord& capture) {
  // Validation runs before any write, so an invalid capture leaves the transaction untouched.
  if (!is_valid_capture(capture)) return failure("capture metadata is invalid");
  // Putting a new map replaces whatever root "recent_capture" held, so no member of an earlier
  // capture remains alongside the new ones.
  const auto map = transaction.put_object(persist::kRoot, "recent_capture", persist::ObjType::Map);
  if (!map) return failure("couldn't register recent capture");

  // Nine members are written. Kind and facing are stored as their document-form text, and w and h
  // are widened to int64.
  const std::pair<std::string_view, persist::Scalar> members[] = {
      {"id", capture.id},      {"media", capture.media_id},    {"kind", std::string(document_form(capture.kind))},
      {"ts", capture.ts},      {"w", std::int64_t{capture.w}}, {"h", std::int64_t{capture.h}},
      {"dur", capture.dur_ms}, {"label", capture.label},       {"facing", std::string(document_form(capture.facing))},
  };
  for (const auto& [key, value] : members) {
    if (!transaction.put(*map, key, value)) return failure("couldn't register shared capture");
  }
  return {};
}

std::expected<void, std::string> record_scan(persist::Transaction& transaction, const persist::Document& document,
                                             const ScanRecord& scan) {
  // An empty payload is refused. An empty format is allowed and is simply not stored.
  if (scan.raw.empty() || scan.raw.size() > kMaxScanBytes || scan.format.size() > kMaxScanFormatBytes)
    return failure("scan payload is invalid or too large");

  // read_list gives nullopt for a "scans" of another kind too, so such a member is replaced by a
  // new list.
  auto list = read_list(document, persist::kRoot, "scans");
  if (!list) {
    const auto created = transaction.put_object(persist::kRoot, "scans", persist::ObjType::List);
    if (!created) return failure("couldn't create scan history");
    list = *created;
  } else if (document.length(*list) > kScanHistoryLength + 1) {
    // A list one over the limit (another writer's doing) still takes a scan and stays at
    // that length after the single trim below; anything longer is refused untouched.
    return failure("scan history exceeds the supported safety limit");
  }

  // The loop walks from the end down, so deleting at `index` never shifts an entry still to be
  // visited. `index-- > 0` stops cleanly on an empty list. Every entry with the same payload is
  // removed, not just the first.
  for (std::size_t index = document.length(*list); index-- > 0;) {
    const auto entry = read_list_element(document, *list, index);
    if (entry && read_text(document, *entry, "raw") == scan.raw) {
      if (!transaction.delete_at(*list, index)) return failure("couldn't update scan history");
    }
  }

  // Inserting at 0 keeps the list newest first.
  const auto entry = transaction.insert_object(*list, 0, persist::ObjType::Map);
  if (!entry || !transaction.put(*entry, "raw", scan.raw) || !transaction.put(*entry, "ts", scan.ts) ||
      (!scan.format.empty() && !transaction.put(*entry, "format", scan.format))) {
    return failure("couldn't update scan history");
  }

  // This length already counts the insert and any deletions above. For example, 24 stored plus a
  // new payload gives 25 and the last entry is trimmed. 24 stored with a repeat gives 23 + 1, so
  // nothing is trimmed. 25 stored plus a new payload gives 26, trimmed to 25.
  if (const std::size_t length = document.length(*list); length > kScanHistoryLength) {
    if (!transaction.delete_at(*list, length - 1)) return failure("couldn't trim scan history");
  }
  return {};
}

std::optional<CaptureRecord> read_recent_capture(const persist::Document& document) {
  const auto map = read_map(document, persist::kRoot, "recent_capture");
  if (!map) return std::nullopt;

  auto id = read_text(document, *map, "id");
  auto media = read_text(document, *map, "media");
  // Only id, media, w and h are required; every other member defaults.
  if (!id || !media || !is_valid_capture_id(*id) || !is_portable_media_id(*media)) return std::nullopt;

  const auto w = read_integer(document, *map, "w");
  const auto h = read_integer(document, *map, "h");
  // The range is checked before the uint32 casts below, so values such as -1 or 2^32 are refused
  // rather than wrapped.
  const auto in_u32 = [](std::int64_t value) { return value >= 0 && value <= 0xFFFF'FFFF; };
  if (!w || !h || !in_u32(*w) || !in_u32(*h)) return std::nullopt;
  if (!is_valid_picture(static_cast<std::uint64_t>(*w), static_cast<std::uint64_t>(*h))) return std::nullopt;

  auto label = read_text(document, *map, "label");
  // A missing, non-text or over-long label is read as "Capture" instead of making the capture
  // unreadable.
  if (!label || label->size() > kMaxCaptureLabelBytes) label = std::string(kFallbackCaptureLabel);

  const auto facing = read_text(document, *map, "facing");
  return CaptureRecord{
      .id = std::move(*id),
      .media_id = std::move(*media),
      .kind = read_text(document, *map, "kind") == "video" ? CameraMode::Video : CameraMode::Photo,
      .ts = read_integer(document, *map, "ts").value_or(0),
      .w = static_cast<std::uint32_t>(*w),
      .h = static_cast<std::uint32_t>(*h),
      .dur_ms = read_integer(document, *map, "dur").value_or(0),
      .label = std::move(*label),
      .facing = from_document_form<Facing>(facing).value_or(Facing::Back),
  };
}

std::vector<ScanRecord> read_scan_history(const persist::Document& document) {
  std::vector<ScanRecord> history;
  const auto list = read_list(document, persist::kRoot, "scans");
  if (!list) return history;
  // At most the first 24 positions are read. Skipped entries are not replaced by later ones, so
  // the result can hold fewer than 24 scans.
  const std::size_t count = std::min(document.length(*list), kScanHistoryLength);
  for (std::size_t index = 0; index < count; ++index) {
    const auto entry = read_list_element(document, *list, index);
    if (!entry) continue;
    auto raw = read_text(document, *entry, "raw");
    // Non-text or empty payloads are skipped.
    if (!raw || raw->empty()) continue;
    auto format = read_text(document, *entry, "format");
    history.push_back(ScanRecord{std::move(*raw), read_integer(document, *entry, "ts").value_or(0),
                                 format && format->size() <= kMaxScanFormatBytes ? std::move(*format) : std::string()});
  }
  return history;
}

}  // namespace camera
