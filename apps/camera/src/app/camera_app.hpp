#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/camera/src/actions/catalogue.hpp"
#include "apps/camera/src/actions/operation.hpp"
#include "apps/camera/src/actions/search_entries.hpp"
#include "apps/camera/src/app/action_host.hpp"
#include "apps/camera/src/app/action_surface.hpp"
#include "apps/camera/src/app/camera_bus.hpp"
#include "apps/camera/src/app/camera_manager.hpp"
#include "apps/camera/src/app/capture_controller.hpp"
#include "apps/camera/src/app/capture_storage.hpp"
#include "apps/camera/src/app/command.hpp"
#include "apps/camera/src/app/controls.hpp"
#include "apps/camera/src/app/document_controller.hpp"
#include "apps/camera/src/app/document_mirror.hpp"
#include "apps/camera/src/app/document_session.hpp"
#include "apps/camera/src/app/document_widgets.hpp"
#include "apps/camera/src/app/environment.hpp"
#include "apps/camera/src/app/launch_configuration.hpp"
#include "apps/camera/src/app/navigation.hpp"
#include "apps/camera/src/app/code_reader.hpp"
#include "apps/camera/src/app/outcome.hpp"
#include "apps/camera/src/app/screens/screens.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/app/window_surface.hpp"
#include "apps/camera/src/state/clock.hpp"
#include "apps/camera/src/state/screen.hpp"
#include "apps/camera/src/worker/camera_worker.hpp"
#include "runtime/ui/access/access.hpp"
#include "runtime/ui/host/app.hpp"
#include "runtime/ui/loop/wake.hpp"
#include "runtime/ui/paint/painter.hpp"

namespace camera {

// The running application: the toolkit owns it and calls it on the UI thread only. It is a
// composition of owners, each with its own state and the commands it answers; this record
// only ties them together. A record without a library directory is the in-memory
// application of headless shots: it reads and writes no files and shows sample pictures.
class CameraApp final : public ui::App, public ActionSurface {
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
  void mark_clean() override { status_.repaint = false; }
  bool awaiting_results() const override {
    return storage_.thumbnails().in_flight() || cameras_.opening() || cameras_.privacy_settings_opening() ||
           codes_.image_scan_pending() ||
           documents_.busy() || waiting_for_scanners();
  }

  // Asks for the document scanners on a thread of their own, once; a window does so as it
  // starts, so that the list is there when the Documents screen or an action wants it.
  void look_for_scanners() { documents_.look_for_scanners(); }

  // Where a window opens: the mode first, then the screen; applied on the first tick, once the
  // document is ready.
  void start_on(std::optional<CameraScreen> screen, std::optional<CameraMode> mode) { launch_.start_on(screen, mode); }

  // Every intent ends here: the status line is cleared, the screen repainted and the command
  // handed to the owner that answers it. The owner's outcome: completed, pending on work that
  // goes on (with its worker job when there is one), failed or cancelled.
  Outcome handle_command(const CameraCommand& command);

  // Test seams: the clock of countdowns, the CAMERA_ environment, and where cameras are found.
  void set_monotonic_clock(std::function<ui::MonotonicClock::time_point()> now) { capture_.set_clock(std::move(now)); }
  // The next tick takes these launch variables as though the run had started with them: what
  // they give that differs from the last ones is applied once.
  void set_environment(Environment environment) { launch_.set_environment(std::move(environment)); }
  void set_camera_source(CameraSource source) { cameras_.set_source(std::move(source)); }
  // Where clips' sound comes from: the desktop's default input unless set; none records
  // clips without sound.
  void set_microphone_source(std::optional<MicrophoneSource> source) { capture_.set_microphone(std::move(source)); }
  void set_location_options(LocationSource::Options options) { capture_.set_location_options(std::move(options)); }
  bool asking_location() const { return capture_.asking_location(); }

  // A frame from the camera (or a sample) becomes the latest frame, if it is one we can use.
  void accept_frame(Frame frame);

  const std::optional<std::filesystem::path>& library_dir() const { return storage_.library_dir(); }
  CameraScreen screen() const { return nav_.screen(); }
  double scroll_offset() const { return nav_.scroll_offset(); }
  ui::Point hover() const { return nav_.hover(); }
  const std::optional<std::string>& status() const { return status_.text; }
  ui::toast::Tone status_tone() const { return status_.tone; }
  bool needs_repaint() const { return status_.repaint; }
  CameraMode capture_mode() const { return capture_.mode(); }
  Facing facing() const { return document_.facing(); }
  const CameraSettings& settings() const { return document_.settings(); }
  const std::vector<ScanRecord>& scan_history() const { return document_.scan_history(); }
  std::optional<CaptureRecord> recent_capture() const { return document_.recent_capture(); }
  DocumentSession& session() { return document_.session(); }
  bool countdown_running() const { return capture_.countdown_running(); }
  bool recording() const { return capture_.recording(); }
  bool finalizing() const { return capture_.finalizing(); }
  bool photo_pending() const { return capture_.photo_pending(); }
  std::uint64_t job_counter() const { return capture_.job_counter(); }
  CameraState camera_state() const { return cameras_.state(); }
  std::uint64_t frame_counter() const { return cameras_.frame_counter(); }
  const std::shared_ptr<const Frame>& latest_frame() const { return cameras_.latest_frame(); }
  std::optional<std::string> current_device() const { return cameras_.current_device(); }
  bool camera_chooser_open() const { return cameras_.chooser_open(); }
  bool camera_opening() const { return cameras_.opening(); }
  // What the chooser offers.
  std::vector<std::string> cameras() const { return cameras_.cameras(); }
  const CodeReader& codes() const { return codes_; }
  const DocumentController& documents() const { return documents_; }
  const ui::Popover& popover() const { return document_widgets_.popover(); }
  bool crop_editor_open() const { return document_widgets_.crop_editor_open(); }
  // The controls the last paint drew.
  const ScreenControls& controls() const { return window_.controls; }
  // The thumbnail of the recent capture, once it has arrived from the worker.
  const ui::Image* capture_thumbnail() { return storage_.thumbnails().capture_thumbnail(document_.recent_capture()); }

  // ---- The action framework's side (actions.cpp) ----
  // The catalogue as it stands now, and its JSON listing.
  actions::Resource action_resource() const override;
  nlohmann::json action_catalogue_json() const { return action_resource().build_json(); }
  // Invokes the action at an encoded address (ActionAddress::encode, or a search entry's
  // address). Without a payload the catalogue's own is used; a given payload must have its
  // shape. Pending outcomes are reported later under `invocation` (take_action_reports).
  actions::ActionOutcome invoke_action(const actions::InvocationId& invocation, std::string_view address,
                                       std::optional<std::string_view> payload_json = std::nullopt) override;
  // A "camera.operation" payload, begun: the long operations answer pending.
  actions::ActionOutcome begin_operation(std::string_view payload_json, const actions::InvocationId& invocation);
  // The invocation is no longer wanted; false when nothing waited for it.
  bool action_cancelled(const actions::InvocationId& invocation) override;
  // The outcomes of pending invocations that have ended, oldest first.
  std::vector<std::pair<actions::InvocationId, actions::ActionOutcome>> take_action_reports() override {
    return actions_.reports.take_all();
  }
  std::shared_ptr<const ui::SearchCatalog> search_catalog() const override { return actions_.search; }
  CameraSearchProvider search_provider() const { return CameraSearchProvider(actions_.search); }
  // The semantic bindings this record adds: opening the latest capture and Photos.
  std::vector<std::string> semantic_action_bindings() const;
  bool busy() const override;
  std::optional<nlohmann::json> take_pending_value() { return std::exchange(actions_.pending_value, std::nullopt); }
  // Test seam: where queued launches go instead of the desktop opener.
  void set_launch_delivery(LaunchDelivery deliver) { actions_.deliver = std::move(deliver); }
  void set_action_log(std::function<void(std::string_view)> log) { actions_.log = std::move(log); }
  void set_blob_store(std::optional<blobs::Store> store) { storage_.set_blob_store(std::move(store)); }
  const ActionHost& action_host() const { return actions_; }

  // ---- The session bus (open_file.cpp) ----
  // From now on the bus's calls are answered here, on every tick.
  void attach_bus(std::unique_ptr<CameraBus> bus) { bus_ = std::move(bus); }
  // A local image opened from outside: its code is scanned on the Scanner screen. The
  // sentence says why it cannot be. How the scan ended is reported under the invocation:
  // completed once the picture was read (with a code or without), failed with the reason
  // when the file could not be read.
  std::expected<void, std::string> scan_image_file(const std::filesystem::path& path,
                                                   const actions::InvocationId& invocation) override;
  void raise_window() override;

  // ---- Accessibility (accessibility.cpp) ----
  // The controls of the last paint as accessible nodes, then the open popover's and crop
  // editor's, under a root labelled "Camera".
  ui::AccessNode accessibility_tree() const override;
  // Presses the control of the last paint with this identifier, offering it first to the open
  // popover and crop editor; false when nothing answered it.
  bool perform_semantic_action(std::string_view id) override;

 private:
  CaptureContext capture_context();
  ControlState control_state() const;
  CameraScreenView camera_view();
  ScannerScreenView scanner_view();
  // A capture (asked for at the start or by an action) waits for the scanner list.
  bool waiting_for_scanners() const {
    return documents_.looking_for_scanners() && (actions_.capture_after_listing || launch_.scan_first_pending());
  }
  // The Scanner screen's picture before it is painted: a new camera frame goes to the
  // decoder, the in-memory sample is made for the viewfinder's size.
  void prepare_scanner_picture(ui::Rect content);
  // A key the screens answer; false when it means nothing here.
  bool handle_key(const ui::Event& event);
  std::int64_t now_seconds() const { return launch_.now_seconds(); }
  void apply_sample_state();
  // Tick: answers the invocations whose work ended, delivers queued launches and publishes
  // the search entries.
  void follow_actions();
  // The document settings' current values as their controls read them.
  std::array<std::string, 5> document_setting_values() const;
  CatalogueState catalogue_state() const;
  actions::ActionOutcome run_operation(const CameraOperation& op, const actions::InvocationId& invocation);
  // Reports the capture's outcome once its countdown and its job have ended.
  void settle_capture(std::optional<PendingCapture>& waiting);
  // Failed ("camera.launch_failed") when the launch could not be queued.
  Outcome open_photos();
  Outcome open_recent_capture();

  ui::WakeHandle wake_ = ui::WakeHandle::for_event_loop();
  StatusLine status_;
  LaunchConfiguration launch_;
  CaptureStorage storage_;
  Navigation nav_;
  WindowSurface window_;
  DocumentMirror document_;
  // The in-memory application writes no clips, so it records no sound.
  CaptureController capture_{storage_.library_dir() ? std::optional(MicrophoneSource{}) : std::nullopt};
  CameraManager cameras_;
  CodeReader codes_{CodeReaderServices::desktop(wake_)};
  DocumentController documents_;
  DocumentWidgets document_widgets_{wake_};
  ActionHost actions_;
  CameraWorker worker_;
  // Last, so it goes first: calls still waiting are answered before the rest ends.
  std::unique_ptr<CameraBus> bus_;
};

}  // namespace camera
