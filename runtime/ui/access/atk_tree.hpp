#pragma once

// The accessibility tree as ATK objects, which the AT-SPI bridge publishes to screen
// readers and automation. The application's tree is rebuilt by every paint; this keeps one
// ATK object per element across paints (matched by semantic identifier), updates it in place
// and emits the signals that tell clients what changed.

#include <functional>
#include <memory>
#include <string>

#include "runtime/ui/access/access.hpp"
#include "runtime/ui/paint/geometry.hpp"

extern "C" {
struct _AtkObject;
}

namespace ui {

// Where the window is: logical coordinates times `scale` are window pixels, and `origin`
// is the window's top-left corner on the screen.
struct WindowPlacement {
  Point origin = {};
  double scale = 1.0;
  bool active = false;  // the window has the keyboard focus
};

class AtkTree {
 public:
  // `press` receives the identifier of an action that a client performed. It is called from
  // inside the ATK call, so it must only queue the identifier for the event loop.
  AtkTree(std::string window_title, std::function<void(std::string)> press);
  AtkTree(const AtkTree&) = delete;
  AtkTree& operator=(const AtkTree&) = delete;
  ~AtkTree();

  // Brings the objects in step with `root` (the application's tree) and the window.
  void update(const AccessNode& root, const WindowPlacement& window);

  // The application object: role application, one child, the window (role frame), whose
  // children are the root's children. Owned by the tree.
  _AtkObject* root() const;

  struct Impl;  // the objects and their entries; public only for the GObject callbacks

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
