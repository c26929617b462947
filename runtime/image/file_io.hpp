#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace image {

// Writes the bytes to the file (created 0666 before the umask, truncated when it exists)
// with one write call per chunk. On failure the partial file is removed, so a name never
// holds half an image; the error text names the path and the reason.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace image
