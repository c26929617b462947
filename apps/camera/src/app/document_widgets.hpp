#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "apps/camera/src/app/document_controller.hpp"
#include "apps/camera/src/app/screens/screens.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "runtime/ui/access/access.hpp"
#include "runtime/ui/loop/wake.hpp"
#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/widgets/crop_editor.hpp"
#include "runtime/ui/widgets/popover.hpp"

namespace camera {

// The Documents screen's own widgets, which float over it and take input before its controls:
// the popover of a scan setting's choices and the crop editor while a page is cropped, with
// where the screen's last paint placed the setting controls and the page they open at.
class DocumentWidgets {
 public:
  explicit DocumentWidgets(ui::WakeHandle wake) : wake_(std::move(wake)) {}

  const ui::Popover& popover() const { return popover_; }
  // The setting whose choices the popover shows, while it is open.
  std::optional<ScanSetting> open_setting() const;
  bool crop_editor_open() const { return crop_editor_.has_value(); }
  // The editor to draw in place of the page; none while no page is cropped.
  ui::ImageCropEditor* crop_editor() { return crop_editor_ ? &*crop_editor_ : nullptr; }
  // Where the Documents screen keeps what its last paint placed.
  DocumentsCache& layout() { return layout_; }

  // An event, offered to the open popover and then (on the Documents screen) to the crop
  // editor: a choice in the popover applies to its setting. False when both let it pass.
  bool handle_event(const ui::Event& event, bool documents_shown, DocumentController& documents,
                    StatusLine& status);
  // A press by semantic identifier, offered in the same order.
  bool perform_action(std::string_view id, bool documents_shown, DocumentController& documents,
                      StatusLine& status);
  // The setting's choices, at the control that asked for them; nothing while the document is busy.
  void open_setting_popover(ScanSetting setting, const DocumentController& documents);
  // The crop editor follows the document: made when a crop begins, gone when it ends.
  void follow_crop(const DocumentModel& model);
  // What the crop editor holds, made sound, as the document's crop selection.
  CropSelection chosen_crop() const;

  // The accessible nodes of what is open, for the tree under the screen's controls.
  void add_access_nodes(std::vector<ui::AccessNode>& nodes, bool documents_shown) const;
  void draw_popover(ui::Painter& painter, ui::Rect content);

 private:
  bool answer_popover(const ui::PopoverResponse& response, DocumentController& documents, StatusLine& status);

  ui::WakeHandle wake_;
  ui::Popover popover_{"camera.popover"};
  std::optional<ScanSetting> popover_setting_;
  std::optional<ui::ImageCropEditor> crop_editor_;
  ui::LocalState<ui::CropSelection> crop_selection_;
  DocumentsCache layout_;
};

}  // namespace camera
