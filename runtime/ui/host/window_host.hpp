#pragma once

#include <string_view>

#include "runtime/ui/launch/launch.hpp"

namespace ui {

// Opens the window, builds the application through the configuration's factory and runs
// the event loop until the window is closed. Returns the process exit code; without a
// display it explains how to render headless instead and returns 1.
int run_window(const LaunchConfig& config, const LaunchArgs& args, std::string_view program);

// Asks for the window to be raised and given focus once the current turn of the loop ends
// (another program asked to see it). UI thread only; without a window it does nothing.
void request_window_present();

}  // namespace ui
