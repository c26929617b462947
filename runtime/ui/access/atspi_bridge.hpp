#pragma once

// Publishes an ATK tree on the AT-SPI accessibility bus, where screen readers and
// automation find the application.

#include <memory>

extern "C" {
struct _AtkObject;
}

namespace ui {

class AtspiBridge {
 public:
  // Whether to publish at all: a session bus is configured (without one the accessibility
  // bus cannot be found) and assistive technology is not turned off with NO_AT_BRIDGE=1.
  static bool wanted();

  // Asks the session bus for the accessibility bus without waiting; once it answers (on
  // GLib's default main context, which the caller's event loop runs) the bridge starts and
  // publishes `root`. A missing accessibility bus leaves the application unpublished.
  explicit AtspiBridge(_AtkObject* root);
  AtspiBridge(const AtspiBridge&) = delete;
  AtspiBridge& operator=(const AtspiBridge&) = delete;
  // Withdraws the application from the bus; `root` must still exist.
  ~AtspiBridge();

  bool started() const;

  struct State;  // shared with the pending D-Bus calls

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ui
