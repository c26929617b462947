#pragma once

// Runs a shell command for a test and keeps what it printed.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace test_support {

struct CommandRun {
  int status = -1;  // the exit status; -1 when it did not exit normally or did not start
  std::string output;
};

inline CommandRun run_command(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct ProgramRun {
  int code = -1;  // the exit status; -1 when it did not exit normally or did not start
  std::string out;
  std::string err;
};

// Runs a shell command with its standard output and standard error kept apart, through two
// files in `scratch` that are gone afterwards.
inline ProgramRun run_apart(const std::string& command, const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "run-stdout";
  const std::filesystem::path err = scratch / "run-stderr";
  const int status = std::system((command + " >'" + out.string() + "' 2>'" + err.string() + "'").c_str());
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// Whether a process has ended: no such process, or one that ended and waits to be reaped
// (a child whose parent died may wait long for that in a container).
// Read with getline, which turns a read error into a failed stream: a process reaped between
// the open and the read makes the read fail with ESRCH, and a stream iterator would throw it.
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  return line[close + 2] == 'Z' || line[close + 2] == 'X';
}

// Waits up to the bound for the process to end; a bound, not a measure, for a process that
// was just told to go.
inline bool wait_until_ended(pid_t pid, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
