#pragma once

#include <cstdint>

namespace camera {

enum class CameraScreen : std::uint8_t { Camera = 0, Scanner = 1, Documents = 2, Settings = 3 };

// What the viewfinder can show; Ready means no problem is known.
enum class CameraState : std::uint8_t { NoCamera = 0, AccessRefused = 1, Failed = 2, Ready = 255 };

}  // namespace camera
