#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apps/camera/src/app/command.hpp"
#include "apps/camera/src/app/document_session.hpp"
#include "apps/camera/src/app/screen.hpp"
#include "apps/camera/src/capture/devices.hpp"
#include "apps/camera/src/capture/pipeline.hpp"
#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/values.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/ui/app.hpp"
#include "runtime/ui/painter.hpp"

namespace camera {

// The whole state of the running application. The toolkit owns it and calls it on the UI
// thread only. A record without a library directory is the in-memory application of
// headless shots: it reads and writes no files and shows sample pictures.
class CameraApp final : public ui::App {
 public:
  // Without a session the record works on an in-memory document. The worker is started here
  // unless one is given (tests hand in a worker that never started).
  explicit CameraApp(std::optional<std::filesystem::path> library_dir,
                     std::unique_ptr<DocumentSession> session = nullptr,
                     std::optional<CameraWorker> worker = std::nullopt);
  ~CameraApp() override;

  std::string_view type_name() const override { return "camera::app::CameraApp"; }
  std::string_view display_name() const override { return "CameraApp"; }
  std::string_view identifier() const override { return "camera_app"; }

  void tick() override;
  bool needs_timer_ticks() const override;
  std::optional<ui::MonotonicClock::time_point> next_wake_up() const override;
  void paint(ui::Painter& painter) override;
  bool handle_event(const ui::Event& event) override;
  void set_active(std::uint8_t active) override;
  void damage(std::vector<ui::Rect>& rects) const override;
  void mark_clean() override { repaint_ = false; }

  // Every intent ends here; the status line is cleared first and the screen repainted.
  void handle_command(const CameraCommand& command);

  // The clock of countdowns; tests drive it instead of sleeping.
  void set_monotonic_clock(std::function<ui::MonotonicClock::time_point()> now) { monotonic_now_ = std::move(now); }

  const std::optional<std::filesystem::path>& library_dir() const { return library_dir_; }
  bool countdown_running() const { return countdown_.has_value(); }
  CameraState camera_state() const { return camera_state_; }
  std::uint64_t job_counter() const { return job_counter_; }
  std::uint64_t frame_counter() const { return frame_counter_; }
  bool photo_pending() const { return pending_photo_.has_value(); }
  bool recording() const { return recording_start_.has_value(); }
  bool finalizing() const { return finalizing_; }
  // The thumbnail of the recent capture, once it has arrived from the worker.
  const ui::Image* capture_thumbnail() const;

  // Where cameras are found and how they are opened; tests point it at fake devices.
  void set_camera_source(CameraSource source) { camera_source_ = std::move(source); }
  // The camera the manager last tried to open, if any.
  std::optional<std::string> current_device() const;
  bool camera_chooser_open() const { return camera_chooser_open_; }

  // A frame from the camera (or a sample) becomes the latest frame, if it is one we can use.
  void accept_frame(Frame frame);
  std::optional<CaptureRecord> recent_capture() const;
  CameraScreen screen() const { return screen_; }
  CameraMode capture_mode() const { return capture_mode_; }
  Facing facing() const { return facing_; }
  double scroll_offset() const { return scroll_offset_; }
  ui::Point hover() const { return hover_; }
  const std::optional<std::string>& status() const { return status_; }
  const CameraSettings& settings() const { return settings_; }
  const std::vector<ScanRecord>& scan_history() const { return scan_history_; }
  DocumentSession& session() { return *session_; }
  bool needs_repaint() const { return repaint_; }

 private:
  // Commits a record made by this program; a refusal becomes the status line.
  bool record(const CameraAction& action);
  // Records the change a settings command makes to a copy of the mirror, then re-reads it.
  void record_setting(const std::function<CameraAction(CameraSettings&)>& change);
  void shutter();
  void fire_shutter();
  void take_photo();
  void start_recording();
  std::expected<void, std::string> stop_recording();
  void collect_recording_results();
  void collect_thumbnail_results();
  void refresh_capture_thumbnail();
  bool register_capture(CaptureRecord capture);
  void expire_countdown();
  void collect_photo_results();
  void manage_camera();
  void forget_camera();
  void apply_sample_state();

  void paint_viewfinder(ui::Painter& painter, ui::Rect area);
  void paint_camera_state_card(ui::Painter& painter, ui::Rect area, CameraState state);
  void paint_recording_indicator(ui::Painter& painter, ui::Rect area);
  void paint_latest_capture(ui::Painter& painter, ui::Rect area);
  void paint_screen_header(ui::Painter& painter, ui::Rect area);

  // library
  std::optional<std::filesystem::path> library_dir_;
  std::unique_ptr<DocumentSession> session_;
  // screens
  CameraScreen screen_ = CameraScreen::Camera;
  CameraScreen previous_screen_ = CameraScreen::Camera;
  double scroll_offset_ = 0;
  ui::Point hover_{-1000, -1000};
  bool repaint_ = true;
  bool first_tick_done_ = false;
  std::uint8_t active_ = 0;
  std::optional<std::string> status_;
  // capture
  CameraMode capture_mode_ = CameraMode::Photo;
  Facing facing_ = Facing::Back;
  struct Countdown {
    ui::MonotonicClock::time_point deadline;
    CameraMode mode = CameraMode::Photo;
  };
  std::optional<Countdown> countdown_;
  std::function<ui::MonotonicClock::time_point()> monotonic_now_ = [] { return ui::MonotonicClock::now(); };
  // camera
  CameraState camera_state_ = CameraState::Ready;
  CameraSource camera_source_;
  std::optional<std::string> selected_device_;
  // The camera and stream size last asked for; a failed open is not retried until they change.
  struct CameraAttempt {
    std::string device;
    StreamSize size;
    friend bool operator==(const CameraAttempt&, const CameraAttempt&) = default;
  };
  std::optional<CameraAttempt> last_attempt_;
  std::optional<CameraPipeline> pipeline_;
  bool camera_chooser_open_ = false;
  std::shared_ptr<const Frame> latest_frame_;
  // workers
  CameraWorker worker_;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t job_counter_ = 0;
  // The photo job whose result is awaited.
  struct PendingPhoto {
    std::uint64_t job = 0;
    std::optional<InvocationId> action;
  };
  std::optional<PendingPhoto> pending_photo_;
  std::optional<PendingPhoto> pending_recording_;
  // The record clock's seconds when the running recording began.
  std::optional<std::int64_t> recording_start_;
  bool finalizing_ = false;
  std::uint64_t thumbnail_counter_ = 0;
  // Thumbnails by capture (id and media): an empty image marks one that could not be made,
  // so it is not asked for again; a key that is absent has not been asked for yet.
  std::map<std::string, ui::Image, std::less<>> thumbnails_;
  std::optional<std::string> thumbnail_in_flight_;
  std::optional<CaptureRecord> recent_capture_;
  // Mirrors of the document, refreshed on every tick; the document is the authority.
  CameraSettings settings_ = default_settings();
  std::vector<ScanRecord> scan_history_;

  // The sample picture of the in-memory viewfinder, kept for the size and scene it was
  // painted for: painting one costs milliseconds, a repaint must not.
  struct SampleImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t scene = 0;
    ui::Image image;
  };
  std::optional<SampleImage> sample_image_;
  // The latest camera frame as a paintable image, with the number of the frame it shows.
  struct ViewfinderImage {
    std::uint64_t frame_number = 0;
    ui::Image image;
  };
  std::optional<ViewfinderImage> viewfinder_image_;
};

}  // namespace camera
