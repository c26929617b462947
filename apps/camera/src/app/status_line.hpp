#pragma once

#include <optional>
#include <string>

namespace camera {

// The one line of feedback the user sees, and whether the picture must be painted again.
// Every owner of the record reports through it; the toolkit clears the repaint mark.
struct StatusLine {
  std::optional<std::string> text;
  bool repaint = true;

  void show(std::string message) {
    text = std::move(message);
    repaint = true;
  }
  void clear() { text.reset(); }
  void changed() { repaint = true; }
  // Replaces a mirrored value and asks for a repaint only when it changed.
  template <typename T>
  void update(T& field, T value) {
    if (field != value) {
      field = std::move(value);
      repaint = true;
    }
  }
};

}  // namespace camera
