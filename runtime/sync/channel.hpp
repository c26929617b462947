#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

// The namespace sits inside `runtime` because a global `sync` collides with
// POSIX `void sync()`, which <unistd.h> (and through it <thread>) declares.
namespace runtime::sync {

// Why `try_send` handed the value back.
enum class TrySendFailure {
  Full,          // a bounded queue already holds `capacity` values
  Disconnected,  // the receiver is gone
};

template <class T>
struct TrySendError {
  TrySendFailure reason;
  T value;
};

// `send` fails only when the receiver is gone; the value comes back.
template <class T>
struct SendError {
  T value;
};

enum class TryRecvError {
  Empty,         // nothing queued, some sender still alive
  Disconnected,  // nothing queued and every sender is gone
};

// `recv` fails only once the queue is drained and every sender is gone.
struct RecvError {};

enum class RecvTimeoutError {
  Timeout,
  Disconnected,
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded();

namespace detail {

template <class T>
struct Channel {
  explicit Channel(std::size_t cap) : capacity(cap) {}

  bool full() const { return capacity != 0 && queue.size() >= capacity; }

  std::mutex mutex;
  std::condition_variable not_empty;  // the receiver waits here
  std::condition_variable not_full;   // blocked senders wait here
  std::deque<T> queue;
  const std::size_t capacity;  // 0 means unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

// Sending end. Copy it to give each producer its own; the channel disconnects
// for the receiver when the last copy is dropped. A moved-from sender is inert:
// every send on it fails as Disconnected and hands the value back.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : channel_(other.channel_) {
    if (channel_) {
      std::lock_guard lock(channel_->mutex);
      ++channel_->senders;
    }
  }
  Sender(Sender&& other) noexcept : channel_(std::move(other.channel_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value if there is room now; never waits.
  std::expected<void, TrySendError<T>> try_send(T value) const {
    if (!channel_) return refused(TrySendFailure::Disconnected, std::move(value));
    {
      std::lock_guard lock(channel_->mutex);
      if (!channel_->receiver_alive) {
        return refused(TrySendFailure::Disconnected, std::move(value));
      }
      if (channel_->full()) return refused(TrySendFailure::Full, std::move(value));
      channel_->queue.push_back(std::move(value));
    }
    channel_->not_empty.notify_one();
    return {};
  }

  // Queues the value, waiting while a bounded queue is full. Wakes with the
  // value handed back when the receiver is dropped meanwhile.
  std::expected<void, SendError<T>> send(T value) const {
    if (!channel_) return refused(std::move(value));
    {
      std::unique_lock lock(channel_->mutex);
      channel_->not_full.wait(lock, [&] { return !channel_->receiver_alive || !channel_->full(); });
      if (!channel_->receiver_alive) return refused(std::move(value));
      channel_->queue.push_back(std::move(value));
    }
    channel_->not_empty.notify_one();
    return {};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();

  explicit Sender(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

  // The value handed back is moved once, straight into the error: through a temporary
  // std::unexpected it would be moved twice, and GCC 12 then takes a moved value that holds a
  // std::expected of its own for one that "may be used uninitialized".
  static std::expected<void, TrySendError<T>> refused(TrySendFailure reason, T&& value) {
    return std::expected<void, TrySendError<T>>(std::unexpect, reason, std::move(value));
  }
  static std::expected<void, SendError<T>> refused(T&& value) {
    return std::expected<void, SendError<T>>(std::unexpect, std::move(value));
  }

  void release() noexcept {
    if (!channel_) return;
    bool last = false;
    {
      std::lock_guard lock(channel_->mutex);
      last = --channel_->senders == 0;
    }
    if (last) channel_->not_empty.notify_all();
    channel_.reset();
  }

  std::shared_ptr<detail::Channel<T>> channel_;
};

// Receiving end; one consumer, so it moves but does not copy. Dropping it
// disconnects every sender, wakes those blocked in `send` and destroys the
// values still queued. A moved-from receiver is inert and reports Disconnected.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : channel_(std::move(other.channel_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Takes the oldest value if one is queued; never waits. Values queued before
  // the last sender went are still delivered before Disconnected.
  std::expected<T, TryRecvError> try_recv() {
    if (!channel_) return std::unexpected(TryRecvError::Disconnected);
    std::unique_lock lock(channel_->mutex);
    if (channel_->queue.empty()) {
      return std::unexpected(channel_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
    }
    return pop(lock);
  }

  // Waits for a value; fails once the queue is drained and every sender is gone.
  std::expected<T, RecvError> recv() {
    if (!channel_) return std::unexpected(RecvError{});
    std::unique_lock lock(channel_->mutex);
    channel_->not_empty.wait(lock, [&] { return !channel_->queue.empty() || channel_->senders == 0; });
    if (channel_->queue.empty()) return std::unexpected(RecvError{});
    return pop(lock);
  }

  // As `recv`, giving up after `timeout`.
  template <class Rep, class Period>
  std::expected<T, RecvTimeoutError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!channel_) return std::unexpected(RecvTimeoutError::Disconnected);
    std::unique_lock lock(channel_->mutex);
    const bool ready =
        channel_->not_empty.wait_for(lock, timeout, [&] { return !channel_->queue.empty() || channel_->senders == 0; });
    if (!ready) return std::unexpected(RecvTimeoutError::Timeout);
    if (channel_->queue.empty()) return std::unexpected(RecvTimeoutError::Disconnected);
    return pop(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();

  explicit Receiver(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

  T pop(std::unique_lock<std::mutex>& lock) {
    T value = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    lock.unlock();
    channel_->not_full.notify_one();
    return value;
  }

  void release() noexcept {
    if (!channel_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(channel_->mutex);
      channel_->receiver_alive = false;
      dropped.swap(channel_->queue);
    }
    channel_->not_full.notify_all();
    channel_.reset();
    // `dropped` goes here, outside the lock: a queued value's destructor may be slow.
  }

  std::shared_ptr<detail::Channel<T>> channel_;
};

// A queue holding at most `capacity` values (at least 1): `try_send` refuses
// with Full and `send` waits while it is full.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  static_assert(std::is_object_v<T> && std::is_move_constructible_v<T>);
  if (capacity == 0) throw std::invalid_argument("a bounded channel needs a capacity of at least 1");
  auto channel = std::make_shared<detail::Channel<T>>(capacity);
  return {Sender<T>(channel), Receiver<T>(channel)};
}

// A queue without a bound: sending never waits and never reports Full.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  static_assert(std::is_object_v<T> && std::is_move_constructible_v<T>);
  auto channel = std::make_shared<detail::Channel<T>>(0);
  return {Sender<T>(channel), Receiver<T>(channel)};
}

}  // namespace runtime::sync
