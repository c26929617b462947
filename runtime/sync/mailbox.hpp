#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace runtime::sync {

// The mailbox's value can no longer be trusted: a holder failed part-way
// through an update, or the lock was broken on purpose.
struct Broken {};

// Guards the base of every mailbox: the lock and the broken mark.
class MailboxLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  void mark_broken() noexcept;
  bool is_broken() const noexcept;

 private:
  std::mutex mutex_;
  // Atomic so that `is_broken` can be asked without taking the lock.
  std::atomic<bool> broken_{false};
};

// A value shared between threads (through std::shared_ptr) behind one lock that
// is held only for the length of a short update. A holder that throws leaves
// the value possibly half-updated, so the mailbox is marked broken and every
// later `with_lock` is refused with Broken; the value is never handed out again.
template <class T>
class Mailbox {
 public:
  template <class... Args>
  explicit Mailbox(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Runs `f(value)` under the lock and returns what it returns. Refused with
  // Broken when the mailbox was broken before the lock was taken. When `f`
  // throws, the mailbox is broken and the exception goes on to the caller.
  // `f` must not touch this mailbox again (the lock is not recursive).
  template <class F>
  auto with_lock(F&& f) -> std::expected<std::invoke_result_t<F, T&>, Broken> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard guard(lock_);
    if (lock_.is_broken()) return std::unexpected(Broken{});
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(f), value_);
        return {};
      } else {
        return std::invoke(std::forward<F>(f), value_);
      }
    } catch (...) {
      // Marked while still held, so whoever is waiting for the lock sees it.
      lock_.mark_broken();
      throw;
    }
  }

  // Breaks the mailbox as a failing holder would; waits for a current holder.
  void break_lock() {
    std::lock_guard guard(lock_);
    lock_.mark_broken();
  }

  bool is_broken() const noexcept { return lock_.is_broken(); }

 private:
  MailboxLock lock_;
  T value_;
};

}  // namespace runtime::sync
