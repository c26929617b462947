#pragma once

// A private X server for tests that open real windows.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ui::testing {

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    std::size_t length = 0;
    while (length < sizeof buffer - 1) {
      const ssize_t n = read(fds[0], buffer + length, 1);
      if (n <= 0 || buffer[length] == '\n') break;
      ++length;
    }
    close(fds[0]);
    if (length > 0) display_ = ":" + std::string(buffer, length);
    wait_until_accepting();
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Empty when the server could not start (Xvfb missing).
  const std::string& display() const { return display_; }

 private:
  // The display number is announced before every extension is ready; a first client can
  // still be refused, so wait until one connects.
  void wait_until_accepting() {
    if (display_.empty()) return;
    const std::string probe = "DISPLAY=" + display_ + " xdotool getdisplaygeometry >/dev/null 2>&1";
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (std::system(probe.c_str()) == 0) return;
      usleep(100'000);
    }
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ui::testing
