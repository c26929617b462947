#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Runs an external program with bounds: no shell, no standard input, its
// standard output and standard error collected up to a limit each, and a
// time-out after which the program and everything it started are killed.
namespace runtime::exec {

struct PreparedCommand {
  // Looked up on PATH unless it contains a slash.
  std::string program;
  std::vector<std::string> args;  // without the program name
  // Set for the child on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
};

struct Limits {
  std::size_t stdout_bytes = 0;
  std::size_t stderr_bytes = 0;
  std::chrono::milliseconds timeout{0};
};

struct ExitStatus {
  std::optional<int> code;    // set when the program exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code == 0; }
};

struct Finished {
  ExitStatus status;
  std::vector<std::uint8_t> stdout_bytes;
  std::vector<std::uint8_t> stderr_bytes;
};

enum class ErrorKind : std::uint8_t { Io, LimitExceeded, TimedOut };

struct ExecError {
  ErrorKind kind = ErrorKind::Io;
  std::error_code io;  // Io: what the system reported
  std::string stream;  // LimitExceeded: "stdout" or "stderr"

  // Io with the not-found kind: the program (or a path it needs to start) does not exist.
  bool not_found() const;
  std::string message() const;
};

// Starts `command` in a process group of its own with standard input on
// /dev/null, reads both output pipes until they close, then reaps it. Going
// over a limit or the time-out kills the whole group at once. The group is
// also killed once the program has exited, so nothing it started outlives the
// call. Safe to call from several threads; every descriptor it opens is
// close-on-exec and closed again before it returns, and the child is always
// reaped.
std::expected<Finished, ExecError> run_prepared_with_limits(const PreparedCommand& command, const Limits& limits);

}  // namespace runtime::exec
