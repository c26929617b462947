/*
 * Holds the current screen, the screen that leaving Settings goes back to, the scroll offset and
 * the hover point. The setters return whether the value changed. set_screen swaps the screen
 * without recording where Settings returns to; show records it.
 */
#pragma once

#include "apps/camera/src/app/command.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "runtime/ui/paint/geometry.hpp"

namespace camera {

// Which screen is shown, where Settings returns to, and the pointer and scroll position.
class Navigation {
 public:
  CameraScreen screen() const { return screen_; }
  double scroll_offset() const { return scroll_offset_; }
  ui::Point hover() const { return hover_; }

  void show(CameraScreen screen) {
    // The return target is recorded only when entering Settings from another screen, so Scanner →
    // Settings → Settings → leave_settings still lands on Scanner.
    if (screen == CameraScreen::Settings && screen_ != CameraScreen::Settings) previous_screen_ = screen_;
    screen_ = screen;
  }
  void leave_settings() { screen_ = previous_screen_; }
  // Returns whether anything changed.
  bool set_screen(CameraScreen screen) { return std::exchange(screen_, screen) != screen; }
  bool set_scroll(double offset) { return std::exchange(scroll_offset_, offset) != offset; }
  bool set_hover(ui::Point point) { return std::exchange(hover_, point) != point; }
  void pointer_left() { hover_ = kNowhere; }

 private:
  // A point far off any surface, so no control counts as hovered after the pointer leaves.
  static constexpr ui::Point kNowhere{-1000, -1000};

  CameraScreen screen_ = CameraScreen::Camera;
  CameraScreen previous_screen_ = CameraScreen::Camera;
  double scroll_offset_ = 0;
  ui::Point hover_ = kNowhere;
};

}  // namespace camera
