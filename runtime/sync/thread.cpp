#include "runtime/sync/thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <string>

namespace runtime::sync {

namespace {

constexpr std::size_t kMaxThreadName = 15;  // 16 bytes with the terminating NUL

std::string kernel_thread_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= kMaxThreadName) return std::string(name);
  std::size_t end = kMaxThreadName;
  // Step back over continuation bytes so the cut lands on a character boundary.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  // The name only helps debuggers and `ps`; a refusal is not worth failing over.
  (void)pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

void lower_current_thread_priority() {
  // On Linux a nice value belongs to one thread, named by its id.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  (void)setpriority(PRIO_PROCESS, self, std::min(now + kBackgroundNice, 19));
}

std::string current_thread_name() {
  char buffer[kMaxThreadName + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

void report_thread_failure(std::string_view name, const std::exception_ptr& failure) noexcept {
  const auto report = [&](const char* what) {
    std::fprintf(stderr, "thread %.*s ended: %s\n", static_cast<int>(name.size()), name.data(), what);
  };
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown failure");
  }
}

BoundedThread& BoundedThread::operator=(BoundedThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

BoundedThread::~BoundedThread() {
  if (thread_.joinable()) thread_.join();
}

bool BoundedThread::join_within(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  bool ended = false;
  {
    std::unique_lock lock(ended_->mutex);
    ended = ended_->changed.wait_for(lock, limit, [&] { return ended_->ended; });
  }
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return ended;
}

}  // namespace runtime::sync
