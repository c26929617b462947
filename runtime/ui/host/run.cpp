#include "runtime/ui/host/run.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "runtime/interrupt/interrupt.hpp"
#include "runtime/text/standard_output.hpp"
#include "runtime/ui/host/harness.hpp"
#include "runtime/ui/host/window_host.hpp"

namespace ui {

namespace {

// The shot and launch-mode hooks: the exit code when one of them took the run.
std::optional<int> run_hooks(const LaunchConfig& config, const LaunchArgs& parsed, std::string_view prefix) {
  if (config.shot_hook) {
    try {
      if (config.shot_hook(parsed) == ShotOutcome::ShotWritten) return 0;
    } catch (const ShotError& error) {
      std::cerr << prefix << ": " << error.what() << "\n";
      return 1;
    } catch (const std::bad_alloc&) {
      std::cerr << prefix << ": not enough memory to render the shot\n";
      return 1;
    }
  }
  if (config.launch_mode_hook) {
    LaunchModeOutcome outcome;
    try {
      outcome = config.launch_mode_hook(parsed);
    } catch (const std::bad_alloc&) {
      outcome = LaunchModeOutcome::error("not enough memory");
    }
    switch (outcome.kind) {
      case LaunchModeOutcome::Kind::Handled: return 0;
      case LaunchModeOutcome::Kind::Error: std::cerr << prefix << ": " << outcome.message << "\n"; return 1;
      case LaunchModeOutcome::Kind::NotHandled: break;
    }
  }
  return std::nullopt;
}

}  // namespace

int run(const LaunchConfig& config, std::span<const std::string_view> args, std::string_view program) {
  const std::string_view prefix = message_prefix(config, program);
  auto parsed = parse_launch_args(config, args);
  std::optional<std::string> refused;
  if (!parsed) {
    refused = parsed.error();
  } else if (config.check_args) {
    refused = config.check_args(*parsed);
  }
  if (refused) {
    std::cerr << prefix << ": " << *refused << "\n"
              << prefix << ": run '" << program << " --help' to see the options\n";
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
  {
    // A window takes its signals itself; a run on the command line leaves nothing behind.
    const runtime::interrupt::CleanupOnSignals cleanup;
    if (const auto code = run_hooks(config, *parsed, prefix)) return *code;
  }
  return run_window(config, *parsed, program);
}

void run_or_exit(const LaunchConfig& config, int argc, char** argv) {
  // Past a file size limit (ulimit -f) a write fails with EFBIG, which the writers report and
  // clean up after, instead of the signal ending the process mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "program";
  const int code = run(config, args, program);
  std::exit(text::finish_standard_output(message_prefix(config, program), code));
}

}  // namespace ui
