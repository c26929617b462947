#pragma once

// A PipeWire daemon of the test's own: pipewire and its session manager (WirePlumber, which
// links streams to the nodes they ask for) on a private session bus, with a scratch runtime
// folder that XDG_RUNTIME_DIR points at for the guard's life, so only this test's clients
// find it. The daemons are ended (by their process ids) when the guard goes, and die with
// the test process if it dies first.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/test_support/private_bus.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace test_support {

class PrivatePipeWire {
 public:
  PrivatePipeWire() : dir_("private-pipewire") {
    if (run_command("command -v pipewire && command -v wireplumber").status != 0) {
      problem_ = "pipewire or wireplumber is not installed";
    } else if (!bus_.address().empty()) {
      ::chmod(dir_.path().c_str(), 0700);
      env_.emplace_back("XDG_RUNTIME_DIR", dir_.path().string());
      env_.emplace_back("PIPEWIRE_RUNTIME_DIR", std::nullopt);
      env_.emplace_back("PIPEWIRE_REMOTE", std::nullopt);
      // Neither daemon needs a real configuration or state of the user's.
      env_.emplace_back("XDG_CONFIG_HOME", (dir_.path() / "config").string());
      env_.emplace_back("XDG_STATE_HOME", (dir_.path() / "state").string());
      start({"pipewire"});
      if (wait_for_socket()) {
        start({"wireplumber"});
      } else {
        problem_ = "pipewire did not open its socket";
      }
    } else {
      problem_ = "no private session bus (dbus-daemon)";
    }
  }
  ~PrivatePipeWire() {
    // Last started first: clients, then the session manager, then the daemon.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) stop(*it);
  }
  PrivatePipeWire(const PrivatePipeWire&) = delete;
  PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

  // Empty when both daemons run; otherwise why the test cannot use them.
  const std::string& problem() const { return problem_; }
  // Where the daemons' logs are.
  const std::filesystem::path& runtime_dir() const { return dir_.path(); }

  // Runs `gst-launch-1.0 <pipeline>` beside the daemons (ended before them), for a pipeline
  // that ends in a pipewiresink offering a node, and waits (with a generous bound) until the
  // daemon lists a node of that description. False if it never does.
  bool offer(std::vector<std::string> pipeline, const std::string& description) {
    pipeline.insert(pipeline.begin(), {"gst-launch-1.0", "-q"});
    start(std::move(pipeline));
    const std::string wanted = "node.description = \"" + description + "\"";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (run_command("pw-cli ls Node 2>/dev/null").output.find(wanted) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  void start(std::vector<std::string> command) {
    const std::string log = (dir_.path() / (command.front() + "-" + std::to_string(pids_.size()) + ".log")).string();
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls that are safe between fork and exec in a process with threads.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid < 0) {
      problem_ = "cannot start " + command.front();
      return;
    }
    pids_.push_back(pid);
  }

  bool wait_for_socket() const {
    const auto socket = dir_.path() / "pipewire-0";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      struct stat info {};
      if (::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return true;
      if (!pids_.empty() && ::waitpid(pids_.front(), nullptr, WNOHANG) != 0) return false;  // it gave up
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  PrivateBus bus_;
  ScratchDir dir_;
  std::list<ScopedEnv> env_;
  std::vector<pid_t> pids_;
  std::string problem_;
};

}  // namespace test_support
