#include "apps/camera/src/app/launch_hooks.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/environment.hpp"
#include "apps/camera/src/app/image_file.hpp"
#include "apps/camera/src/app/instance_lock.hpp"
#include "apps/camera/src/document/make_pdf.hpp"
#include "apps/camera/src/document/scan_to_pdf.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/library.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "apps/camera/src/codes/scan_image.hpp"
#include "apps/camera/src/state/commit.hpp"
#include "media/ocr/ocr.hpp"
#include "runtime/dirs/dirs.hpp"
#include "runtime/ui/host/harness.hpp"

namespace camera {
namespace {

// An unsigned 32-bit decimal with an optional leading '+'.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool shots_disk_requested() {
  const char* value = std::getenv("CAMERA_SHOTS_DISK");
  return shots_disk_enabled(value ? std::optional<std::string_view>(value) : std::nullopt);
}

void copy_to_environment(const ui::LaunchArgs& args, std::string_view option, const char* variable) {
  if (const auto value = args.value(option)) setenv(variable, std::string(*value).c_str(), 1);
}

// --language for --recognize and --make-pdf --recognize, "eng" when not given.
std::expected<std::string, ocr::OcrError> recognition_language(const ui::LaunchArgs& args) {
  const std::string code(args.value("--language").value_or("eng"));
  if (!ocr::offered_language(code)) return std::unexpected(ocr::OcrError{ocr::OcrErrorKind::UnsupportedLanguage, {}});
  return code;
}

// The scan settings' words on the command line, in the order of their values.
constexpr std::array<std::string_view, 3> kSourceWords = {"flatbed", "feeder", "duplex"};
constexpr std::array<std::string_view, 3> kColorWords = {"color", "grey", "lineart"};
constexpr std::array<std::uint16_t, 3> kResolutionValues = {150, 300, 600};

template <std::size_t N>
std::optional<std::size_t> word_index(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == word) return i;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_resolution(std::string_view text) {
  const auto value = parse_u32(text);
  for (const std::uint16_t dpi : kResolutionValues) {
    if (value == dpi) return dpi;
  }
  return std::nullopt;
}

// The settings --scan was given; check_launch_args has refused words it does not know.
ScanOptions scan_options(const ui::LaunchArgs& args) {
  ScanOptions options;
  if (const auto dpi = args.value("--resolution")) options.dpi = parse_resolution(*dpi).value_or(options.dpi);
  if (const auto color = args.value("--color")) {
    options.color_mode = static_cast<ColorMode>(word_index(kColorWords, *color).value_or(0));
  }
  if (const auto source = args.value("--source")) {
    options.paper_source = static_cast<PaperSource>(word_index(kSourceWords, *source).value_or(0));
  }
  return options;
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

ui::LaunchModeOutcome emit_photos_hook(const ui::LaunchArgs& args) {
  const auto dir_text = args.value("--emit-photos");
  if (!dir_text) return ui::LaunchModeOutcome::not_handled();
  const auto failed = [](const std::string& reason) {
    return ui::LaunchModeOutcome::error("could not emit sample photos: " + reason);
  };
  const std::filesystem::path dir{std::string(*dir_text)};
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return failed("could not create directory " + dir.string() + ": " + error.message());
  if (!std::filesystem::is_directory(dir)) return failed(dir.string() + " is not a directory");

  for (std::uint8_t scene = 0; scene < 5; ++scene) {
    if (auto saved = save_photo(dir, sample_frame(scene, 960, 640), PhotoFormat::Jpeg); !saved) {
      return failed(saved.error());
    }
  }
  const QrSample qr = qr_sample_frame(4, 900, 640, kSampleWifiPayload);
  if (auto saved = save_photo(dir, qr.frame, PhotoFormat::Png); !saved)
    return failed(saved.error());

  std::cout << "camera: wrote sample photos to " << *dir_text << "\n";
  return ui::LaunchModeOutcome::handled();
}

ui::LaunchModeOutcome recognize_hook(const ui::LaunchArgs& args) {
  const auto path = args.value("--recognize");
  if (!path) return ui::LaunchModeOutcome::not_handled();
  const auto failed = [](const ocr::OcrError& error) {
    return ui::LaunchModeOutcome::error(std::string(ocr::ocr_error_message(error)));
  };
  const auto code = recognition_language(args);
  if (!code) return failed(code.error());
  auto page = load_image_file(std::filesystem::path(std::string(*path)), ocr::kMaxPixels);
  if (!page) {
    if (page.error().kind == ImageFileError::Kind::TooLarge) return failed({ocr::OcrErrorKind::ImageTooLarge, {}});
    return ui::LaunchModeOutcome::error(page.error().message);
  }
  const auto output = ocr::recognize_image(*page, *code);
  if (!output) return failed(output.error());
  if (output->deskew_angle) {
    std::cerr << "camera: straightened the page by " << std::abs(*output->deskew_angle) << " degrees\n";
  }
  const std::string text = ocr::joined_text(output->recognized);
  std::cout << text << (text.empty() ? "" : "\n") << std::flush;
  return ui::LaunchModeOutcome::handled();
}

ui::LaunchModeOutcome make_pdf_hook(const ui::LaunchArgs& args) {
  const auto output = args.value("--make-pdf");
  if (!output) return ui::LaunchModeOutcome::not_handled();
  const std::vector<std::filesystem::path> images(args.operands().begin(), args.operands().end());
  // With --recognize, each page's text is recognised first and laid under its picture.
  PageRecognizer recognize;
  if (args.has("--recognize")) {
    const auto language = recognition_language(args);
    if (!language) return ui::LaunchModeOutcome::error(std::string(ocr::ocr_error_message(language.error())));
    recognize = [code = *language](const image::RgbaImage& page) -> std::expected<ocr::OcrOutput, std::string> {
      auto recognized = ocr::recognize_image(page, code);
      if (!recognized) return std::unexpected(std::string(ocr::ocr_error_message(recognized.error())));
      return std::move(*recognized);
    };
  }
  const auto written = make_pdf(std::string(*output), images, recognize,
                                [](std::size_t page, std::size_t count, const std::filesystem::path& image) {
                                  std::cerr << "camera: page " << page << " of " << count << ": " << image.string()
                                            << "\n";
                                });
  if (!written) return ui::LaunchModeOutcome::error(written.error());
  std::cout << "camera: wrote " << *written << (*written == 1 ? " page" : " pages") << " to " << *output << "\n";
  return ui::LaunchModeOutcome::handled();
}

namespace {

// The scanner --device names, by id or by the name the list shows; the first scanner when none
// is named. A name not in the list goes to the scanning service as an id, which may reach a
// scanner that is not listed (a network address) or say that there is none.
std::expected<std::string, std::string> chosen_scanner(const ui::LaunchArgs& args) {
  const auto named = args.value("--device");
  auto list = runtime::devices::scanners();
  if (!list && !named) return std::unexpected("could not list the scanners: " + list.error());
  if (named) {
    for (const ScannerInfo& scanner : list.value_or(std::vector<ScannerInfo>{})) {
      if (scanner.id == *named || scanner.name == *named) return scanner.id;
    }
    return std::string(*named);
  }
  if (list->empty()) return std::unexpected(std::string("no document scanner was found; connect one and try again"));
  return list->front().id;
}

}  // namespace

ui::LaunchModeOutcome scan_hook(const ui::LaunchArgs& args) {
  const auto output = args.value("--scan");
  if (!output) return ui::LaunchModeOutcome::not_handled();
  const auto language = recognition_language(args);
  if (!language) return ui::LaunchModeOutcome::error(std::string(ocr::ocr_error_message(language.error())));
  // A name the file may not take is refused before the scanner is woken.
  if (auto target = check_pdf_output(std::string(*output), {}, "--scan OUT.pdf"); !target) {
    return ui::LaunchModeOutcome::error(target.error());
  }
  const auto scanner = chosen_scanner(args);
  if (!scanner) return ui::LaunchModeOutcome::error(scanner.error());
  const PageRecognizer recognize =
      [code = *language](const image::RgbaImage& page) -> std::expected<ocr::OcrOutput, std::string> {
    auto recognized = ocr::recognize_image(page, code);
    if (!recognized) return std::unexpected(std::string(ocr::ocr_error_message(recognized.error())));
    return std::move(*recognized);
  };
  const auto scanned = scan_to_pdf(std::string(*output), ScanRequest{*scanner, scan_options(args)}, scan_with_service,
                                   recognize, [](std::size_t page, std::size_t words) {
                                     std::cerr << "camera: page " << page << ": scanned, recognised " << words
                                               << (words == 1 ? " word" : " words") << "\n";
                                   });
  if (!scanned) return ui::LaunchModeOutcome::error(scanned.error());
  const std::string wrote = "wrote " + std::to_string(scanned->pages) + (scanned->pages == 1 ? " page" : " pages") +
                            " to " + std::string(*output);
  // The pages before a jam are saved, and the run still fails: the stack was not all scanned.
  if (scanned->stopped) {
    return ui::LaunchModeOutcome::error("scanning stopped after page " + std::to_string(scanned->pages) + ": " +
                                        *scanned->stopped + "; " + wrote);
  }
  std::cout << "camera: " << wrote << "\n";
  return ui::LaunchModeOutcome::handled();
}

ui::LaunchModeOutcome list_scanners_hook(const ui::LaunchArgs& args, std::ostream& out) {
  if (!args.has("--list-scanners")) return ui::LaunchModeOutcome::not_handled();
  auto list = runtime::devices::scanners();
  if (!list) return ui::LaunchModeOutcome::error("could not list the scanners: " + list.error());
  if (list->empty()) std::cerr << "camera: no document scanner was found\n";
  for (const ScannerInfo& scanner : *list) out << scanner.id << "\t" << scanner.name << "\n";
  out << std::flush;
  return ui::LaunchModeOutcome::handled();
}

namespace {

// Payloads and file names are untrusted bytes: invalid UTF-8 becomes U+FFFD and control
// characters are escaped, so every line is one valid JSON object. Each line is out as soon as
// its file is read, so a long run shows its progress and a stopped one what it found.
void print_json_line(std::ostream& out, const nlohmann::ordered_json& line) {
  out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

nlohmann::ordered_json corner_number(float v) {
  // The decoder reports whole pixels; print them as such.
  if (std::isfinite(v) && std::trunc(v) == v) return static_cast<std::int64_t>(v);
  return v;
}

}  // namespace

ui::LaunchModeOutcome read_codes_hook(const ui::LaunchArgs& args, std::ostream& out) {
  const auto first = args.value("--read-codes");
  if (!first) return ui::LaunchModeOutcome::not_handled();
  std::vector<std::string> files{std::string(*first)};
  files.insert(files.end(), args.operands().begin(), args.operands().end());
  std::size_t unread = 0;
  for (const std::string& file : files) {
    std::expected<std::vector<DecodedCode>, std::string> codes;
    try {
      codes = read_codes_in_file(file);
    } catch (const std::bad_alloc&) {
      codes = std::unexpected(std::string("not enough memory to read the image"));
    }
    if (!codes) {
      ++unread;
      print_json_line(out, {{"file", file}, {"error", codes.error()}});
      continue;
    }
    if (codes->empty()) print_json_line(out, {{"file", file}, {"error", "No code found in that photo"}});
    for (const DecodedCode& code : *codes) {
      const PayloadKind kind = classify_code(code.format, code.text);
      nlohmann::ordered_json corners = nlohmann::ordered_json::array();
      for (const CornerPoint& corner : code.corners)
        corners.push_back({corner_number(corner.x), corner_number(corner.y)});
      print_json_line(out, {{"file", file},
                            {"format", format_identifier(code.format)},
                            {"kind", kind_identifier(kind)},
                            {"label", kind_label(kind)},
                            {"payload", code.text},
                            {"corners", std::move(corners)}});
    }
  }
  out.flush();
  if (unread == 0) return ui::LaunchModeOutcome::handled();
  return ui::LaunchModeOutcome::error("could not read " + std::to_string(unread) + " of " +
                                      std::to_string(files.size()) + (files.size() == 1 ? " file" : " files"));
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
  const auto refuse = [](std::string_view option, std::string_view expected, std::string_view value) {
    return "option '" + std::string(option) + "' expects " + std::string(expected) + ", got '" + std::string(value) +
           "'";
  };
  if (const auto value = args.value("--screen"); value && !parse_screen(*value))
    return refuse("--screen", "camera, scanner, documents or settings", *value);
  if (const auto value = args.value("--mode"); value && !parse_mode(*value))
    return refuse("--mode", "photo or video", *value);
  if (const auto value = args.value("--camera-state"); value && !parse_camera_state(*value))
    return refuse("--camera-state", "no-device, permission or error", *value);
  // A size of nothing is as unusable as --size 0x0; text that is no number keeps the default.
  for (const std::string_view option : {"--width", "--height"}) {
    if (const auto value = args.value(option); value && parse_u32(*value) == 0u)
      return refuse(option, "a number of pixels from 1", *value);
  }
  if (const auto value = args.value("--source"); value && !word_index(kSourceWords, *value))
    return refuse("--source", "flatbed, feeder or duplex", *value);
  if (const auto value = args.value("--color"); value && !word_index(kColorWords, *value))
    return refuse("--color", "color, grey or lineart", *value);
  if (const auto value = args.value("--resolution"); value && !parse_resolution(*value))
    return refuse("--resolution", "150, 300 or 600", *value);
  return std::nullopt;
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
