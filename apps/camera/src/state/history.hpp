#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/state/records.hpp"
#include "runtime/persist/document.hpp"

namespace camera {

// The document is shared with other programs, so what it holds is bounded both when this
// program writes it and when it reads it back.
inline constexpr std::size_t kMaxCaptureIdBytes = 160;
inline constexpr std::size_t kMaxCaptureLabelBytes = 256;
inline constexpr std::uint64_t kMaxCaptureRecordPixels = std::uint64_t{1} << 25;
inline constexpr std::size_t kMaxScanBytes = 16'384;
// A stored format name longer than any we write is somebody else's; it reads as none.
inline constexpr std::size_t kMaxScanFormatBytes = 32;
inline constexpr std::size_t kScanHistoryLength = 24;

inline constexpr std::string_view kFallbackCaptureLabel = "Capture";

// "media:blake3:" followed by exactly 64 hexadecimal digits of either case.
bool is_portable_media_id(std::string_view text);

// Id of 1 to 160 bytes, a portable media id, a non-empty picture of at most 2^25 pixels and
// a label of at most 256 bytes.
bool is_valid_capture(const CaptureRecord& capture);

// Replaces root "recent_capture" with the capture. Errors: "capture metadata is invalid"
// (nothing written), "couldn't register recent capture", "couldn't register shared capture".
std::expected<void, std::string> register_capture(persist::Transaction& transaction, const persist::Document& document,
                                                  const CaptureRecord& capture);

// Puts the scan at the top of root "scans", dropping an older entry with the same payload
// and the oldest entry once the list would exceed 24.
std::expected<void, std::string> record_scan(persist::Transaction& transaction, const persist::Document& document,
                                             const ScanRecord& scan);

// The stored recent capture, when it is complete and within the limits above.
std::optional<CaptureRecord> read_recent_capture(const persist::Document& document);

// At most the first 24 entries of root "scans", newest first, without unreadable entries.
std::vector<ScanRecord> read_scan_history(const persist::Document& document);

}  // namespace camera
