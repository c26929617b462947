#include "apps/camera/src/app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/dirs/dirs.hpp"

namespace camera {

std::expected<InstanceLock, InstanceLock::Error> InstanceLock::take(const std::filesystem::path& folder) {
  const auto failed = [](std::string message) {
    return std::unexpected(Error{Error::Kind::Failed, std::move(message)});
  };
  if (auto made = dirs::create_folders(folder); !made) return failed(folder.string() + ": " + made.error());
  const std::filesystem::path path = folder / kInstanceLockName;
  // Read access is enough for a lock: a read-only folder that has the file still serves.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EROFS || errno == EACCES)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed(path.string() + ": " + std::strerror(errno));
  // The lock goes with the process, however it ends; children never inherit the descriptor.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int reason = errno;
    ::close(fd);
    if (reason == EWOULDBLOCK) return std::unexpected(Error{Error::Kind::Held, path.string()});
    return failed(path.string() + ": " + std::strerror(reason));
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace camera
