#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace runtime::sync {

// The kernel keeps at most 15 bytes of a thread's name; longer names are cut
// there (never inside a UTF-8 sequence), and cut at an embedded NUL.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// Background work (a document's export, recognition, a scanned page's conversion) gives the
// processor to the window first: the calling thread's nice value goes up by this much (to at
// most 19). Threads it starts and processes it runs (tesseract) inherit it. Best effort.
inline constexpr int kBackgroundNice = 10;
void lower_current_thread_priority();

// Reports a failure that ended a named thread (on standard error).
void report_thread_failure(std::string_view name, const std::exception_ptr& failure) noexcept;

// Starts a thread that takes `name` and runs `f`. Refused with the system's
// reason when no thread can be created; `f` is then destroyed here, so any
// channel ends it owns disconnect. An exception escaping `f` ends only this
// thread (it is reported, and `f`'s state is destroyed as usual) rather than
// the whole process.
template <class F>
std::expected<std::thread, std::string> spawn_named(std::string name, F&& f) {
  try {
    return std::thread([name = std::move(name), f = std::decay_t<F>(std::forward<F>(f))]() mutable {
      set_current_thread_name(name);
      try {
        std::invoke(f);
      } catch (...) {
        report_thread_failure(name, std::current_exception());
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// A named thread whose owner can wait for its end with a bound: an owner that must not hang
// (the UI thread at quit) joins it when it ends in time and otherwise leaves it behind.
// Whatever the thread uses must then be owned by the thread itself, never by its owner.
class BoundedThread {
 public:
  BoundedThread() = default;
  BoundedThread(BoundedThread&&) noexcept = default;
  BoundedThread& operator=(BoundedThread&& other) noexcept;
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;
  // Joins without a bound; owners that cannot afford that call join_within first.
  ~BoundedThread();

  template <class F>
  static std::expected<BoundedThread, std::string> spawn(std::string name, F&& f) {
    auto ended = std::make_shared<Ended>();
    auto thread = spawn_named(std::move(name), [ended, f = std::decay_t<F>(std::forward<F>(f))]() mutable {
      const EndMark mark{*ended};
      std::invoke(f);
    });
    if (!thread) return std::unexpected(std::move(thread.error()));
    BoundedThread owned;
    owned.thread_ = std::move(*thread);
    owned.ended_ = std::move(ended);
    return owned;
  }

  bool running() const { return thread_.joinable(); }
  // Waits at most `limit` for the thread to end and joins it. A thread still running then is
  // detached and false is returned; true when there is no thread (any more).
  bool join_within(std::chrono::milliseconds limit);

 private:
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  // Marks the end even when the body throws.
  struct EndMark {
    Ended& ended;
    ~EndMark() {
      {
        const std::lock_guard lock(ended.mutex);
        ended.ended = true;
      }
      ended.changed.notify_all();
    }
  };

  std::thread thread_;
  std::shared_ptr<Ended> ended_;
};

}  // namespace runtime::sync
