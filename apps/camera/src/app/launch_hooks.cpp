#include "apps/camera/src/app/launch_hooks.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/environment.hpp"
#include "apps/camera/src/app/instance_lock.hpp"
#include "apps/camera/src/library/library.hpp"
#include "apps/camera/src/state/commit.hpp"
#include "runtime/dirs/dirs.hpp"
#include "runtime/ui/host/harness.hpp"

namespace camera {

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string refused_option(std::string_view option, std::string_view expected, std::string_view value) {
  return "option '" + std::string(option) + "' expects " + std::string(expected) + ", got '" + std::string(value) +
         "'";
}

namespace {

bool shots_disk_requested() {
  const char* value = std::getenv("CAMERA_SHOTS_DISK");
  return shots_disk_enabled(value ? std::optional<std::string_view>(value) : std::nullopt);
}

void copy_to_environment(const ui::LaunchArgs& args, std::string_view option, const char* variable) {
  if (const auto value = args.value(option)) setenv(variable, std::string(*value).c_str(), 1);
}

}  // namespace

bool shots_disk_enabled(std::optional<std::string_view> value) { return value && !value->empty() && *value != "0"; }

namespace {

// Where a windowed run starts (--screen, --mode, as the launcher's actions ask), read from the
// command line before the application is built.
struct StartRequest {
  std::optional<CameraScreen> screen;
  std::optional<CameraMode> mode;
};
StartRequest start_request;

// The window's place on the session bus, taken before the window opens and handed to the
// application that the window builds.
std::unique_ptr<CameraBus> started_bus;

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The data folder's lock, held by a window for as long as it runs.
std::unique_ptr<InstanceLock> instance_lock;

// A windowed start: this Camera takes the data folder's lock and, on a desktop with a session
// bus, the name; or it hands its request to the Camera that holds them and ends. A window that
// holds the lock without being on the bus cannot take the request: the start says so and
// fails. Nothing when the window is to open.
std::optional<ui::LaunchModeOutcome> claim_or_hand_over() {
  if (const auto folder = dirs::app_data_dir(kAppId)) {
    auto lock = InstanceLock::take(*folder);
    if (lock) {
      instance_lock = std::make_unique<InstanceLock>(std::move(*lock));
    } else if (lock.error().kind == InstanceLock::Error::Kind::Failed) {
      std::cerr << "camera: could not lock the data folder: " << lock.error().message << "\n";
    } else {
      auto handed = bus::session_address() ? hand_over(start_request.screen, start_request.mode)
                                           : std::expected<void, RemoteError>(std::unexpected(RemoteError{
                                                 RemoteError::Kind::NoBus, "no session bus is configured"}));
      if (handed) return ui::LaunchModeOutcome::handled();
      if (handed.error().kind == RemoteError::Kind::Failed) {
        return ui::LaunchModeOutcome::error("Camera is already running but did not take the request: " +
                                            handed.error().message);
      }
      return ui::LaunchModeOutcome::error("Camera is already open on the settings in " + folder->string() +
                                          " and cannot be reached; switch to that window, or close it first");
    }
  }
  if (!bus::session_address()) return std::nullopt;  // no bus: the lock alone keeps one window
  auto claimed = CameraBus::start(ui::WakeHandle::for_event_loop());
  if (claimed) {
    started_bus = std::make_unique<CameraBus>(std::move(*claimed));
    return std::nullopt;
  }
  if (claimed.error().kind != bus::StartError::Kind::NameTaken) {
    std::cerr << "camera: Camera is not on the session bus: " << claimed.error().message << "\n";
    return std::nullopt;
  }
  if (auto handed = hand_over(start_request.screen, start_request.mode); !handed) {
    return ui::LaunchModeOutcome::error("Camera is already running but did not take the request: " +
                                        handed.error().message);
  }
  return ui::LaunchModeOutcome::handled();
}

}  // namespace

std::unique_ptr<ui::App> app_factory() {
  auto app = std::make_unique<CameraApp>(library_dir(), DocumentSession::on_disk());
  app->start_on(start_request.screen, start_request.mode);
  // Scanners are listed when first needed (the Docs screen, a document-scanner action,
  // --scan-first), which wait for the list: listing at every start would load every SANE
  // backend into every window, and some crash as SANE unloads them at exit.
  if (started_bus) app->attach_bus(std::move(started_bus));
  // Machines without a camera (and the end-to-end tests) can stand one in: the devices are the
  // video* entries of a folder, each read through the given GStreamer source.
  if (const char* source = std::getenv("CAMERA_TEST_CAMERA")) {
    CameraSource stand_in;
    if (const char* dir = std::getenv("CAMERA_TEST_DEVICE_DIR")) stand_in.device_dir = dir;
    stand_in.source_element = [element = std::string(source)](const std::string&) { return element; };
    // The stand-ins are the only cameras: a desktop's own, through PipeWire, would change the run.
    stand_in.pipewire = false;
    // A stand-in names itself: what stands in, and for which device.
    stand_in.identify = [element = std::string(source)](const std::string& device) {
      return DeviceIdentity{element, std::filesystem::path(device).filename().string()};
    };
    app->set_camera_source(std::move(stand_in));
  }
  // And a microphone: a GStreamer source that stands in for the desktop's default input.
  if (const char* source = std::getenv("CAMERA_TEST_MICROPHONE")) {
    app->set_microphone_source(MicrophoneSource{std::string(source)});
  }
  return app;
}

std::unique_ptr<ui::App> memory_app_factory() {
  return std::make_unique<CameraApp>(std::nullopt, DocumentSession::in_memory());
}

void register_actions_hook(ui::App& app) {
  // Registering twice is the only failure, and then the kind is there already.
  (void)register_record_kind(app.action_registry_mut());
}

ui::ShotOutcome shot_hook(const ui::LaunchArgs& args) {
  const auto& path = args.shot_path();
  if (!path) return ui::ShotOutcome::NotShotLaunch;

  const auto size = args.window_size();
  std::uint32_t width = size ? size->width : 1280;
  std::uint32_t height = size ? size->height : 800;
  if (const auto text = args.value("--width")) width = parse_u32(*text).value_or(width);
  if (const auto text = args.value("--height")) height = parse_u32(*text).value_or(height);

  ui::Theme theme = ui::shot_theme(args);
  ui::State state{};

  copy_to_environment(args, "--screen", "CAMERA_SCREEN");
  copy_to_environment(args, "--mode", "CAMERA_MODE");
  copy_to_environment(args, "--dir", "CAMERA_DIR");
  copy_to_environment(args, "--scroll", "CAMERA_SCROLL");
  copy_to_environment(args, "--hover", "CAMERA_SHOT_HOVER");
  copy_to_environment(args, "--mode", "CAMERA_SHOT_MODE");
  if (args.has("--scan-first")) setenv("CAMERA_SCAN_FIRST", "1", 1);
  if (args.has("--timer-running")) setenv("CAMERA_SHOT_TIMER_RUNNING", "1", 1);
  copy_to_environment(args, "--camera-state", "CAMERA_SHOT_CAMERA_STATE");
  setenv("CAMERA_SHOT_NOW", "1800000000", 0);
  if (args.has("--crop")) setenv("CAMERA_CROP", "1", 1);

  auto app = args.has("--disk") || shots_disk_requested() ? app_factory() : memory_app_factory();
  {
    ui::FrameHarness harness(state, std::move(app), width, height, std::move(theme));
    harness.render_png(*path);
  }
  std::cout << "so.zuvo.camera: wrote shot to " << path->string() << "\n";
  return ui::ShotOutcome::ShotWritten;
}

ui::LaunchModeOutcome list_actions_hook(const ui::LaunchArgs& args, std::ostream& out) {
  if (!args.has("--list-actions")) return ui::LaunchModeOutcome::not_handled();
  auto listed = list_running_actions();
  if (listed) {
    out << *listed << "\n" << std::flush;
    return ui::LaunchModeOutcome::handled();
  }
  if (listed.error().kind == RemoteError::Kind::Failed) {
    return ui::LaunchModeOutcome::error("Camera did not list its actions: " + listed.error().message);
  }
  // Nothing runs to ask: what a Camera offers as it starts, built here without a window.
  std::cerr << "camera: Camera is not running; listing the actions of a Camera just started "
               "(availability is decided when an action is invoked)\n";
  const CameraApp app(std::nullopt, DocumentSession::in_memory());
  out << dump_json(app.action_catalogue_json()) << "\n" << std::flush;
  return ui::LaunchModeOutcome::handled();
}

ui::LaunchModeOutcome invoke_hook(const ui::LaunchArgs& args, std::ostream& out) {
  const auto address = args.value("--invoke");
  if (!address) return ui::LaunchModeOutcome::not_handled();
  if (args.operands().size() > 1) {
    return ui::LaunchModeOutcome::error("--invoke takes an action address and at most one JSON payload");
  }
  const std::string payload = args.operands().empty() ? std::string() : args.operands().front();
  // A long action (a photo, an image pick) answers when it ends, within the bound a second
  // start has too; leaving the bus (at the bound, or interrupted) cancels the invocation.
  auto outcome = invoke_running(*address, payload, kAnswerTimeout);
  if (!outcome) {
    if (outcome.error().kind == RemoteError::Kind::NotRunning) {
      return ui::LaunchModeOutcome::error("Camera is not running; start it with 'camera', then invoke again");
    }
    if (outcome.error().kind == RemoteError::Kind::NoBus) {
      return ui::LaunchModeOutcome::error("Camera cannot be reached: " + outcome.error().message);
    }
    return ui::LaunchModeOutcome::error(outcome.error().message);
  }
  out << dump_json(*outcome) << "\n" << std::flush;
  const auto text = [&](const char* key) {
    const auto found = outcome->find(key);
    return found != outcome->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const std::string kind = text("outcome");
  if (kind == "completed") return ui::LaunchModeOutcome::handled();
  if (kind == "failed") return ui::LaunchModeOutcome::error(text("code") + ": " + text("message"));
  return ui::LaunchModeOutcome::error((kind.empty() ? std::string("unknown outcome") : kind) + ": " + text("message"));
}

ui::LaunchModeOutcome launch_mode_hook(const ui::LaunchArgs& args) {
  // Given without an image, --recognize belongs to --make-pdf.
  if (args.has("--recognize") && !args.value("--recognize") && !args.value("--make-pdf")) {
    return ui::LaunchModeOutcome::error("--recognize needs an image to read, or --make-pdf to recognise its pages");
  }
  for (auto* mode : {+[](const ui::LaunchArgs& a) { return emit_photos_hook(a); },
                     +[](const ui::LaunchArgs& a) { return recognize_hook(a); },
                     +[](const ui::LaunchArgs& a) { return make_pdf_hook(a); },
                     +[](const ui::LaunchArgs& a) { return scan_hook(a); },
                     +[](const ui::LaunchArgs& a) { return list_scanners_hook(a, std::cout); },
                     +[](const ui::LaunchArgs& a) { return read_codes_hook(a, std::cout); },
                     +[](const ui::LaunchArgs& a) { return list_actions_hook(a, std::cout); },
                     +[](const ui::LaunchArgs& a) { return invoke_hook(a, std::cout); }}) {
    if (auto outcome = mode(args); outcome.kind != ui::LaunchModeOutcome::Kind::NotHandled) return outcome;
  }
  // A window follows: it starts where it was asked to.
  if (const auto screen = args.value("--screen")) start_request.screen = parse_screen(*screen);
  if (const auto mode = args.value("--mode")) start_request.mode = parse_mode(*mode);
  // One Camera per session: a second start shows the first where it was asked to.
  if (auto handed = claim_or_hand_over()) return *handed;
  return ui::LaunchModeOutcome::not_handled();
}

std::optional<std::string> check_launch_args(const ui::LaunchArgs& args) {
  if (const auto value = args.value("--screen"); value && !parse_screen(*value))
    return refused_option("--screen", "camera, scanner, documents or settings", *value);
  if (const auto value = args.value("--mode"); value && !parse_mode(*value))
    return refused_option("--mode", "photo or video", *value);
  if (const auto value = args.value("--camera-state"); value && !parse_camera_state(*value))
    return refused_option("--camera-state", "no-device, permission or error", *value);
  // A size of nothing is as unusable as --size 0x0; text that is no number keeps the default.
  for (const std::string_view option : {"--width", "--height"}) {
    if (const auto value = args.value(option); value && parse_u32(*value) == 0u)
      return refused_option(option, "a number of pixels from 1", *value);
  }
  return check_scan_args(args);
}

ui::LaunchConfig launch_config() {
  ui::LaunchConfig config;
  config.application_id = std::string(kAppId);
  config.version = CAMERA_VERSION;
  config.window_title = "Camera";
  config.message_prefix = "camera";
  // The README's "Command line" section shows this text as --help prints it.
  config.option_help = {
      {"--shot", "PATH", "render one frame headless into a PNG file and exit"},
      {"--size", "WIDTHxHEIGHT", "window size (or shot size)"},
      {"--scale", "FACTOR", "interface scale, 0.5 to 4; 1.5 and up enlarge the panels (default: GDK_SCALE)"},
      {"--width", "N", "shot width (default 1280)"},
      {"--height", "N", "shot height (default 800)"},
      {"--screen", "NAME", "camera, scanner, documents or settings"},
      {"--mode", "MODE", "photo or video"},
      {"--dir", "PATH", "photo library folder"},
      {"--scroll", "OFFSET", "vertical scroll offset of the shown screen"},
      {"--hover", "X,Y", "simulated pointer position in a shot"},
      {"--camera-state", "STATE", "no-device, permission or error: show that camera problem"},
      {"--scan-first", "", "on the Documents screen with no pages, start a scan"},
      {"--crop", "", "on the Documents screen, open the crop editor"},
      {"--timer-running", "", "in a shot, show a running 3-second self-timer"},
      {"--disk", "", "in a shot, use the real library instead of sample data"},
      {"--emit-photos", "DIR", "write five sample photos and one QR-code photo into DIR and exit"},
      {"--recognize", "IMAGE", "print the text recognised in an image and exit"},
      {"--read-codes", "FILE...", "print the QR codes and barcodes in image files as JSON lines and exit"},
      {"--make-pdf", "OUT.pdf IMAGE...", "write a searchable PDF of the images (with --recognize: their text too)"},
      {"--scan", "OUT.pdf", "scan (a feeder's whole stack), recognise and write a searchable PDF"},
      {"--device", "NAME", "with --scan: the scanner, by id or name (default: the first)"},
      {"--source", "SOURCE", "with --scan: flatbed (default), feeder or duplex"},
      {"--resolution", "DPI", "with --scan: 150, 300 (default) or 600"},
      {"--color", "MODE", "with --scan: color (default), grey or lineart"},
      {"--list-scanners", "", "list the document scanners, one id and name a line, and exit"},
      {"--language", "CODE", "recognition language: eng (default), deu, fra, spa, or several as eng+deu"},
      {"--list-actions", "", "print the running Camera's actions as JSON and exit"},
      {"--invoke", "ADDRESS [JSON]", "invoke an action of the running Camera, print its outcome as JSON and exit"},
      {"--help", "", "show this help and exit"},
      {"--version", "", "show the version and exit"},
  };
  config.flag_options = {"--scan-first", "--disk",         "--crop",         "--timer-running",
                         "--recognize",  "--list-actions", "--list-scanners"};
  config.value_options = {"--screen",       "--mode", "--dir",      "--scroll", "--hover",  "--width",      "--height",
                          "--camera-state", "--mode", "--language", "--device", "--source", "--resolution", "--color"};
  config.mode_options = {"--emit-photos", "--recognize", "--make-pdf", "--scan", "--read-codes", "--invoke"};
  config.operand_modes = {"--make-pdf", "--read-codes", "--invoke"};
  config.app_factory = app_factory;
  config.shot_hook = shot_hook;
  config.register_actions_hook = register_actions_hook;
  config.launch_mode_hook = launch_mode_hook;
  config.check_args = check_launch_args;
  config.default_window_size = [] { return ui::Size{1280, 800}; };
  config.window_resizable = [] { return true; };
  config.high_dpi = true;
  config.start_maximized = false;
  config.vsync = true;
  config.allow_screensaver = true;
  config.report_turns = read_environment().report_turns;
  return config;
}

}  // namespace camera
