#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "runtime/ui/host/app.hpp"
#include "runtime/ui/launch/launch.hpp"
#include "runtime/ui/paint/theme.hpp"

namespace ui {

// A headless render that could not be completed; the launcher reports it and exits 1.
class ShotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The theme a headless shot is rendered with: the dark theme at scale 1, so that a
// shot's pixels match the logical coordinates of the interface.
Theme shot_theme(const LaunchArgs& args);

// Toolkit-side state a headless frame is rendered in: a shot shows a focused window.
struct State {
  std::uint8_t active = 1;
};

// Renders an application headless: tick, layout to the full size, paint.
class FrameHarness {
 public:
  FrameHarness(State state, std::unique_ptr<App> app, std::uint32_t width, std::uint32_t height, Theme theme);
  ~FrameHarness();
  FrameHarness(const FrameHarness&) = delete;
  FrameHarness& operator=(const FrameHarness&) = delete;

  // Renders one frame and writes it as a PNG; throws ShotError on failure.
  void render_png(const std::filesystem::path& path);

  App& app() { return *app_; }

 private:
  State state_;
  std::unique_ptr<App> app_;
  std::uint32_t width_;
  std::uint32_t height_;
  Theme theme_;
};

}  // namespace ui
