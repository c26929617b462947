/*
 * Writes files so a name only ever holds its old content or the complete new file, and reads files
 * under a size cap. Both writers go through Temporary, which creates an exclusive, uniquely named
 * file in the target's folder, then writes and syncs it. write_file then renames it over a regular
 * file, while write_new_file moves it to the first free numbered name without replacing anything.
 * Until release() is called the temporary unlinks itself, and remove_stale_temporaries clears
 * those a dead process left, matching the exact pattern temporary_name produces.
 */
#include "runtime/image/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>

#include "runtime/interrupt/interrupt.hpp"

namespace image {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxSuffix = 999;

std::unexpected<std::string> failure(const fs::path& path, std::string_view reason) {
  return std::unexpected("could not write " + path.string() + ": " + std::string(reason));
}

std::unexpected<std::string> failure(const fs::path& path, int error) { return failure(path, std::strerror(error)); }

// A bare file name has no parent, so its temporary goes in the current folder, where the final
// name also resolves.
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

constexpr std::string_view kTemporaryPrefix = ".write-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Names are unique per process by the counter and across processes by pid and a random part.
std::string temporary_name() {
  static std::atomic<std::uint64_t> counter{0};
  // Drawn once per process; only its low 24 bits appear in names, as lowercase hex.
  static const std::uint64_t seed = std::random_device{}();
  char name[64];
  // For pid 4242, random part a3f9c1 and counter 0 this gives ".write-4242-a3f9c1-0.tmp", the
  // pattern is_temporary_name accepts.
  std::snprintf(name, sizeof name, ".write-%ld-%llx-%llu.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(seed & 0xFFFFFF), static_cast<unsigned long long>(counter++));
  return name;
}

// Whether name is one temporary_name() makes: ".write-" DIGITS "-" HEX "-" DIGITS ".tmp".
bool is_temporary_name(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  // Consumes a non-empty run of digits, plus lowercase a to f when hex is set; uppercase hex
  // fails, so ".write-4242-A3F9C1-0.tmp" is not matched.
  const auto field = [&name](bool hex) {
    std::size_t n = 0;
    while (n < name.size() &&
           (std::isdigit(static_cast<unsigned char>(name[n])) || (hex && name[n] >= 'a' && name[n] <= 'f')))
      ++n;
    const bool ok = n > 0;
    name.remove_prefix(n);
    return ok;
  };
  const auto dash = [&name] {
    if (!name.starts_with('-')) return false;
    name.remove_prefix(1);
    return true;
  };
  return field(false) && dash() && field(true) && dash() && field(false) && name.empty();
}

// A complete, synced temporary file beside the target. Removes itself unless released, and
// is removed too if a signal ends a command-line run while it exists (runtime/interrupt).
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  // Called only after the final move succeeded: an empty path_ keeps the destructor from unlinking
  // the file now under its real name.
  void release() {
    path_.clear();
    tracked_.release();
  }

  // Returns an errno value, 0 on success.
  int write(const fs::path& folder, std::span<const std::span<const std::uint8_t>> pieces,
            std::optional<mode_t> mode) {
    // Up to 16 fresh names are tried; only EEXIST moves on to the next, and any other open error
    // returns at once.
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      const fs::path candidate = folder / temporary_name();
      const runtime::interrupt::Hold hold;
      // O_EXCL never opens an existing entry, so only a file made right here is written; the 0666
      // is then reduced by the umask.
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        path_ = candidate;
        tracked_ = runtime::interrupt::TrackedFile(candidate);
      } else if (errno != EEXIST) {
        return errno;
      }
    }
    if (fd < 0) return EEXIST;
    int error = 0;
    for (const auto piece : pieces) {
      if (error == 0) error = write_all(fd, piece);
    }
    // Set before fsync so the copied permission bits become durable together with the data.
    if (error == 0 && mode && ::fchmod(fd, *mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Close runs on every path that opened the file; its error counts only if nothing failed
    // before.
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
  }

 private:
  fs::path path_;
  runtime::interrupt::TrackedFile tracked_;
};

// Best effort: the file is complete under its name either way; the folder sync only makes
// the new name survive a power cut.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Moves from to to unless to is taken; returns 0, EEXIST or another errno value.
int move_if_free(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these errors mean the flag is unsupported; any other, EEXIST included, goes back to the
  // caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without RENAME_NOREPLACE: link() never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

// lstat sees the entry itself, so a dangling link is refused as a link instead of passing as
// missing.
std::expected<void, std::string> check_replaceable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failure(path, errno);
  }
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISLNK(st.st_mode)) return failure(path, "it is a symbolic link, which is not followed or replaced");
  if (S_ISDIR(st.st_mode)) return failure(path, "it is a folder");
  return failure(path, "it is not a regular file (a device, FIFO or socket)");
}

std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (auto ok = check_replaceable(path); !ok) return ok;
  std::optional<mode_t> mode;
  // Keeps the permission, setuid, setgid and sticky bits; with nothing at path, mode stays empty
  // and the umask decides.
  if (struct stat st{}; ::lstat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const fs::path folder = folder_of(path);
  Temporary temporary;
  if (const int error = temporary.write(folder, {&bytes, 1}, mode)) return failure(path, error);
  // Something may have taken the name since the check; rename replaces only the name,
  // never writes into what was there, and fails on a folder.
  if (auto ok = check_replaceable(path); !ok) return ok;
  // Replaces the target in one step, so readers see the old file or the new one, never a mix.
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return failure(path, errno);
  temporary.release();
  sync_folder(folder);
  return {};
}

std::expected<fs::path, std::string> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_new_file(path, {&bytes, 1});
}

std::expected<fs::path, std::string> write_new_file(const fs::path& path,
                                                    std::span<const std::span<const std::uint8_t>> pieces) {
  const fs::path folder = folder_of(path);
  Temporary temporary;
  if (const int error = temporary.write(folder, pieces, std::nullopt)) return failure(path, error);
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  for (int n = 0; n <= kMaxSuffix; ++n) {
    // For "IMG_1.jpg" the stem is "IMG_1" and the extension ".jpg", so n of 0, 1 and 2 try
    // "IMG_1.jpg", "IMG_1_1.jpg" and "IMG_1_2.jpg" in the same folder.
    const fs::path candidate = n == 0 ? path : folder / (stem + "_" + std::to_string(n) + extension);
    const int error = move_if_free(temporary.path(), candidate);
    // An entry of any kind, link or folder included, counts as taken, and the next number is
    // tried.
    if (error == EEXIST) continue;
    if (error != 0) return failure(path, error);
    temporary.release();
    sync_folder(folder);
    return candidate;
  }
  return failure(path, "the name and its numbered variants are all taken");
}

std::size_t remove_stale_temporaries(const fs::path& folder, std::chrono::seconds min_age) {
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  std::error_code ec;
  // The error_code form never throws: a missing or unreadable folder runs no iterations and 0 is
  // returned.
  for (fs::directory_iterator entry(folder, ec), end; !ec && entry != end; entry.increment(ec)) {
    const fs::path& path = entry->path();
    if (!is_temporary_name(path.filename().string())) continue;
    struct stat st {};
    // lstat is used so that a link or folder bearing a temporary's name is skipped and never
    // followed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Only whole seconds count; a younger file may still be filling in another process.
    const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - written < min_age) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::expected<std::vector<std::uint8_t>, ReadFileError> read_file(const fs::path& path, std::uint64_t max_bytes) {
  const auto failed = [](ReadFileError::Kind kind, std::string reason = {}) {
    return std::unexpected(ReadFileError{kind, std::move(reason)});
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed(ReadFileError::Kind::Io, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } const closer{fd};
  struct stat info {};
  // The type comes from the open descriptor, so the file checked is the file read.
  if (::fstat(fd, &info) != 0) return failed(ReadFileError::Kind::Io, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return failed(ReadFileError::Kind::Folder);
  if (!S_ISREG(info.st_mode)) return failed(ReadFileError::Kind::NotRegular);
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return failed(ReadFileError::Kind::TooLarge);
  // One byte more than the size measured tells a file that grew since.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    // A full buffer means the file outgrew its measured size. With max_bytes 1000 and 100 bytes
    // measured, the 101-byte buffer grows to 202, 404 and 808, then is capped at 1001; filling
    // that returns TooLarge.
    if (got == bytes.size()) {
      if (bytes.size() > max_bytes) return failed(ReadFileError::Kind::TooLarge);
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, max_bytes + 1)));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(ReadFileError::Kind::Io, std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return failed(ReadFileError::Kind::TooLarge);
  // Drops the spare byte and any unused growth.
  bytes.resize(got);
  return bytes;
}

}  // namespace image
