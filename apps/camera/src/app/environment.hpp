#pragma once

#include <optional>
#include <string_view>

#include "apps/camera/src/app/screen.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/ui/geometry.hpp"

namespace camera {

// Parsers for the CAMERA_ variables that steer a run (and every headless shot). Each
// returns nothing for text that does not parse, which leaves the application unchanged.
std::optional<CameraScreen> parse_screen(std::string_view text);
std::optional<CameraMode> parse_mode(std::string_view text);
std::optional<double> parse_scroll(std::string_view text);
std::optional<ui::Point> parse_hover(std::string_view text);

// The variable's value, or nothing when it is not set.
std::optional<std::string_view> environment(const char* name);

}  // namespace camera
