/*
 * Turns the CAMERA_ variables into an Environment: read_environment looks each one up with getenv
 * and hands its text to the small parsers here. The flags count as set whenever the variable
 * exists, even when it is empty. Most other fields are absent when unset or unparsable. The
 * exceptions are CAMERA_SHOT_MODE, which is photo for any text but "video", and
 * CAMERA_SHOT_CAMERA_STATE, which is kept as raw text.
 */
#include "apps/camera/src/app/environment.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "apps/camera/src/state/clock.hpp"

namespace camera {
namespace {

// Strips ASCII whitespace from both ends; empty or all-space text becomes empty, which
// parse_finite then refuses.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<double> parse_finite(std::string_view text) {
  // from_chars does not accept a leading '+', so one is dropped first; "+2.5" reads as 2.5.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, a partial parse such as "1.5x", an out-of-range value, or an infinite or NaN
  // result all give nothing.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<CameraScreen> parse_screen(std::string_view text) {
  if (text == "camera") return CameraScreen::Camera;
  if (text == "scanner") return CameraScreen::Scanner;
  if (text == "document" || text == "documents") return CameraScreen::Documents;
  if (text == "settings") return CameraScreen::Settings;
  return std::nullopt;
}

std::optional<CameraMode> parse_mode(std::string_view text) {
  if (text == "photo") return CameraMode::Photo;
  if (text == "video") return CameraMode::Video;
  return std::nullopt;
}

std::optional<CameraState> parse_camera_state(std::string_view text) {
  if (text == "no-device") return CameraState::NoCamera;
  if (text == "permission") return CameraState::AccessRefused;
  if (text == "error") return CameraState::Failed;
  return std::nullopt;
}

std::optional<double> parse_scroll(std::string_view text) { return parse_finite(text); }

std::optional<ui::Point> parse_hover(std::string_view text) {
  // Only the first comma splits. "12, 40" gives (12, 40) after trimming, while "1,2,3" fails
  // because "2,3" does not parse whole.
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto x = parse_finite(trim(text.substr(0, comma)));
  const auto y = parse_finite(trim(text.substr(comma + 1)));
  if (!x || !y) return std::nullopt;
  return ui::Point{*x, *y};
}

std::vector<std::string> parse_command(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    // Runs of spaces separate words, and leading or trailing spaces make no empty words: "  a  b "
    // gives {"a", "b"}. Tabs stay inside words.
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = text.find(' ');
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return words;
}

Environment read_environment() {
  const auto variable = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
  };
  Environment environment;
  if (const auto text = variable("CAMERA_SCREEN")) environment.screen = parse_screen(*text);
  if (const auto text = variable("CAMERA_MODE")) environment.mode = parse_mode(*text);
  if (const auto text = variable("CAMERA_SHOT_MODE")) {
    // Unlike CAMERA_MODE, any text here sets a mode, so a misspelt "vidoe" means photo.
    environment.shot_mode = *text == "video" ? CameraMode::Video : CameraMode::Photo;
  }
  if (const auto text = variable("CAMERA_SCROLL")) environment.scroll = parse_scroll(*text);
  if (const auto text = variable("CAMERA_SHOT_HOVER")) environment.hover = parse_hover(*text);
  // Presence alone sets these flags, so CAMERA_CROP=0 still turns crop on.
  environment.scan_first = variable("CAMERA_SCAN_FIRST").has_value();
  environment.crop = variable("CAMERA_CROP").has_value();
  environment.timer_running = variable("CAMERA_SHOT_TIMER_RUNNING").has_value();
  if (const auto text = variable("CAMERA_SHOT_CAMERA_STATE")) environment.forced_camera = std::string(*text);
  if (const auto text = variable("CAMERA_SHOT_NOW")) environment.now = parse_signed_decimal(*text);
  if (const auto text = variable("CAMERA_PICK_COMMAND")) environment.pick_command = parse_command(*text);
  environment.report_turns = variable("CAMERA_REPORT_TURNS").has_value();
  return environment;
}

}  // namespace camera
