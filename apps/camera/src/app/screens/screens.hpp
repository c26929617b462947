#pragma once

// One painting function per screen. Each draws from a view of the record made for it,
// registers every control it draws, and keeps only the pictures it converts, so that a
// repaint costs no conversion.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/app/controls.hpp"
#include "apps/camera/src/app/document_controller.hpp"
#include "apps/camera/src/app/code_reader.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/codes/decode.hpp"
#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/ui/paint/painter.hpp"
#include "runtime/ui/widgets/crop_editor.hpp"
#include "runtime/ui/widgets/widgets.hpp"

namespace camera {

// What every screen paints with.
struct Canvas {
  ui::Painter& painter;
  ScreenControls& controls;
  ui::Rect content;
  // Panels switch to their large layout at a scale factor of 1.5 and up.
  bool large() const { return painter.theme().scale >= 1.5; }
};

// What the Camera screen shows.
struct CameraScreenView {
  // What the viewfinder shows (CameraManager::shown_state): Ready, or the card of a problem.
  CameraState camera_state = CameraState::Ready;
  PictureFeed feed = PictureFeed::SampleScenes;
  bool camera_usable = false;  // the shutter has a picture to take
  // From cameras: the newest frame and its number; none before the first one.
  std::shared_ptr<const Frame> latest_frame;
  std::uint64_t frame_number = 0;
  CameraMode mode = CameraMode::Photo;
  Facing facing = Facing::Back;
  CameraSettings settings = default_settings();
  std::optional<std::int64_t> recording_seconds;  // elapsed, while recording
  bool recording_sound = false;                   // a microphone records the take's sound
  std::optional<int> countdown_seconds;           // whole seconds left, while counting down
  std::optional<CameraMode> recent_capture_kind;  // none without a capture
  const ui::Image* capture_thumbnail = nullptr;
  std::vector<std::string> cameras;  // what the chooser offers
  std::optional<std::string> selected_camera;
  bool chooser_open = false;
};

// Pictures the Camera screen converted, kept for the frame or the size they were made for.
struct ViewfinderCache {
  // The latest camera frame as a paintable image, with the number of the frame it shows.
  std::optional<std::uint64_t> frame_number;
  ui::Image frame_image;
  // The in-memory viewfinder's sample scene: painting one costs milliseconds.
  struct Sample {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t scene = 0;
    friend bool operator==(const Sample&, const Sample&) = default;
  };
  std::optional<Sample> sample;
  ui::Image sample_image;
  // The in-memory Scanner screen's picture: a sample scene with a code on it, made for one
  // viewfinder size.
  std::optional<Sample> code_sample;
  ui::Image code_sample_image;
};

// What the Documents screen shows.
struct DocumentsScreenView {
  const DocumentController& documents;
  ui::Point hover;
  // Open while a page is being cropped; it draws in place of the page.
  ui::ImageCropEditor* crop_editor = nullptr;
};

// What the Documents screen keeps between frames: where its setting controls and its page
// were drawn, and the page made small for showing.
struct DocumentsCache {
  // Where each setting's popover opens, by setting (scanner, resolution, colour, source,
  // language).
  std::array<ui::Rect, 5> anchors{};
  ui::Rect page_rect;
  struct PreviewKey {
    std::shared_ptr<const image::RgbaImage> image;
    PageCrop crop;
    std::uint8_t rotation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
  };
  std::optional<PreviewKey> preview_key;
  ui::Image preview;
};

// What the Scanner screen shows.
struct ScannerScreenView {
  PictureFeed feed = PictureFeed::SampleScenes;
  // A picture to scan (CameraManager::usable).
  bool camera_available = false;
  std::shared_ptr<const Frame> latest_frame;
  std::uint64_t frame_number = 0;
  const std::optional<ScanHit>* result = nullptr;
  bool dismissed = false;
  std::optional<LiveOutline> outline;
  const std::vector<ScanRecord>* history = nullptr;
  std::int64_t now = 0;  // the record clock, for the history's times
  bool pick_pending = false;
};

void paint_camera_screen(Canvas& canvas, const CameraScreenView& view, ViewfinderCache& cache);
void paint_scanner_screen(Canvas& canvas, const ScannerScreenView& view, ViewfinderCache& cache);
// Where the Scanner screen shows its picture within the content rectangle.
ui::Rect scanner_viewfinder(ui::Rect content);
// The in-memory Scanner screen's sample picture for a viewfinder of this size: made again only
// when the size changes, and then decoded at once. Returns what the decoder found in a picture
// made by this call; nothing when the cached one was kept.
std::optional<std::optional<ScanHit>> refresh_code_sample(ViewfinderCache& cache, ui::Rect viewfinder);
void paint_documents_screen(Canvas& canvas, const DocumentsScreenView& view, DocumentsCache& cache);
// The sheet clamps the scroll offset it is given to what its content allows.
void paint_settings_sheet(Canvas& canvas, const CameraSettings& settings, double& scroll_offset);

// ---- Pieces the screens share ---------------------------------------------------

// The camera frame, converted to a paintable image once per frame; dark before the first one.
void paint_live_frame(ui::Painter& painter, ui::Rect area, const std::shared_ptr<const Frame>& frame,
                      std::uint64_t frame_number, ViewfinderCache& cache);
// Photo, Video, Codes, Docs; `selected` is the segment's index. Its lower edge sits at `bottom`,
// kModeSwitchInset above the content's bottom on every screen but the camera's viewfinder.
inline constexpr double kModeSwitchHeight = 34;
inline constexpr double kModeSwitchInset = 22;
void paint_mode_switch(Canvas& canvas, double centre_x, double bottom, int selected);
// A round icon button on the picture (radius 16), registered as a touch target.
void paint_icon_button(Canvas& canvas, ui::Point centre, std::string_view icon, CameraCommand command);
// The tooltip of the control under the pointer, for the few controls that have one.
void paint_hover_tooltip(Canvas& canvas, ui::Point pointer);
// The status toast in the tone its sender gave, kept clear of the screen's bottom controls.
void paint_status_toast(Canvas& canvas, CameraScreen screen, std::string_view text, ui::toast::Tone tone);

// The mode switch segment of the capture mode on the Camera screen.
int mode_switch_segment(CameraMode mode);

}  // namespace camera
