#include "apps/camera/src/library/portable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "apps/camera/src/state/history.hpp"

namespace camera {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file when it is a regular file of at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::nullopt;
  const Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return std::nullopt;

  // Room for the size seen now plus one byte, so that reaching the end needs no regrowth; the
  // file may still grow meanwhile, so the limit is enforced on what is actually read.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(64 << 10, static_cast<std::size_t>(size) + 1));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > limit) return std::nullopt;
      bytes.resize(std::min(bytes.size() * 2, limit + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) return std::nullopt;
  bytes.resize(done);
  return bytes;
}

}  // namespace

std::optional<std::string> register_portable(const blobs::Store& store, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxPortableBytes) return std::nullopt;
  const auto hash = store.put(bytes);
  if (!hash) return std::nullopt;
  // Read back what the store now serves under that name: the id is handed out only for bytes
  // that can be loaded again.
  const auto back = store.get(*hash, kMaxPortableBytes);
  if (!back || !std::ranges::equal(*back, bytes) || !blobs::verify(*hash, *back)) return std::nullopt;
  return std::string(kPortableMediaPrefix) + *hash;
}

std::optional<std::string> register_portable_file(const blobs::Store& store, const std::filesystem::path& path) {
  const auto bytes = read_bounded(path, kMaxPortableBytes);
  if (!bytes) return std::nullopt;
  return register_portable(store, *bytes);
}

std::optional<std::string> portable_id_of_file(const std::filesystem::path& path) {
  const auto bytes = read_bounded(path, kMaxPortableBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::string(kPortableMediaPrefix) + blobs::hash_hex(*bytes);
}

std::optional<std::vector<std::uint8_t>> load_portable(const blobs::Store& store, std::string_view id) {
  if (!is_portable_media_id(id)) return std::nullopt;
  const std::string_view hash = id.substr(kPortableMediaPrefix.size());
  auto bytes = store.get(hash, kMaxPortableBytes);
  // The very bytes returned are the ones verified: reading the file a second time to check it
  // would let a concurrent change slip through between the check and the use.
  if (!bytes || bytes->empty() || !blobs::verify(hash, *bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::filesystem::path> portable_file(const blobs::Store& store, std::string_view id) {
  if (!is_portable_media_id(id)) return std::nullopt;
  const auto hash = blobs::normalize_hash(id.substr(kPortableMediaPrefix.size()));
  if (!hash) return std::nullopt;
  return store.dir() / hash->substr(0, 2) / *hash;
}

}  // namespace camera
