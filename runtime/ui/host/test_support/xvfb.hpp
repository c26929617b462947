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
  // Tests run in parallel, each with a server of its own: start from a display number
  // picked by process id and move on while another server holds it.
  Xvfb() {
    const int first = 100 + static_cast<int>(getpid() % 800);
    for (int number = first; number < first + 20; ++number) {
      if (start(number)) return;
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { stop(); }

  // Empty when no server could be started (Xvfb missing).
  const std::string& display() const { return display_; }

 private:
  bool start(int number) {
    // Appended rather than ":" + std::to_string(number): g++ 12 at -O3 reports a false
    // -Wrestrict on that operator+.
    std::string display = ":";
    display += std::to_string(number);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string probe = "DISPLAY=" + display + " xdotool getdisplaygeometry >/dev/null 2>&1";
    for (int attempt = 0; attempt < 50; ++attempt) {
      // A server that lost the display to another one exits at once.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (std::system(probe.c_str()) == 0) {
        display_ = display;
        return true;
      }
      usleep(100'000);
    }
    stop();
    return false;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ui::testing
