#pragma once

// The configuration the launcher's tests declare: a flag, two value options (one listed
// twice), a launch mode and a message prefix.

#include "runtime/ui/launch/launch.hpp"

namespace ui::testing {

inline LaunchConfig test_config() {
  LaunchConfig config;
  config.application_id = "test.app";
  config.version = "1.2.3";
  config.flag_options = {"--disk"};
  config.value_options = {"--screen", "--mode", "--mode"};
  config.mode_options = {"--emit-photos"};
  config.message_prefix = "tester";
  return config;
}

}  // namespace ui::testing
