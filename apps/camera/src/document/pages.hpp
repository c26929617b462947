#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/camera/src/document/recognized_text.hpp"
#include "runtime/image/image.hpp"

// The multi-page document of the Documents mode: captured pages, each with its crop,
// quarter-turn rotation and recognised text, and one selected page that every edit
// applies to. It lives in memory only.
namespace camera {

// A rectangle of the captured image, in its pixels. Every setter keeps it non-empty and
// inside the image.
struct PageCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PageCrop&, const PageCrop&) = default;
};

// The crop editor's selection, relative to the captured image: 0 is the left/top edge,
// 1 the right/bottom edge.
struct CropSelection {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  friend bool operator==(const CropSelection&, const CropSelection&) = default;
};

struct DocumentPage {
  // Degrees recognition straightened the page by; only its magnitude is shown.
  std::optional<double> deskew_angle;
  // The page as captured; edits never change it, so an export or a recognition can share it
  // with the page instead of copying it. Never null.
  std::shared_ptr<const image::RgbaImage> image = std::make_shared<const image::RgbaImage>();
  // The captured image made small (see display_copy), which showing the page reads instead
  // of the full one; null when the captured image is small already.
  std::shared_ptr<const image::RgbaImage> display;
  std::optional<RecognizedText> recognized;
  PageCrop crop;
  std::uint8_t rotation = 0;  // clockwise quarter turns after cropping, 0..3
};

struct ScannedDocument {
  std::vector<DocumentPage> pages;
  // Meaningful only below the page count; 0 when there are no pages.
  std::size_t selected = 0;
};

inline constexpr std::string_view kCropOutsidePage = "crop must remain inside the captured page";

// Validates and stores a crop; a stored crop clears the page's recognised text and angle.
// Refused with kCropOutsidePage when empty or reaching past the image.
std::expected<void, std::string> set_crop(DocumentPage& page, PageCrop crop);

// The editor's selection of a crop, and the crop of a selection, for an image of
// width x height pixels. A selection always gives a crop set_crop accepts: values are
// clamped to the image and an empty or inverted selection becomes one pixel wide or high.
CropSelection selection_from_crop(const PageCrop& crop, std::uint32_t width, std::uint32_t height);
PageCrop crop_from_selection(const CropSelection& selection, std::uint32_t width, std::uint32_t height);

// The crop cut out of the captured image, then turned clockwise by the rotation. A crop
// reaching past the image is cut at its edge; an image whose buffer does not match its
// size gives an empty image.
image::RgbaImage effective_image(const DocumentPage& page);
// The effective image shrunk to fit max_width x max_height (never enlarged), for showing the
// page: made from the captured image directly, without the full-size copy.
image::RgbaImage page_preview(const DocumentPage& page, std::uint32_t max_width, std::uint32_t max_height);

// The longest side of a page's display copy: twice the largest page view, for sharpness.
inline constexpr std::uint32_t kDisplaySide = 1024;
// The image shrunk to fit kDisplaySide x kDisplaySide; null when it fits already. Made where
// the page is made (on the capture thread), so that the UI thread never reads a full page.
std::shared_ptr<const image::RgbaImage> display_copy(const image::RgbaImage& image);

// Text to put on the clipboard (when any) and the status that says what happened.
struct TextCopy {
  std::optional<std::string> clipboard;
  std::string status;
};

// The document with its crop editing state, as the Documents mode owns them. Each edit
// answers with the status text to show, or nothing when the status stays as it is.
// While a document task runs (task_running) the page list is locked: removing, moving,
// rotating and opening the crop editor are ignored, silently.
class DocumentModel {
 public:
  const ScannedDocument& document() const { return document_; }

  // Appends the page and selects it; answers "Page N captured". The display copy is made here
  // when the caller has none.
  std::string add_page(image::RgbaImage image, std::shared_ptr<const image::RgbaImage> display = nullptr);
  std::optional<std::string> remove_selected(bool task_running);
  // One place earlier or later; the page stays selected. Nothing at either end.
  std::optional<std::string> move_selected(bool later, bool task_running);
  std::optional<std::string> rotate_selected(bool task_running);

  // Opens the crop editor on the selected page, starting from its current crop. False
  // when refused; then nothing changed.
  bool begin_crop(bool task_running);
  // Applies the editor's selection to the page it was opened on and closes the editor.
  // Nothing when no editor is open.
  std::optional<std::string> apply_crop();
  void cancel_crop() { close_crop_editor(); }
  // Also done when a capture starts.
  void close_crop_editor() { crop_open_ = false; }
  bool crop_open() const { return crop_open_; }
  std::size_t crop_page() const { return crop_page_; }
  // The editor widget moves the selection while the user drags.
  CropSelection& crop_selection() { return crop_selection_; }
  const CropSelection& crop_selection() const { return crop_selection_; }

  // The selected page's recognised text; nothing when there is none to copy.
  std::optional<TextCopy> copy_text() const;

  // A finished recognition of the page at index, which was taken when it started (the
  // list cannot change meanwhile). Stored even when a crop came in between.
  void store_recognition(std::size_t index, RecognizedText text, std::optional<double> deskew_angle);

 private:
  ScannedDocument document_;
  bool crop_open_ = false;
  std::size_t crop_page_ = 0;
  CropSelection crop_selection_;
};

}  // namespace camera
