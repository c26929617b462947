#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ui/paint/geometry.hpp"

namespace ui {

class App;

// The parsed command line: the application's options as the configuration declared them,
// plus what the toolkit's own options (--shot, --size) supplied.
class LaunchArgs {
 public:
  bool has(std::string_view name) const;
  // The value of a value option; the last one wins when it is given twice.
  std::optional<std::string_view> value(std::string_view name) const;
  // Every value given to an option, in order (a list option's, or a repeated option's).
  std::vector<std::string> values(std::string_view name) const;
  const std::optional<std::filesystem::path>& shot_path() const { return shot_path_; }
  std::optional<Size> window_size() const { return window_size_; }
  // The interface scale factor asked for with --scale; 1.5 and up selects the large layouts.
  std::optional<double> scale() const { return scale_; }
  // Plain arguments (file names), in order; only modes named in operand_modes take them.
  const std::vector<std::string>& operands() const { return operands_; }

  void set_flag(std::string name) { flags_.push_back(std::move(name)); }
  void set_value(std::string name, std::string value) { values_[std::move(name)].push_back(std::move(value)); }
  void set_shot_path(std::filesystem::path path) { shot_path_ = std::move(path); }
  void set_window_size(Size size) { window_size_ = size; }
  void set_scale(double scale) { scale_ = scale; }
  void add_operand(std::string operand) { operands_.push_back(std::move(operand)); }
  // Removes and returns the first plain argument, if there is one.
  std::optional<std::string> take_first_operand();

 private:
  std::vector<std::string> flags_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::optional<std::filesystem::path> shot_path_;
  std::optional<Size> window_size_;
  std::optional<double> scale_;
  std::vector<std::string> operands_;
};

enum class ShotOutcome { NotShotLaunch, ShotWritten };

// What a launch-mode hook made of the arguments.
struct LaunchModeOutcome {
  enum class Kind { NotHandled, Handled, Error };
  Kind kind = Kind::NotHandled;
  std::string message;  // for Error

  static LaunchModeOutcome not_handled() { return {}; }
  static LaunchModeOutcome handled() { return {Kind::Handled, {}}; }
  static LaunchModeOutcome error(std::string text) { return {Kind::Error, std::move(text)}; }
};

using AppFactory = std::function<std::unique_ptr<App>()>;

// One line of --help: "--screen NAME  camera, scanner, documents or settings".
struct OptionHelp {
  std::string option;
  std::string value_name;  // empty for a flag
  std::string text;
};

struct LaunchConfig {
  std::string application_id;
  std::string version;
  std::string window_title;
  // Starts every message on standard error ("PREFIX: ..."); the program's file name when empty.
  std::string message_prefix;
  // The --help lines in the order shown. The toolkit's own options (--shot, --size, --help,
  // --version) get a line of their own unless listed here.
  std::vector<OptionHelp> option_help;
  std::vector<std::string> flag_options;   // options without a value
  std::vector<std::string> value_options;  // options followed by one value
  std::vector<std::string> mode_options;   // value options that select a headless launch mode
  // Mode options that also take the plain arguments of the command line ("--make-pdf OUT
  // IMAGE..."); without one of them given, a plain argument is refused.
  std::vector<std::string> operand_modes;
  AppFactory app_factory;
  std::function<ShotOutcome(const LaunchArgs&)> shot_hook;
  // Called with every application the toolkit builds, before its first tick.
  std::function<void(App&)> register_actions_hook;
  std::function<LaunchModeOutcome(const LaunchArgs&)> launch_mode_hook;
  // Refuses option values the application cannot use (a screen it does not have): the text
  // is reported like an option that cannot be read, with status 2. Nothing when all is well.
  std::function<std::optional<std::string>(const LaunchArgs&)> check_args;
  std::function<Size()> default_window_size;
  std::function<bool()> window_resizable;
  bool high_dpi = true;  // render at the display's pixel density
  bool start_maximized = false;
  bool vsync = true;  // present in step with the display
  bool allow_screensaver = true;
  // Measuring aid: the window prints, at most once a second, the longest turn of its loop
  // since the last line (dispatching input, tick, paint and present) to standard error.
  bool report_turns = false;
};

// Parses the options of the configuration and the toolkit's own: --shot PATH,
// --size WIDTHxHEIGHT, --help, --version. Options take their value as the next
// argument or after "=", and stand before or after the plain arguments: a mode option
// directly followed by another option, or last, takes the first plain argument as its
// value ("--recognize --language spa page.png"). The error text names the offending
// argument. "--shot -" is refused: a shot is written to a file, never to standard output.
std::expected<LaunchArgs, std::string> parse_launch_args(const LaunchConfig& config,
                                                         std::span<const std::string_view> args);

// Interface scale factors we draw at; a desktop asking for more or less is clamped.
inline constexpr double kMinScale = 0.5;
inline constexpr double kMaxScale = 4;
// A scale factor from 0.5 to 4 in decimal, else nothing.
std::optional<double> parse_scale(std::string_view text);

// The --help text: a usage line, then one line for every option.
std::string usage_text(const LaunchConfig& config, std::string_view program);

// What messages start with: the configuration's prefix, else the program's name.
std::string_view message_prefix(const LaunchConfig& config, std::string_view program);

}  // namespace ui
