#pragma once

// One painting function per screen. Each reads the record through a view made for it and
// keeps only the pictures it converts, so that a repaint costs no conversion.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apps/camera/src/app/screen.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/ui/painter.hpp"

namespace camera {

// What the Camera screen shows.
struct CameraScreenView {
  CameraState camera_state = CameraState::Ready;
  bool disk_backed = false;
  // Disk-backed: the newest camera frame and its number; none before the first one.
  std::shared_ptr<const Frame> latest_frame;
  std::uint64_t frame_number = 0;
  bool camera_wanted = false;  // a camera is chosen (it may still be opening)
  Facing facing = Facing::Back;
  std::optional<std::int64_t> recording_seconds;  // elapsed, while recording
  bool has_recent_capture = false;
  const ui::Image* capture_thumbnail = nullptr;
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
};

void paint_camera_screen(ui::Painter& painter, ui::Rect area, const CameraScreenView& view, ViewfinderCache& cache);
void paint_scanner_screen(ui::Painter& painter, ui::Rect area);
void paint_documents_screen(ui::Painter& painter, ui::Rect area);
void paint_settings_screen(ui::Painter& painter, ui::Rect area);

// The bar with the screen's title that the screens other than Camera begin with.
void paint_screen_header(ui::Painter& painter, ui::Rect area, CameraScreen screen);

}  // namespace camera
