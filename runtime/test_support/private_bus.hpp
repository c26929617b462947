#pragma once

// A session bus of the test's own: a dbus-daemon with no service files (so nothing is ever
// auto-started) that only this test talks to. DBUS_SESSION_BUS_ADDRESS points at it for the
// guard's life.

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace test_support {

class PrivateBus {
 public:
  PrivateBus() : dir_("private-bus") {
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const CommandRun run =
        run_command("dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1");
    std::istringstream lines(run.output);
    std::string pid;
    std::getline(lines, address_);
    std::getline(lines, pid);
    if (run.status != 0 || address_.empty() || pid.empty()) {
      address_.clear();
      return;
    }
    pid_ = static_cast<pid_t>(std::stol(pid));
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }

 private:
  ScratchDir dir_;
  std::string address_;
  pid_t pid_ = -1;
  std::optional<ScopedEnv> env_;
};

}  // namespace test_support
