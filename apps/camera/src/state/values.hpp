#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace camera {

enum class CameraMode : std::uint8_t { Photo = 0, Video = 1 };

// Stored as one byte; readers treat any value but 0 as PNG.
enum class PhotoFormat : std::uint8_t { Jpeg = 0, Png = 1 };

// Lens positions; the index is also the position in the camera list.
enum class Facing : std::uint8_t { Back = 0, Front = 1, Wide = 2 };

std::string_view record_form(CameraMode mode);
std::string_view document_form(CameraMode mode);

std::string_view record_form(Facing facing);
std::string_view document_form(Facing facing);
std::string_view label(Facing facing);

// The sample scenes shown for a lens when there is no real camera.
std::uint8_t sample_scene_offset(Facing facing);

}  // namespace camera
