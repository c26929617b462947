#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace camera::sync {

// The kernel keeps at most 15 bytes of a thread's name; longer names are cut
// there (never inside a UTF-8 sequence), and cut at an embedded NUL.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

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

}  // namespace camera::sync
