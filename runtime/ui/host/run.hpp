#pragma once

// The program's entry: the command line read against the application's configuration, then
// a headless shot, a launch mode or the window.

#include <span>
#include <string_view>

#include "runtime/ui/launch/launch.hpp"

namespace ui {

// Parses, then runs the shot hook, the launch-mode hook and otherwise the window.
// Returns the process exit code: 2 for options it cannot read (or that check_args refuses),
// 1 for a failed launch mode (including running out of memory in one), else what the
// window returns. While the hooks run, SIGINT, SIGTERM and SIGHUP first remove the
// temporary files and end the programs they started (runtime/interrupt). run_or_exit exits
// with the code, or with 1 when standard output could not be written.
int run(const LaunchConfig& config, std::span<const std::string_view> args, std::string_view program);
[[noreturn]] void run_or_exit(const LaunchConfig& config, int argc, char** argv);

}  // namespace ui
