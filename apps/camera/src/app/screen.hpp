#pragma once

#include <cstdint>
#include <string_view>

namespace camera {

enum class CameraScreen : std::uint8_t { Camera = 0, Scanner = 1, Documents = 2, Settings = 3 };

std::string_view screen_title(CameraScreen screen);

}  // namespace camera
