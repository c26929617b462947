#include "runtime/blobs/blobs.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "runtime/dirs/dirs.hpp"

namespace blobs {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporaryPrefix = ".put-";
// Reads of stored files go through a buffer of this size rather than one of the blob's size.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

std::string os_error(int error) { return std::generic_category().message(error); }

std::unexpected<std::string> failure(std::string_view what, int error) {
  return std::unexpected(std::string(what) + ": " + os_error(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result: on some filesystems a write error shows up only here.
  int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

 private:
  int fd_;
};

int open_file(const fs::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Fills the buffer from fd; returns the number of bytes read (short only at end of file), or
// -1 with errno set.
ssize_t read_full(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int write_full(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_dir(const fs::path& dir) {
  Fd fd(open_file(dir, O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::string finish(blake3_hasher& hasher) {
  std::array<std::uint8_t, BLAKE3_OUT_LEN> digest;
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  return to_hex(digest);
}

fs::path blob_path(const fs::path& dir, const std::string& hash) { return dir / hash.substr(0, 2) / hash; }

// An open stored blob: a regular file reached without following a link.
struct StoredFile {
  Fd fd;
  std::size_t size;
};

// Non-blocking so that a FIFO or device put in a blob's place cannot hang the caller in open();
// fstat then refuses it before anything is read. The flag is harmless for a regular file.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;

std::expected<StoredFile, std::string> open_blob(const fs::path& dir, std::string_view hash_text) {
  const auto hash = normalize_hash(hash_text);
  if (!hash) return std::unexpected("not a blob hash");
  Fd fd(open_file(blob_path(dir, *hash), kReadFlags));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected("no blob with that hash");
    if (errno == ELOOP) return std::unexpected("blob is not a regular file");
    return failure("couldn't open blob", errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failure("couldn't read blob", errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected("blob is not a regular file");
  return StoredFile{std::move(fd), static_cast<std::size_t>(st.st_size)};
}

// Whether path holds exactly these bytes; any doubt counts as no.
bool holds(const fs::path& path, std::span<const std::uint8_t> bytes) {
  Fd fd(open_file(path, kReadFlags));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != bytes.size()) {
    return false;
  }
  std::vector<std::uint8_t> buffer(std::min(kChunkBytes, bytes.size() + 1));
  std::size_t offset = 0;
  for (;;) {
    const ssize_t n = read_full(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - offset || std::memcmp(buffer.data(), bytes.data() + offset, got) != 0) return false;
    offset += got;
    if (got < buffer.size()) return offset == bytes.size();
  }
}

std::string temporary_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::array<std::uint8_t, 8> tag;
  const std::uint64_t value = random();
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return std::string(kTemporaryPrefix) + to_hex(tag);
}

}  // namespace

std::optional<std::string> normalize_hash(std::string_view text) {
  if (text.size() != kHashHexDigits) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

std::string hash_hex(std::span<const std::uint8_t> bytes) {
  // One update over the whole buffer lets BLAKE3 hash as many chunks side by side as the
  // CPU's vector width allows.
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  return finish(hasher);
}

bool verify(std::string_view hash, std::span<const std::uint8_t> bytes) {
  const auto expected = normalize_hash(hash);
  return expected && hash_hex(bytes) == *expected;
}

std::expected<fs::path, std::string> default_dir(std::string_view data_folder) {
  const auto folder = dirs::app_data_dir(data_folder);
  if (!folder) return std::unexpected("no folder for the blob store: " + folder.error());
  return *folder / "blobs";
}

std::expected<Store, std::string> Store::open_default(std::string_view data_folder) {
  auto dir = default_dir(data_folder);
  if (!dir) return std::unexpected(dir.error());
  auto store = open(std::move(*dir));
  if (store) store->remove_stale_temporaries(std::chrono::hours(1));
  return store;
}

std::expected<Store, std::string> Store::open(fs::path dir) {
  if (auto made = dirs::create_folders(dir); !made) {
    return std::unexpected("couldn't create the blob store " + dir.string() + ": " + made.error());
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected("the blob store " + dir.string() + " is not a folder");
  return Store(std::move(dir));
}

std::expected<std::string, std::string> Store::put(std::span<const std::uint8_t> bytes) const {
  // Hashing first (a few milliseconds for 64 MiB) names the blob before anything is written,
  // so bytes that are already stored cost one read and compare instead of a write and sync.
  std::string hash = hash_hex(bytes);
  const fs::path shard = dir_ / hash.substr(0, 2);
  const fs::path target = shard / hash;
  if (holds(target, bytes)) return hash;

  if (::mkdir(shard.c_str(), 0755) == 0) {
    if (const int error = sync_dir(dir_)) return failure("couldn't store blob", error);
  } else if (errno != EEXIST) {
    return failure("couldn't store blob", errno);
  }

  fs::path temporary;
  Fd fd(-1);
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    temporary = shard / temporary_name();
    fd = Fd(open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (!fd.valid() && errno != EEXIST) return failure("couldn't store blob", errno);
  }
  if (!fd.valid()) return failure("couldn't store blob", EEXIST);

  int error = write_full(fd.get(), bytes);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (const int closed = fd.close(); error == 0) error = closed;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failure("couldn't store blob", error);
  }
  // The rename is durable only once the folder holding both names is synced.
  if (const int synced = sync_dir(shard)) return failure("couldn't store blob", synced);
  return hash;
}

std::expected<std::vector<std::uint8_t>, std::string> Store::get(std::string_view hash, std::size_t max_bytes) const {
  auto file = open_blob(dir_, hash);
  if (!file) return std::unexpected(file.error());
  if (file->size > max_bytes) return std::unexpected("blob is larger than " + std::to_string(max_bytes) + " bytes");

  std::vector<std::uint8_t> bytes(file->size);
  const ssize_t n = read_full(file->fd.get(), bytes.data(), bytes.size());
  if (n < 0) return failure("couldn't read blob", errno);
  bytes.resize(static_cast<std::size_t>(n));
  // A file that grew after fstat is being rewritten by someone else: whatever is read is
  // neither the old blob nor the new one, and it may be past the limit.
  std::uint8_t extra;
  const ssize_t more = read_full(file->fd.get(), &extra, 1);
  if (more < 0) return failure("couldn't read blob", errno);
  if (more > 0) return std::unexpected("blob changed while it was read");
  return bytes;
}

std::expected<void, std::string> Store::verify(std::string_view hash) const {
  auto file = open_blob(dir_, hash);
  if (!file) return std::unexpected(file.error());

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::vector<std::uint8_t> buffer(std::min(kChunkBytes, file->size + 1));
  for (;;) {
    const ssize_t n = read_full(file->fd.get(), buffer.data(), buffer.size());
    if (n < 0) return failure("couldn't read blob", errno);
    blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < buffer.size()) break;
  }
  if (finish(hasher) != *normalize_hash(hash)) return std::unexpected("blob doesn't match its hash");
  return {};
}

std::size_t Store::remove_stale_temporaries(std::chrono::seconds min_age) const {
  std::size_t removed = 0;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator shard(dir_, ec), end; !ec && shard != end; shard.increment(ec)) {
    if (shard->path().filename().string().size() != 2 || !shard->is_directory(ec)) continue;
    std::error_code inner;
    for (fs::directory_iterator entry(shard->path(), inner); !inner && entry != end; entry.increment(inner)) {
      if (!entry->path().filename().string().starts_with(kTemporaryPrefix)) continue;
      std::error_code item;
      const auto written = entry->last_write_time(item);
      if (item || now - written < min_age) continue;
      if (fs::remove(entry->path(), item)) ++removed;
    }
  }
  return removed;
}

}  // namespace blobs
