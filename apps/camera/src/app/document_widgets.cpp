/*
 * Routes input between the Documents screen's floating widgets and the DocumentController. Events
 * and actions go first to an open popover, and its chosen index is applied to the scan setting the
 * popover was opened for. If the popover ignores the input and the Documents screen is shown, the
 * crop editor gets it next. follow_crop has to be called as the model changes: it makes the editor
 * when a crop opens and drops it when the crop closes. chosen_crop reads the result back through
 * crop_selection_, the LocalState the editor was given.
 */
#include "apps/camera/src/app/document_widgets.hpp"

#include <utility>

namespace camera {

std::optional<ScanSetting> DocumentWidgets::open_setting() const {
  return popover_.is_open() ? popover_setting_ : std::nullopt;
}

bool DocumentWidgets::answer_popover(const ui::PopoverResponse& response, DocumentController& documents,
                                     StatusLine& status) {
  // Ignored means the popover let the input pass, so the caller may offer it to the crop editor.
  if (response.kind == ui::PopoverResponse::Kind::Ignored) return false;
  // A choice applies only while the setting is remembered; once the popover has closed,
  // popover_setting_ is cleared, whether or not anything was chosen.
  if (const auto chosen = response.chosen(); chosen && popover_setting_) {
    documents.choose_setting(*popover_setting_, *chosen, status);
  }
  if (!popover_.is_open()) popover_setting_.reset();
  status.changed();
  return true;
}

bool DocumentWidgets::handle_event(const ui::Event& event, bool documents_shown, DocumentController& documents,
                                   StatusLine& status) {
  // answer_popover returns false only for Ignored, so an open popover takes every input it does
  // not ignore.
  if (popover_.is_open() && answer_popover(popover_.handle_event(event), documents, status)) return true;
  if (crop_editor_ && documents_shown && crop_editor_->handle_event_at(event, layout_.page_rect)) {
    status.changed();
    return true;
  }
  return false;
}

bool DocumentWidgets::perform_action(std::string_view id, bool documents_shown, DocumentController& documents,
                                     StatusLine& status) {
  if (popover_.is_open() && answer_popover(popover_.perform_action(id), documents, status)) return true;
  if (crop_editor_ && documents_shown && crop_editor_->perform_action(id)) {
    status.changed();
    return true;
  }
  return false;
}

void DocumentWidgets::open_setting_popover(ScanSetting setting, const DocumentController& documents) {
  // Nothing opens while the controller is busy or when the setting offers no choices. The anchor
  // is looked up by the setting's numeric value in what the last paint stored.
  if (documents.busy()) return;
  SettingChoices choices = documents.setting_choices(setting);
  if (choices.labels.empty()) return;
  popover_.open_at(layout_.anchors[static_cast<std::size_t>(setting)], std::move(choices.title),
                   std::move(choices.labels), choices.current);
  popover_setting_ = setting;
}

void DocumentWidgets::follow_crop(const DocumentModel& model) {
  if (!model.crop_open()) {
    crop_editor_.reset();
    return;
  }
  // An editor that is already open is kept, so repeated calls do not reset its selection to the
  // model's.
  if (crop_editor_) return;
  const DocumentPage& page = model.document().pages.at(model.crop_page());
  // The editor shows the page as captured, before its crop and turn (the selection is
  // relative to that image), from its display copy when it has one.
  const image::RgbaImage& shown = page.display ? *page.display : *page.image;
  const CropSelection& start = model.crop_selection();
  // A fresh LocalState tied to wake_ is seeded with the model's selection. The editor gets the
  // full size of the captured image, which can differ from the display copy it draws.
  crop_selection_ = ui::LocalState<ui::CropSelection>(ui::CropSelection{start.left, start.top, start.right, start.bottom},
                                                     wake_);
  crop_editor_.emplace(ui::Image::from_rgba(shown.pixels, shown.width, shown.height), page.image->width,
                       page.image->height, crop_selection_,
                       ui::ImageCropEditor::Options{.id = "camera.document.crop", .label = "Crop selection"});
}

CropSelection DocumentWidgets::chosen_crop() const {
  // Sanitized on each read; the editor's own state is left as the user made it.
  const ui::CropSelection chosen = crop_selection_.get().sanitized();
  return {chosen.left, chosen.top, chosen.right, chosen.bottom};
}

void DocumentWidgets::add_access_nodes(std::vector<ui::AccessNode>& nodes, bool documents_shown) const {
  if (popover_.is_open()) nodes.push_back(popover_.access_node());
  if (crop_editor_ && documents_shown) nodes.push_back(crop_editor_->access_node());
}

void DocumentWidgets::draw_popover(ui::Painter& painter, ui::Rect content) {
  if (popover_.is_open()) popover_.draw(painter, content);
}

}  // namespace camera
