#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "apps/camera/src/codes/qr_sample.hpp"
#include "runtime/ui/host/app.hpp"
#include "runtime/ui/launch/launch.hpp"

namespace camera {

// The disk-backed application: photos go to the library directory.
std::unique_ptr<ui::App> app_factory();
// The in-memory application of headless shots: no files, sample pictures.
std::unique_ptr<ui::App> memory_app_factory();

// CAMERA_SHOTS_DISK: unset, empty and "0" mean off, any other value on.
bool shots_disk_enabled(std::optional<std::string_view> value);

// Makes stored camera records decodable in the application's action registry.
void register_actions_hook(ui::App& app);
// --shot: turns the shot options into CAMERA_ variables, renders one frame, prints a line.
ui::ShotOutcome shot_hook(const ui::LaunchArgs& args);
// --emit-photos DIR: writes five sample photos and one with a QR code into DIR.
ui::LaunchModeOutcome emit_photos_hook(const ui::LaunchArgs& args);
// --recognize IMAGE [--language CODE]: prints the image's recognised text.
ui::LaunchModeOutcome recognize_hook(const ui::LaunchArgs& args);
// --make-pdf OUT IMAGE...: writes a searchable PDF of the images, one page each.
ui::LaunchModeOutcome make_pdf_hook(const ui::LaunchArgs& args);
// --scan OUT.pdf [--device NAME] [--source S] [--resolution DPI] [--color C] [--language CODE]:
// scans one press (a feeder's whole stack), recognises each page and writes a searchable PDF.
ui::LaunchModeOutcome scan_hook(const ui::LaunchArgs& args);
// --list-scanners: one line per scanner, its id and its name.
ui::LaunchModeOutcome list_scanners_hook(const ui::LaunchArgs& args, std::ostream& out);
// --read-codes FILE...: prints one JSON line per code found in each file; writes nothing.
ui::LaunchModeOutcome read_codes_hook(const ui::LaunchArgs& args, std::ostream& out);
// --list-actions: the running Camera's catalogue JSON; a fresh one's when none runs.
ui::LaunchModeOutcome list_actions_hook(const ui::LaunchArgs& args, std::ostream& out);
// --invoke ADDRESS [JSON]: the outcome of the action invoked on the running Camera; an error
// unless it completed.
ui::LaunchModeOutcome invoke_hook(const ui::LaunchArgs& args, std::ostream& out);
// Each launch mode in turn; the first that takes the arguments runs.
ui::LaunchModeOutcome launch_mode_hook(const ui::LaunchArgs& args);
// Refuses a --screen, --mode or --camera-state the program does not know, and a --width or
// --height of 0: the reason, or nothing.
std::optional<std::string> check_launch_args(const ui::LaunchArgs& args);

ui::LaunchConfig launch_config();

}  // namespace camera
