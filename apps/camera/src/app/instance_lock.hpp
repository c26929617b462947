#pragma once

// One window per data folder. A windowed Camera holds a lock on a file in its data folder for
// as long as it runs, so that a second window never opens on the settings document that the
// first one is writing, with or without a session bus to tell the two apart.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace camera {

inline constexpr std::string_view kInstanceLockName = "camera.lock";

class InstanceLock {
 public:
  struct Error {
    enum class Kind : std::uint8_t { Held, Failed };
    Kind kind = Kind::Failed;
    std::string message;
  };

  // Takes the lock in `folder` (created when missing) without waiting. Held when another
  // process holds it; Failed when the folder or file cannot be made or opened (a read-only
  // folder without the file, say), with the system's reason.
  static std::expected<InstanceLock, Error> take(const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Lets go of the lock; the file stays for the next start.
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace camera
