#pragma once

#include <functional>
#include <memory>

namespace ui {

// Lets any thread wake the event loop, so that a result sent through a channel is taken by
// the next tick at once instead of waiting for input or a timer. Cheap to copy; wake() is
// thread-safe and may be called as often as wanted: wakes that arrive before the loop has
// turned are merged into one.
class WakeHandle {
 public:
  // A handle on the running event loop; outside a window (headless shots, tests) it wakes
  // nothing.
  static WakeHandle for_event_loop();
  // A handle that calls `wake` instead (tests count wakes with it).
  explicit WakeHandle(std::function<void()> wake);
  // Wakes nothing.
  WakeHandle() = default;

  void wake() const;

 private:
  std::shared_ptr<const std::function<void()>> wake_;
};

namespace detail {

// The window host installs the loop's own wake-up while its loop runs and removes it
// (nullptr) before the loop ends; handles made by for_event_loop() go through it.
void install_event_loop_wake(void (*wake)());

}  // namespace detail
}  // namespace ui
