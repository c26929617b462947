#pragma once

// The controls a paint drew, for the events, tooltips and accessibility that follow it.
// Painting is immediate-mode: every paint clears the list and each control drawn appends
// itself, so nothing keeps a second table of where things are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/ui/access/access.hpp"
#include "runtime/ui/paint/geometry.hpp"

namespace ui {

struct Control {
  Rect bounds;             // after registration
  std::size_t action = 0;  // the application's own index for what pressing does
  std::string id = {};     // semantic identifier, stable across frames
  std::string label = {};  // accessible label
  Role role = Role::Button;
  std::optional<bool> toggled = std::nullopt;
  std::optional<bool> expanded = std::nullopt;
  bool disabled = false;
};

// The smallest comfortable pointer target: `drawn` grown about its centre to at least
// 44 × 44, then clamped to `content`.
Rect touch_target(Rect drawn, Rect content);

class ControlList {
 public:
  void clear() { controls_.clear(); }
  // Registers the drawn rectangle as it is.
  void add_exact(Control control) { controls_.push_back(std::move(control)); }
  // Registers the drawn rectangle grown to a touch target within `content`.
  void add_touch_target(Control control, Rect content);
  // The last-registered control whose bounds hold the point: the one drawn on top.
  const Control* topmost_at(Point point) const;
  // The first control with this semantic identifier.
  const Control* find(std::string_view id) const;
  std::span<const Control> all() const { return controls_; }

 private:
  std::vector<Control> controls_;
};

}  // namespace ui
