#include "runtime/interrupt/interrupt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "runtime/test_support/process.hpp"

namespace runtime::interrupt {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A child process with the cleanup installed, a registered file and a registered program
// (sleep, in a group of its own), stopped by the signal: the program is killed, the file
// removed, a file that was released stays, and the process ends by the signal itself.
TEST(CleanupOnSignals, KillsProgramsRemovesFilesAndEndsByTheSignal) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path dir = scratch("interrupt-" + std::to_string(sig));
    const fs::path tracked = dir / "partial.tmp";
    const fs::path released = dir / "finished";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      CleanupOnSignals cleanup;
      pid_t sleeper = -1;
      TrackedGroup group;
      TrackedFile file;
      {
        Hold hold;
        sleeper = ::fork();
        if (sleeper == 0) {
          ::setpgid(0, 0);
          sigset_t none;
          sigemptyset(&none);
          ::sigprocmask(SIG_SETMASK, &none, nullptr);
          ::execlp("sleep", "sleep", "60", nullptr);
          ::_exit(127);
        }
        ::setpgid(sleeper, sleeper);
        group = TrackedGroup(sleeper);
        std::ofstream(tracked) << "half";
        file = TrackedFile(tracked);
      }
      std::ofstream(released) << "whole";
      TrackedFile(released).release();
      (void)!::write(ready[1], &sleeper, sizeof sleeper);
      while (true) ::pause();
    }
    ::close(ready[1]);
    pid_t sleeper = -1;
    ASSERT_EQ(::read(ready[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(ready[0]);
    ASSERT_TRUE(fs::exists(tracked));
    ASSERT_FALSE(test_support::process_ended(sleeper));

    ASSERT_EQ(::kill(child, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(test_support::wait_until_ended(sleeper));
    EXPECT_FALSE(fs::exists(tracked));
    EXPECT_TRUE(fs::exists(released));
  }
}

// Once dropped, the signals are as before: blocked nowhere, and ending the process without
// touching what is still registered.
TEST(CleanupOnSignals, DroppingItRestoresTheSignals) {
  const fs::path dir = scratch("interrupt-dropped");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    { CleanupOnSignals cleanup; }
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGTERM) != 0) ::_exit(3);
    std::ofstream(dir / "kept") << "x";
    TrackedFile kept(dir / "kept");
    ::raise(SIGTERM);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(fs::exists(dir / "kept"));
}

}  // namespace
}  // namespace runtime::interrupt
