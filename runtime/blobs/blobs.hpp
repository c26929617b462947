#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A content-addressed store of byte sequences on disk, named by their BLAKE3 hash.
//
// A hash text is exactly 64 hexadecimal digits. Either case is accepted wherever a hash is
// taken and is lower-cased before use, so "AB…" and "ab…" name the same blob; hashes this
// module returns are always lower case. Anything else is refused before a path is built.
namespace blobs {

inline constexpr std::size_t kHashHexDigits = 64;

// The hash text in its canonical lower-case form, or none when it is not 64 hex digits.
std::optional<std::string> normalize_hash(std::string_view text);

// BLAKE3 of the bytes as 64 lower-case hex digits.
std::string hash_hex(std::span<const std::uint8_t> bytes);

// Whether the bytes hash to the hash text. False for a text that is not a hash.
bool verify(std::string_view hash, std::span<const std::uint8_t> bytes);

// $XDG_DATA_HOME/<data_folder>/blobs, or ~/.local/share/<data_folder>/blobs when
// XDG_DATA_HOME is unset or not absolute. data_folder is the application's own folder name.
std::expected<std::filesystem::path, std::string> default_dir(std::string_view data_folder);

// One blob is the file <dir>/<first two hex digits>/<64 hex digits>. Writes go to a hidden
// temporary file beside it that is synced and then renamed, so a blob under its own name is
// always complete; a crash leaves at most a temporary, which is never read as a blob.
//
// A stored name that is not a regular file (a link, a FIFO, a device) is never opened for
// reading: it would block or reach outside the store. It counts as a missing blob for put.
//
// The store holds no state besides its folder: calls may come from several threads and
// processes at once.
class Store {
 public:
  // The store in default_dir(data_folder), created when missing. Temporaries older than an
  // hour, left by a crashed writer, are removed.
  static std::expected<Store, std::string> open_default(std::string_view data_folder);
  // The store in the given folder, created with its parents when missing.
  static std::expected<Store, std::string> open(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }

  // Stores the bytes and returns their hash. Bytes already stored intact are not written
  // again; a stored file under that name with other content is replaced.
  std::expected<std::string, std::string> put(std::span<const std::uint8_t> bytes) const;

  // The stored bytes, unverified. Refused when the blob is larger than max_bytes, before
  // anything is read.
  std::expected<std::vector<std::uint8_t>, std::string> get(std::string_view hash, std::size_t max_bytes) const;

  // Hashes the stored bytes again and compares them with their name.
  std::expected<void, std::string> verify(std::string_view hash) const;

  // Removes temporaries last written at least min_age ago; returns how many were removed.
  std::size_t remove_stale_temporaries(std::chrono::seconds min_age) const;

 private:
  explicit Store(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
};

}  // namespace blobs
