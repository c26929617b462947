/*
 * Turns a command line into a launch. parse_launch_args checks each argument against the
 * configuration's flag, value and mode option lists and the toolkit's own --shot, --size, --help
 * and --version. run then acts on the result in a fixed order: help and version print and return
 * 0, the shot hook may write a frame and return, and the launch-mode hook may handle or refuse the
 * arguments. Only after that is the window opened. run_or_exit wraps run for argc and argv and
 * ends the process with its code.
 */
#include "runtime/ui/launch.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>

#include "runtime/ui/harness.hpp"
#include "runtime/ui/window_host.hpp"

namespace ui {

// True for a flag that was set or for any option holding a value, so callers can test presence
// without knowing how the option was declared.
bool LaunchArgs::has(std::string_view name) const {
  return std::ranges::find(flags_, name) != flags_.end() || values_.contains(name);
}

std::optional<std::string_view> LaunchArgs::value(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

namespace {

bool listed(const std::vector<std::string>& options, std::string_view name) {
  return std::ranges::find(options, name) != options.end();
}

// Accepts only whole positive decimal text: from_chars must consume every character, so "640px"
// and "" fail, and a zero dimension is refused.
std::optional<std::uint32_t> parse_dimension(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Splits at the first 'x': "640x400" gives 640 and 400, while "640x400x2" fails because "400x2"
// leaves text unconsumed.
std::optional<Size> parse_size(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = parse_dimension(text.substr(0, x));
  const auto height = parse_dimension(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

}  // namespace

std::expected<LaunchArgs, std::string> parse_launch_args(const LaunchConfig& config,
                                                         std::span<const std::string_view> args) {
  LaunchArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inline_value;
    // Only a long option can carry "=value"; the value is split off so the rest of the loop sees
    // the bare name, e.g. "--size=640x400" becomes "--size" with "640x400".
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Mode options count as value options here, so each of them consumes a value just as a listed
    // value option does.
    const bool takes_value =
        arg == "--shot" || arg == "--size" || listed(config.value_options, arg) || listed(config.mode_options, arg);
    if (!takes_value) {
      if (inline_value) return std::unexpected("option '" + std::string(arg) + "' takes no value");
      if (listed(config.flag_options, arg) || arg == "--help" || arg == "--version") {
        parsed.set_flag(std::string(arg));
        continue;
      }
      // Anything unrecognised fails the whole parse; a leading dash decides whether it is reported
      // as an unknown option or as a stray plain argument.
      return std::unexpected(arg.starts_with("-") ? "unknown option '" + std::string(arg) + "'"
                                                  : "unexpected argument '" + std::string(arg) + "'");
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // Without "=", the next argument is taken as the value whatever it looks like, so "--size
      // --help" tries to read "--help" as a size.
      value = args[++i];
    } else {
      return std::unexpected("option '" + std::string(arg) + "' needs a value");
    }
    if (arg == "--shot") {
      if (value.empty()) return std::unexpected("option '--shot' needs a file path");
      parsed.set_shot_path(std::filesystem::path(value));
    } else if (arg == "--size") {
      const auto size = parse_size(value);
      if (!size) return std::unexpected("option '--size' expects WIDTHxHEIGHT, got '" + std::string(value) + "'");
      parsed.set_window_size(*size);
    } else {
      // Application options keep their text as given; nothing checks it here.
      parsed.set_value(std::string(arg), std::string(value));
    }
  }
  return parsed;
}

std::string usage_text(const LaunchConfig& config, std::string_view program) {
  std::string text = "usage: " + std::string(program) + " [options]\n\n";
  text += "  --shot PATH              render one frame headless into a PNG file and exit\n";
  text += "  --size WIDTHxHEIGHT      window or shot size\n";
  text += "  --help                   show this help\n";
  text += "  --version                show the version\n";
  // Names already printed are remembered, so an option that appears in more than one of the
  // configuration's lists gets only its first line.
  std::vector<std::string> seen;
  const auto add = [&](const std::string& name, std::string_view value_name) {
    if (listed(seen, name)) return;
    seen.push_back(name);
    std::string line = "  ";
    line.append(name);
    if (!value_name.empty()) line.append(" ").append(value_name);
    // Pads to column 27 while keeping at least one space after the name, so "  --out DIR" (11
    // characters) becomes 27.
    line.resize(std::max<std::size_t>(line.size() + 1, 27), ' ');
    text += line + "\n";
  };
  for (const auto& name : config.mode_options) add(name, "DIR");
  for (const auto& name : config.value_options) add(name, "VALUE");
  for (const auto& name : config.flag_options) add(name, "");
  return text;
}

int run(const LaunchConfig& config, std::span<const std::string_view> args, std::string_view program) {
  auto parsed = parse_launch_args(config, args);
  // A malformed command line returns 2, unlike the 1 used for failed shots and launch modes.
  if (!parsed) {
    std::cerr << program << ": " << parsed.error() << "\n"
              << "usage: " << program << " [--shot PATH] [--size WIDTHxHEIGHT] [options]; see --help\n";
    return 2;
  }
  if (parsed->has("--help")) {
    std::cout << usage_text(config, program);
    return 0;
  }
  if (parsed->has("--version")) {
    std::cout << config.application_id << " " << config.version << "\n";
    return 0;
  }
  // The shot hook runs before the launch-mode hook; NotShotLaunch falls through to a normal
  // launch, while a ShotError is reported and returns 1.
  if (config.shot_hook) {
    try {
      if (config.shot_hook(*parsed) == ShotOutcome::ShotWritten) return 0;
    } catch (const ShotError& error) {
      std::cerr << program << ": " << error.what() << "\n";
      return 1;
    }
  }
  if (config.launch_mode_hook) {
    const auto outcome = config.launch_mode_hook(*parsed);
    switch (outcome.kind) {
      case LaunchModeOutcome::Kind::Handled: return 0;
      case LaunchModeOutcome::Kind::Error: std::cerr << program << ": " << outcome.message << "\n"; return 1;
      case LaunchModeOutcome::Kind::NotHandled: break;
    }
  }
  return run_window(config, *parsed, program);
}

void run_or_exit(const LaunchConfig& config, int argc, char** argv) {
  // Skips argv[0] when present; with argc 0 both ends are argv, giving an empty list.
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  // The file name of argv[0], so "/usr/bin/app" gives "app"; "camera" is used when argc is 0.
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "camera";
  const int code = run(config, args, program);
  // run's code becomes the process status; std::exit does not destroy this frame's locals.
  std::cout.flush();
  std::exit(code);
}

}  // namespace ui
