/*
 * Parses the command line into LaunchArgs, including plain arguments and mode options whose value
 * may come from them, and builds the --help text. parse_launch_args first scans all arguments for
 * an operand mode, then walks them once, recording flags, values and operands and queueing mode
 * options with no value beside them. After the walk each queued option takes the first remaining
 * operand in turn, and any operand left over is refused unless an operand mode was given.
 * LaunchArgs keeps every value of an option in order, so value returns the last and values returns
 * all of them.
 */
#include "runtime/ui/launch/launch.hpp"

#include <algorithm>
#include <charconv>

namespace ui {

bool LaunchArgs::has(std::string_view name) const {
  return std::ranges::find(flags_, name) != flags_.end() || values_.contains(name);
}

std::optional<std::string_view> LaunchArgs::value(std::string_view name) const {
  const auto it = values_.find(name);
  // The last value given wins: "--lang a --lang b" gives "b"; an empty list yields nothing instead
  // of calling back() on it.
  if (it == values_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> LaunchArgs::values(std::string_view name) const {
  const auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// Removes from the front, so successive calls hand out the plain arguments in command-line order;
// the queued mode options receive their values this way.
std::optional<std::string> LaunchArgs::take_first_operand() {
  if (operands_.empty()) return std::nullopt;
  std::string first = std::move(operands_.front());
  operands_.erase(operands_.begin());
  return first;
}

namespace {

bool listed(const std::vector<std::string>& options, std::string_view name) {
  return std::ranges::find(options, name) != options.end();
}

std::optional<std::uint32_t> parse_dimension(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<Size> parse_size(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = parse_dimension(text.substr(0, x));
  const auto height = parse_dimension(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return Size{*width, *height};
}

}  // namespace

// Rejects empty text, trailing characters and anything outside kMinScale to kMaxScale; the negated
// comparisons also turn away NaN. For example "1.5" passes, while "1.5x" and "5" fail.
std::optional<double> parse_scale(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !(value >= kMinScale) ||
      !(value <= kMaxScale)) {
    return std::nullopt;
  }
  return value;
}

std::expected<LaunchArgs, std::string> parse_launch_args(const LaunchConfig& config,
                                                         std::span<const std::string_view> args) {
  // The option's name without any "=value", so "--make-pdf=out.pdf" is still recognised as an
  // operand mode in the scan below.
  const auto option_name = [](std::string_view arg) {
    return arg.starts_with("--") ? arg.substr(0, arg.find('=')) : arg;
  };
  // With a mode that takes the plain arguments, an option declared both ways ("--recognize
  // IMAGE", and "--make-pdf … --recognize") is its flag wherever it stands.
  const bool operand_mode_given = std::ranges::any_of(
      args, [&](std::string_view arg) { return listed(config.operand_modes, std::string(option_name(arg))); });
  LaunchArgs parsed;
  // Mode options whose value is not beside them take it from the plain arguments, in order.
  std::vector<std::string> valued_by_operand;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inline_value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // A value follows only when there is a next argument that does not start with "--"; in
    // "--recognize --language spa page.png" nothing follows --recognize.
    const bool no_value_follows = !inline_value && (i + 1 >= args.size() || args[i + 1].starts_with("--"));
    const bool mode = listed(config.mode_options, arg);
    // Declared both ways, it is a flag when no value follows it too.
    const bool flag_form = listed(config.flag_options, arg) && (operand_mode_given || no_value_follows);
    // --shot, --size and --scale always take a value; a value or mode option takes one unless
    // flag_form chose its flag reading.
    const bool takes_value = arg == "--shot" || arg == "--size" || arg == "--scale" ||
                             ((listed(config.value_options, arg) || mode) && !flag_form);
    if (!takes_value) {
      if (inline_value) return std::unexpected("option '" + std::string(arg) + "' takes no value");
      if (listed(config.flag_options, arg) || arg == "--help" || arg == "--version") {
        parsed.set_flag(std::string(arg));
        // A mode option read as a flag still queues for a plain argument when no operand mode was
        // given, so a later file name can become its value; if none remains, the flag alone
        // stands.
        if (mode && !operand_mode_given) valued_by_operand.emplace_back(arg);
        continue;
      }
      if (arg.starts_with("-")) return std::unexpected("unknown option '" + std::string(arg) + "'");
      // Plain arguments are only collected here; whether they are allowed is decided after the
      // walk, once every mode option is known.
      parsed.add_operand(std::string(args[i]));
      continue;
    }
    // A mode option with nothing beside it waits for a plain argument instead of failing: in
    // "page.png --recognize" it is queued, page.png becomes an operand, and after the walk
    // --recognize takes page.png.
    if (mode && no_value_follows) {
      valued_by_operand.emplace_back(arg);
      continue;
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::unexpected("option '" + std::string(arg) + "' needs a value");
    }
    if (arg == "--shot") {
      if (value.empty()) return std::unexpected("option '--shot' needs a file path");
      if (value == "-")
        return std::unexpected("option '--shot' needs a file path; '-' (standard output) is not supported");
      parsed.set_shot_path(std::filesystem::path(value));
    } else if (arg == "--size") {
      const auto size = parse_size(value);
      if (!size) return std::unexpected("option '--size' expects WIDTHxHEIGHT, got '" + std::string(value) + "'");
      parsed.set_window_size(*size);
    } else if (arg == "--scale") {
      const auto scale = parse_scale(value);
      if (!scale)
        return std::unexpected("option '--scale' expects a factor from 0.5 to 4, got '" + std::string(value) + "'");
      parsed.set_scale(*scale);
    } else {
      parsed.set_value(std::string(arg), std::string(value));
    }
  }
  // Queued options take operands in the order they appeared. One that is also in flag_options and
  // finds no operand stays a plain flag; any other reports a missing value.
  for (const std::string& option : valued_by_operand) {
    if (auto value = parsed.take_first_operand()) {
      parsed.set_value(option, std::move(*value));
    } else if (!listed(config.flag_options, option)) {
      return std::unexpected("option '" + option + "' needs a value");
    }
  }
  // Leftover operands are allowed only when some operand mode is present, as a flag or with a
  // value, since has checks both.
  if (!parsed.operands().empty() &&
      std::ranges::none_of(config.operand_modes, [&](const std::string& mode) { return parsed.has(mode); }))
    return std::unexpected("unexpected argument '" + parsed.operands().front() + "'");
  return parsed;
}

std::string usage_text(const LaunchConfig& config, std::string_view program) {
  std::string text = "usage: " + std::string(program) + " [options]\n";
  std::vector<std::string> seen;
  const auto add = [&](std::string_view name, std::string_view value_name, std::string_view help) {
    if (listed(seen, std::string(name))) return;
    seen.emplace_back(name);
    std::string line = "  ";
    line.append(name);
    if (!value_name.empty()) line.append(" ").append(value_name);
    if (!help.empty()) {
      // Help text starts at column 27, or two spaces after a longer name: "  --shot PATH" (13
      // characters) is padded to 27 before its text.
      line.resize(std::max<std::size_t>(line.size() + 2, 27), ' ');
      line.append(help);
    }
    text += line + "\n";
  };
  // Finds an option's entry in option_help by its option field; a toolkit option the configuration
  // describes itself is printed from that entry instead of the built-in line.
  const auto help_for = [&](std::string_view name) -> const OptionHelp* {
    const auto it = std::ranges::find(config.option_help, name, &OptionHelp::option);
    return it == config.option_help.end() ? nullptr : &*it;
  };
  const auto toolkit_option = [&](std::string_view name, std::string_view value_name, std::string_view help) {
    if (!help_for(name)) add(name, value_name, help);
  };
  toolkit_option("--shot", "PATH", "render one frame headless into a PNG file and exit");
  toolkit_option("--size", "WIDTHxHEIGHT", "window or shot size");
  toolkit_option("--scale", "FACTOR", "interface scale, 0.5 to 4 (default: the desktop's, GDK_SCALE)");
  // Configuration lines come after --shot, --size and --scale and before --help and --version;
  // seen keeps the first line for each name, so the fallback loops below add only undescribed
  // options.
  for (const auto& line : config.option_help) add(line.option, line.value_name, line.text);
  // Declared options without a help line are still listed, so none goes unmentioned.
  for (const auto& name : config.mode_options) add(name, listed(config.operand_modes, name) ? "VALUE..." : "VALUE", "");
  for (const auto& name : config.value_options) add(name, "VALUE", "");
  for (const auto& name : config.flag_options) add(name, "", "");
  toolkit_option("--help", "", "show this help and exit");
  toolkit_option("--version", "", "show the version and exit");
  return text;
}

std::string_view message_prefix(const LaunchConfig& config, std::string_view program) {
  // An empty message_prefix falls back to the program name; the view refers into config or
  // program, so it must not outlive them.
  return config.message_prefix.empty() ? program : std::string_view(config.message_prefix);
}

}  // namespace ui
