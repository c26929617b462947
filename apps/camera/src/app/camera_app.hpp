#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "apps/camera/src/app/screen.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/ui/app.hpp"
#include "runtime/ui/painter.hpp"

namespace camera {

// The whole state of the running application. The toolkit owns it and calls it on the UI
// thread only. A record without a library directory is the in-memory application of
// headless shots: it reads and writes no files and shows sample pictures.
class CameraApp final : public ui::App {
 public:
  explicit CameraApp(std::optional<std::filesystem::path> library_dir);
  ~CameraApp() override;

  std::string_view type_name() const override { return "camera::app::CameraApp"; }
  std::string_view display_name() const override { return "CameraApp"; }
  std::string_view identifier() const override { return "camera_app"; }

  void tick() override;
  void paint(ui::Painter& painter) override;
  bool handle_event(const ui::Event& event) override;
  void set_active(std::uint8_t active) override;
  void damage(std::vector<ui::Rect>& rects) const override;
  void mark_clean() override { repaint_ = false; }

  const std::optional<std::filesystem::path>& library_dir() const { return library_dir_; }
  CameraScreen screen() const { return screen_; }
  CameraMode capture_mode() const { return capture_mode_; }
  Facing facing() const { return facing_; }
  double scroll_offset() const { return scroll_offset_; }
  ui::Point hover() const { return hover_; }
  const std::optional<std::string>& status() const { return status_; }
  bool needs_repaint() const { return repaint_; }

 private:
  void apply_environment();
  void paint_viewfinder(ui::Painter& painter, ui::Rect area);
  void paint_screen_header(ui::Painter& painter, ui::Rect area);

  // library
  std::optional<std::filesystem::path> library_dir_;
  // screens
  CameraScreen screen_ = CameraScreen::Camera;
  double scroll_offset_ = 0;
  ui::Point hover_{-1000, -1000};
  bool repaint_ = true;
  std::uint8_t active_ = 0;
  std::optional<std::string> status_;
  // capture
  CameraMode capture_mode_ = CameraMode::Photo;
  Facing facing_ = Facing::Back;

  // The sample picture of the in-memory viewfinder, kept for the size and scene it was
  // painted for: painting one costs milliseconds, a repaint must not.
  struct SampleImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t scene = 0;
    ui::Image image;
  };
  std::optional<SampleImage> sample_image_;
};

}  // namespace camera
