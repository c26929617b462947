#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace image {

// Every file is written the same way: into a fresh temporary beside the target (created
// exclusively, 0666 before the umask), synced, and only then moved to its name. A failure
// removes that temporary and nothing else, so a name holds either its old content or the
// whole new file. A crash can leave a hidden ".write-*.tmp" file in the folder, which
// remove_stale_temporaries clears later.
//
// Error texts name the target path and the reason: "could not write PATH: REASON".

// Checks that write_file may put a file at path: nothing is there yet, or a regular file
// is. A symbolic link is refused rather than followed or replaced; a folder, device,
// FIFO or socket is refused too.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& path);

// Writes the bytes to path, replacing a regular file of that name (its permission bits are
// kept). Whatever check_replaceable refuses is left untouched.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes the bytes under a name nobody holds: path itself when it is free, else the first
// free of "STEM_1.EXT", "STEM_2.EXT", … (up to _999). Never replaces anything, whatever
// kind of entry holds a name. Returns the path written.
std::expected<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& path,
                                                                 std::span<const std::uint8_t> bytes);
// The same for a file made of pieces, written one after the other: a header spliced into
// encoded data costs no copy of the data.
std::expected<std::filesystem::path, std::string> write_new_file(
    const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces);

// Removes what write_file and write_new_file leave behind when the process dies mid-write:
// regular files in folder named as their temporaries are (".write-PID-HEX-N.tmp") and last
// written at least min_age ago. Anything else, and a temporary that another writer may still
// be filling, is left alone. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds min_age);

// Why read_file gave nothing: the kind for callers that phrase it their own way, and the
// system's reason for I/O failures.
struct ReadFileError {
  enum class Kind : std::uint8_t { Io, Folder, NotRegular, TooLarge };
  Kind kind = Kind::Io;
  std::string reason;  // strerror for Io; empty otherwise
};

// Reads a regular file of at most max_bytes. It never waits on a FIFO or a device (opened
// non-blocking, its type checked on the open file, so nothing can be swapped in between), and
// a file that grows past the limit while it is read is refused too.
std::expected<std::vector<std::uint8_t>, ReadFileError> read_file(const std::filesystem::path& path,
                                                                  std::uint64_t max_bytes);

}  // namespace image
