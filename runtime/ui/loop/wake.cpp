/*
 * Routes wake-ups from any thread to the event loop. Handles made by for_event_loop read a
 * process-wide function pointer that the window host stores, and other handles call their own
 * shared function.
 */
#include "runtime/ui/loop/wake.hpp"

#include <atomic>

namespace ui {
namespace {

std::atomic<void (*)()> event_loop_wake{nullptr};

}  // namespace

WakeHandle WakeHandle::for_event_loop() {
  return WakeHandle([] {
    // The acquire load pairs with the release store in install_event_loop_wake. A null pointer
    // means no loop is installed, and the wake is dropped.
    if (auto* wake = event_loop_wake.load(std::memory_order_acquire)) wake();
  });
}

WakeHandle::WakeHandle(std::function<void()> wake)
    : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}

void WakeHandle::wake() const {
  if (wake_ && *wake_) (*wake_)();
}

namespace detail {

void install_event_loop_wake(void (*wake)()) { event_loop_wake.store(wake, std::memory_order_release); }

}  // namespace detail
}  // namespace ui
