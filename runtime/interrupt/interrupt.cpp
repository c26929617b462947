/*
 * Keeps one process-wide registry of temporary file paths and process groups, guarded by a
 * recursive mutex. TrackedFile and TrackedGroup add an entry under a fresh id when constructed and
 * erase it when released, moved over or dropped. CleanupOnSignals blocks the three signals, reads
 * them through a signalfd on a waiter thread, and on arrival takes the registry lock for good,
 * kills the groups, unlinks the files and re-raises the signal with its default action. An eventfd
 * lets the destructor stop the waiter before the old mask is restored. Hold takes the same mutex
 * through detail::registry_mutex.
 */
#include "runtime/interrupt/interrupt.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace runtime::interrupt {
namespace {

// Ids start at 1, so an id of 0 in a tracked object means that nothing is registered.
struct Registry {
  std::recursive_mutex mutex;
  std::uint64_t last_id = 0;
  // Paths are kept as strings so that the cleanup only needs c_str() at signal time.
  std::map<std::uint64_t, std::string> files;
  std::map<std::uint64_t, pid_t> groups;
};

// Never destroyed: a signal may arrive while static objects are being torn down at exit.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

template <typename T>
std::uint64_t add(std::map<std::uint64_t, T>& entries, T value) {
  Registry& r = registry();
  // The mutex is recursive, so a thread that is inside a Hold can still register without
  // deadlocking.
  const std::lock_guard lock(r.mutex);
  const std::uint64_t id = ++r.last_id;
  entries.emplace(id, std::move(value));
  return id;
}

template <typename T>
void remove(std::map<std::uint64_t, T>& entries, std::uint64_t id) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  // Erasing an id that is not present does nothing.
  entries.erase(id);
}

// Runs on the waiting thread and never returns. The lock stays held to the end, so nothing
// new is registered (or made, under a Hold) once the cleanup has begun.
[[noreturn]] void clean_up_and_end(int sig) {
  Registry& r = registry();
  r.mutex.lock();
  // A negative pid sends the signal to the whole group, and SIGKILL cannot be caught or ignored.
  for (const auto& [id, group] : r.groups) ::kill(-group, SIGKILL);
  for (const auto& [id, path] : r.files) ::unlink(path.c_str());
  ::signal(sig, SIG_DFL);
  // After the default action is restored, only this signal is unblocked, and only on this thread,
  // so raise() delivers it here and the process ends with that signal as its status.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the signal did not end the process
}

}  // namespace

namespace detail {
std::recursive_mutex& registry_mutex() { return registry().mutex; }
}  // namespace detail

TrackedFile::TrackedFile(const std::filesystem::path& path) : id_(add(registry().files, path.string())) {}
TrackedFile::TrackedFile(TrackedFile&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
TrackedFile& TrackedFile::operator=(TrackedFile&& other) noexcept {
  // Without this guard, a self-move would erase its own entry and then copy back the 0.
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}
void TrackedFile::release() {
  // Zeroing id_ first makes a second release, or the destructor after a release, a no-op.
  if (id_ != 0) remove(registry().files, std::exchange(id_, 0));
}

TrackedGroup::TrackedGroup(pid_t group) : id_(add(registry().groups, group)) {}
TrackedGroup::TrackedGroup(TrackedGroup&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
TrackedGroup& TrackedGroup::operator=(TrackedGroup&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}
void TrackedGroup::release() {
  if (id_ != 0) remove(registry().groups, std::exchange(id_, 0));
}

// A value of -1 marks a descriptor that was never opened; the waiter stays unjoinable if setup
// failed.
struct CleanupOnSignals::Impl {
  sigset_t old_mask{};
  int signals = -1;
  int stop = -1;
  std::thread waiter;
};

CleanupOnSignals::CleanupOnSignals() : impl_(std::make_unique<Impl>()) {
  // The signals must be blocked before signalfd is used, or they would still take their default
  // action instead of waiting to be read; old_mask is saved for the restore.
  const sigset_t set = handled_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &impl_->old_mask);
  impl_->signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  impl_->stop = ::eventfd(0, EFD_CLOEXEC);
  if (impl_->signals < 0 || impl_->stop < 0) {
    // No cleanup then, but the signals must still end the run.
    ::pthread_sigmask(SIG_SETMASK, &impl_->old_mask, nullptr);
    return;
  }
  // The thread inherits the blocked mask, so the signals stay pending for the signalfd rather than
  // interrupting it.
  impl_->waiter = std::thread([signals = impl_->signals, stop = impl_->stop] {
    while (true) {
      pollfd items[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
      // EINTR is retried; any other poll error ends the waiter without cleanup.
      if (::poll(items, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop request wins even if a signal is also pending; that signal is then delivered once
      // the destructor restores the mask.
      if (items[1].revents != 0) return;
      signalfd_siginfo info{};
      // A short read is ignored and the loop waits again.
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        clean_up_and_end(static_cast<int>(info.ssi_signo));
      }
    }
  });
}

// The order matters: the waiter is woken and joined, the descriptors are closed, and only then is
// the mask restored, so a pending signal takes its normal action without the waiter.
CleanupOnSignals::~CleanupOnSignals() {
  if (impl_->waiter.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(impl_->stop, &one, sizeof one);
    impl_->waiter.join();
  }
  for (const int fd : {impl_->signals, impl_->stop}) {
    if (fd >= 0) ::close(fd);
  }
  ::pthread_sigmask(SIG_SETMASK, &impl_->old_mask, nullptr);
}

}  // namespace runtime::interrupt
