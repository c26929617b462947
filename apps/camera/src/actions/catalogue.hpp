#pragma once

// The camera's actions as the desktop, other programs and the assistant see them: a tree of
// resources rebuilt from a snapshot of the application's state, so titles and availability
// always tell the present.

#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/actions/operation.hpp"
#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/actions/catalog.hpp"

namespace camera {

// What the catalogue reads of the application, taken on the UI thread.
struct CatalogueState {
  bool camera_usable = false;
  CameraMode mode = CameraMode::Photo;
  bool recording = false;
  Facing facing = Facing::Back;
  std::optional<std::string> selected_device;
  std::vector<std::string> devices;  // device paths, as listed for the chooser
  CameraSettings settings = default_settings();
  std::optional<CaptureRecord> recent_capture;
  bool image_picker_open = false;
  bool document_busy = false;
  bool scanner_selected = false;
  bool page_selected = false;
};

// "camera.photo:" or "camera.video:" followed by the capture's identifier.
std::string capture_resource_id(const CaptureRecord& capture);
inline constexpr std::string_view kOpenCaptureAction = "open";

// The action identifier of a camera device: "camera-device-" and the node's name ("video0").
std::string device_action_id(const std::string& device);

// Why the operation cannot run now, as the catalogue lists it; nothing when it can.
std::optional<actions::Unavailable> operation_unavailability(const CameraOperation& op, const CatalogueState& state);

// The root resource "camera" with its children "camera.capture", "camera.settings",
// "camera.scanner" and "camera.document-scanner". An entry the framework refuses is left out.
actions::Resource build_action_resource(const CatalogueState& state);

}  // namespace camera
