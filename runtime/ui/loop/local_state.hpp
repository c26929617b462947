#pragma once

#include <memory>
#include <utility>

#include "runtime/ui/loop/wake.hpp"

namespace ui {

// A value shared between the application and a widget: the widget writes it as the user
// works, the application reads it when it needs it. Copies share one value. A change wakes
// the event loop, so the next frame shows it. UI thread only.
template <class T>
class LocalState {
 public:
  explicit LocalState(T initial = T{}, WakeHandle wake = {})
      : shared_(std::make_shared<Shared>(std::move(initial), std::move(wake))) {}

  const T& get() const { return shared_->value; }

  // Stores the value and wakes the loop, unless it equals the value held.
  void set(T value) {
    if (value == shared_->value) return;
    shared_->value = std::move(value);
    shared_->wake.wake();
  }

 private:
  struct Shared {
    Shared(T v, WakeHandle w) : value(std::move(v)), wake(std::move(w)) {}
    T value;
    WakeHandle wake;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace ui
