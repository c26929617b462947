// The launch modes of pictures as files: writing sample photos, and reading the codes in images.

#include <cmath>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "apps/camera/src/app/launch_hooks.hpp"
#include "apps/camera/src/frame/frame.hpp"
#include "apps/camera/src/library/library.hpp"
#include "apps/camera/src/codes/scan_image.hpp"

namespace camera {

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

}  // namespace camera
