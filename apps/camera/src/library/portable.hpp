#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/blobs/blobs.hpp"

// Portable captures: photos and clips handed to the blob store, so that other applications
// open them by content. A portable media id is "media:blake3:" + the blob's hash; the format
// check, is_portable_media_id, lives with the capture records (state/history.hpp).
//
// Every failure is "nothing": callers report their own sentence. Nothing here ever removes a
// blob. The store may be shared by the UI thread and the background worker.
namespace camera {

inline constexpr std::string_view kPortableMediaPrefix = "media:blake3:";
// Only 1 to 64 MiB are ever stored or accepted.
inline constexpr std::size_t kMaxPortableBytes = std::size_t{64} << 20;

// Stores the bytes, reads them back and checks them against their hash; returns
// "media:blake3:" + the lower-case hash.
std::optional<std::string> register_portable(const blobs::Store& store, std::span<const std::uint8_t> bytes);

// register_portable on a regular file's content. A larger file is refused before it is read.
std::optional<std::string> register_portable_file(const blobs::Store& store, const std::filesystem::path& path);

// The id of a regular file's content without storing it: for a capture kept where the blob
// store cannot be written. A larger file is refused before it is read.
std::optional<std::string> portable_id_of_file(const std::filesystem::path& path);

// The bytes behind a well-formed id (hex digits of either case), checked against its hash.
std::optional<std::vector<std::uint8_t>> load_portable(const blobs::Store& store, std::string_view id);

// Where the store keeps the bytes of a well-formed id.
std::optional<std::filesystem::path> portable_file(const blobs::Store& store, std::string_view id);

}  // namespace camera
