#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

// What a command-line run leaves behind when SIGINT, SIGTERM or SIGHUP ends it: the
// temporary files it is writing and the programs it has started. Their owners register them
// here as they make them. While a CleanupOnSignals lives, such a signal kills the registered
// process groups, removes the registered files and then ends the process by that same
// signal, as it would have ended anyway. Without one (a window handles its signals itself)
// a registration costs a lock and nothing else.
namespace runtime::interrupt {

namespace detail {
std::recursive_mutex& registry_mutex();
}

// Holds the cleanup off while it lives: create a file or start a program and register it
// inside one, so that no signal can fall between the two.
class Hold {
 public:
  Hold() : lock_(detail::registry_mutex()) {}

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// A file to remove if a signal ends the process; forgotten when dropped or released, by
// which time its owner has removed it or moved it to its final name.
class TrackedFile {
 public:
  TrackedFile() = default;
  explicit TrackedFile(const std::filesystem::path& path);
  TrackedFile(TrackedFile&& other) noexcept;
  TrackedFile& operator=(TrackedFile&& other) noexcept;
  TrackedFile(const TrackedFile&) = delete;
  TrackedFile& operator=(const TrackedFile&) = delete;
  ~TrackedFile() { release(); }
  void release();

 private:
  std::uint64_t id_ = 0;
};

// A process group to kill if a signal ends the process. Release it before the group's
// leader is reaped: until then its id cannot name another group.
class TrackedGroup {
 public:
  TrackedGroup() = default;
  explicit TrackedGroup(pid_t group);
  TrackedGroup(TrackedGroup&& other) noexcept;
  TrackedGroup& operator=(TrackedGroup&& other) noexcept;
  TrackedGroup(const TrackedGroup&) = delete;
  TrackedGroup& operator=(const TrackedGroup&) = delete;
  ~TrackedGroup() { release(); }
  void release();

 private:
  std::uint64_t id_ = 0;
};

// Turns SIGINT, SIGTERM and SIGHUP into the cleanup above for as long as it lives. Create it
// before any other thread: it blocks the three signals in the creating thread, every thread
// started later inherits that, and one thread of its own waits for them. Dropping it
// restores the signal mask; a signal that came meanwhile is then delivered as usual. A
// signal the process ignores (nohup) stays ignored.
class CleanupOnSignals {
 public:
  CleanupOnSignals();
  ~CleanupOnSignals();
  CleanupOnSignals(const CleanupOnSignals&) = delete;
  CleanupOnSignals& operator=(const CleanupOnSignals&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace runtime::interrupt
