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
  nodes.reserve(controls_.list().all().size() + 2);
  for (const ui::Control& control : controls_.list().all()) {
    nodes.push_back(ui::AccessNode{.role = control.role,
                                   .label = control.label,
                                   .bounds = control.bounds,
                                   .id = control.id,
                                   .toggled = control.toggled,
                                   .expanded = control.expanded,
                                   .disabled = control.disabled});
  }
  if (popover_.is_open()) nodes.push_back(popover_.access_node());
  if (crop_editor_ && nav_.screen() == CameraScreen::Documents) nodes.push_back(crop_editor_->access_node());
  return ui::AccessNode{.role = ui::Role::Application, .label = "Camera", .bounds = content_rect()}.with_children(
      std::move(nodes));
}

bool CameraApp::perform_semantic_action(std::string_view id) {
  // What floats over the screen answers first, as it takes events first.
  if (popover_.is_open() && answer_popover(popover_.perform_action(id))) return true;
  if (crop_editor_ && nav_.screen() == CameraScreen::Documents && crop_editor_->perform_action(id)) {
    status_.changed();
    return true;
  }
  // Only what the last paint drew can be pressed.
  const ui::Control* control = controls_.list().find(id);
  if (!control || control->disabled) return false;
  handle_command(controls_.command_of(*control));
  return true;
}

}  // namespace camera
