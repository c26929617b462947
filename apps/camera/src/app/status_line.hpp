#pragma once

#include <optional>
#include <string>

#include "runtime/ui/widgets/widgets.hpp"

namespace camera {

// The one line of feedback the user sees, its tone, and whether the picture must be painted
// again. Every owner of the record reports through it; the toolkit clears the repaint mark.
struct StatusLine {
  std::optional<std::string> text;
  ui::toast::Tone tone = ui::toast::Tone::Plain;
  bool repaint = true;

  void show(std::string message, ui::toast::Tone how = ui::toast::Tone::Plain) {
    text = std::move(message);
    tone = how;
    repaint = true;
  }
  // Something the user asked for went wrong.
  void fail(std::string message) { show(std::move(message), ui::toast::Tone::Failure); }
  // Nothing went wrong, but nothing happened either, and the user can change that.
  void caution(std::string message) { show(std::move(message), ui::toast::Tone::Caution); }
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
