#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/registry.hpp"
#include "runtime/ui/access/access.hpp"
#include "runtime/ui/loop/event.hpp"
#include "runtime/ui/paint/geometry.hpp"

namespace ui {

class Painter;

using MonotonicClock = std::chrono::steady_clock;

// The application object: the toolkit owns it and calls it from the UI thread only.
// Defaults describe an application with nothing to add.
class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  virtual ~App() = default;

  virtual std::string_view type_name() const = 0;
  virtual std::string_view display_name() const { return type_name(); }
  virtual std::string_view identifier() const { return {}; }

  // Once per turn of the event loop, before painting.
  virtual void tick() {}
  virtual void layout(Rect content) { content_ = content; }
  virtual Rect content_rect() const { return content_; }
  virtual void paint(Painter& painter) = 0;
  // Returns whether the event was used.
  virtual bool handle_event(const Event&) { return false; }

  // 1 while the window is focused, 0 otherwise.
  virtual void set_active(std::uint8_t) {}
  // Asks for coarse periodic ticks while the window is not focused.
  virtual bool needs_timer_ticks() const { return false; }
  // The next instant at which the loop must tick even without input.
  virtual std::optional<MonotonicClock::time_point> next_wake_up() const { return std::nullopt; }
  virtual bool busy() const { return false; }
  // Work is under way whose result the next frame would show (a picture being rendered, a
  // device opening); a headless shot waits for it, within a bound.
  virtual bool awaiting_results() const { return false; }

  // Adds the rectangles that must be repainted; empty when nothing changed.
  virtual void damage(std::vector<Rect>&) const {}
  virtual void mark_clean() {}

  // What assistive technology sees: the root (the application) and its elements as the last
  // paint left them.
  virtual AccessNode accessibility_tree() const {
    return AccessNode{.role = Role::Application, .label = std::string(display_name()), .bounds = content_rect()};
  }
  // Presses the element with this semantic identifier as a click would; false when nothing
  // answers it.
  virtual bool perform_semantic_action(std::string_view) { return false; }

  // The kinds of typed action this application can decode from stored JSON.
  actions::ActionRegistry& action_registry_mut() { return action_registry_; }

 private:
  Rect content_;
  actions::ActionRegistry action_registry_;
};

}  // namespace ui
