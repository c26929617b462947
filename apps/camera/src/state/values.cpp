#include "apps/camera/src/state/values.hpp"

namespace camera {

std::string_view record_form(CameraMode mode) { return mode == CameraMode::Video ? "Video" : "Photo"; }
std::string_view document_form(CameraMode mode) { return mode == CameraMode::Video ? "video" : "photo"; }

namespace {
struct FacingForms {
  std::string_view record;
  std::string_view document;
  std::string_view label;
  std::uint8_t scene_offset;
};

constexpr FacingForms kFacingForms[] = {
    {"Back", "back", "Rear", 0},
    {"Front", "front", "Front", 3},
    {"Wide", "wide", "Ultra-wide", 2},
};

const FacingForms& forms(Facing facing) {
  const auto index = static_cast<std::size_t>(facing);
  return kFacingForms[index < std::size(kFacingForms) ? index : 0];
}
}  // namespace

std::string_view record_form(Facing facing) { return forms(facing).record; }
std::string_view document_form(Facing facing) { return forms(facing).document; }
std::string_view label(Facing facing) { return forms(facing).label; }
std::uint8_t sample_scene_offset(Facing facing) { return forms(facing).scene_offset; }

}  // namespace camera
