#pragma once

// Input as the event loop hands it to the application and its widgets.

#include <cstdint>

#include "runtime/ui/paint/geometry.hpp"

namespace ui {

enum class PointerButton : std::uint8_t { Primary, Middle, Secondary };

enum class Key : std::uint8_t {
  Unknown,
  Enter,
  Escape,
  Space,
  Tab,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Character,  // a printable key; Event::character holds its lower-case code point
};

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// Input in the application's logical coordinates, already translated from the window system.
struct Event {
  enum class Kind : std::uint8_t { PointerMove, PointerPress, PointerRelease, PointerLeave, Wheel, KeyPress };

  Kind kind = Kind::PointerMove;
  Point position = {};                            // pointer events
  PointerButton button = PointerButton::Primary;  // press and release
  Point wheel_delta = {};                         // wheel: positive y scrolls content up
  Key key = Key::Unknown;                         // key press
  char32_t character = 0;                         // key press of Key::Character
  Modifiers modifiers = {};
};

}  // namespace ui
