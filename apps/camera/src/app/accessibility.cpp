// What assistive technology sees: the controls of the last paint as accessible nodes, and
// presses by semantic identifier that end where a click would.

#include "apps/camera/src/app/camera_app.hpp"

namespace camera {

std::array<std::string, 5> CameraApp::document_setting_values() const {
  const ScannerSettings& scanners = documents_.scanners();
  const auto chosen = [&](ScanSetting setting) -> std::string {
    const auto index = scanners.chosen_index(setting);
    const auto labels = scanners.choice_labels(setting);
    return index && *index < labels.size() ? labels[*index] : std::string();
  };
  const ScannerInfo* scanner = documents_.selected_scanner();
  return {scanner ? scanner->name : std::string("none selected"),
          std::to_string(scanners.scan_options().dpi) + " DPI", chosen(ScanSetting::Color),
          chosen(ScanSetting::Source), chosen(ScanSetting::Language)};
}

ui::AccessNode CameraApp::accessibility_tree() const {
  std::vector<ui::AccessNode> nodes;
  nodes.reserve(window_.controls.list().all().size() + 2);
  for (const ui::Control& control : window_.controls.list().all()) {
    nodes.push_back(ui::AccessNode{.role = control.role,
                                   .label = control.label,
                                   .bounds = control.bounds,
                                   .id = control.id,
                                   .toggled = control.toggled,
                                   .expanded = control.expanded,
                                   .disabled = control.disabled});
  }
  document_widgets_.add_access_nodes(nodes, nav_.screen() == CameraScreen::Documents);
  return ui::AccessNode{.role = ui::Role::Application, .label = "Camera", .bounds = content_rect()}.with_children(
      std::move(nodes));
}

bool CameraApp::perform_semantic_action(std::string_view id) {
  // What floats over the screen answers first, as it takes events first.
  if (document_widgets_.perform_action(id, nav_.screen() == CameraScreen::Documents, documents_, status_)) {
    return true;
  }
  // Only what the last paint drew can be pressed.
  const ui::Control* control = window_.controls.list().find(id);
  if (!control || control->disabled) return false;
  handle_command(window_.controls.command_of(*control));
  return true;
}

}  // namespace camera
