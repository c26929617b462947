#pragma once

#include <string_view>

#include "runtime/ui/launch.hpp"

namespace ui {

// Opens the window, builds the application through the configuration's factory and runs
// the event loop until the window is closed. Returns the process exit code; without a
// display it explains how to render headless instead and returns 1.
int run_window(const LaunchConfig& config, const LaunchArgs& args, std::string_view program);

}  // namespace ui
