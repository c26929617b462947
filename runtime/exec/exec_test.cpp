/*
 * Exercises `run_prepared_with_limits` with real system programs (echo, printf, sh, cat, yes, ls,
 * sleep) and checks exit codes and signals, the collected bytes of both streams, and the error
 * kinds. Other checks cover which descriptors the child sees and that the whole process group dies
 * on time-out and after a normal finish. The last checks confirm that no descriptor or unreaped
 * child stays behind, also when several threads run at once. It depends on Linux's
 * `/proc/<pid>/fd` listings.
 */
#include "runtime/exec/exec.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace {

using namespace runtime::exec;
using namespace std::chrono_literals;

// One mebibyte per stream and a minute are far above what these programs produce or need, so only
// cases with their own limits can hit one.
constexpr Limits kRoomy{1 << 20, 1 << 20, 60s};

// The script is a single argument to `sh -c`, so the shell, not the runner, interprets it.
PreparedCommand sh(std::string script) { return {"sh", {"-c", std::move(script)}, {}}; }

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::size_t open_fd_count() {
  std::size_t count = 0;
  // Counted the same way before and after a run, so the iterator's own descriptor appears in both
  // counts and cancels out.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  // A missing or unreadable file leaves `pid` at 0, which the caller's `ASSERT_GT` rejects.
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(Exec, FinishedRunsReportStatusAndBothStreams) {
  struct Case {
    const char* name;
    PreparedCommand command;
    std::optional<int> code;
    std::optional<int> signal;
    std::string out;
    std::string err;
  };
  // The printf case passes backslash escapes that printf turns into a tab and a NUL, so the
  // expected value is built with an explicit length of 5. For the killed shell, `code` stays empty
  // and `signal` is SIGTERM. `cat` ends at once because its input is /dev/null. "$HOME" and "*"
  // come back verbatim because no shell sees them.
  const Case cases[] = {
      {"echo", {"echo", {"hello", "world"}, {}}, 0, {}, "hello world\n", ""},
      {"printf keeps bytes", {"printf", {"a\\tb\\0c"}, {}}, 0, {}, std::string("a\tb\0c", 5), ""},
      {"stderr apart from stdout", sh("echo out; echo err >&2"), 0, {}, "out\n", "err\n"},
      {"exit status", sh("echo partial; exit 3"), 3, {}, "partial\n", ""},
      {"killed by a signal", sh("kill -TERM $$"), {}, SIGTERM, "", ""},
      {"stdin is empty", {"cat", {}, {}}, 0, {}, "", ""},
      {"arguments are not split by a shell", {"printf", {"%s|", "a b", "$HOME", "*"}, {}}, 0, {}, "a b|$HOME|*|", ""},
      {"environment on top",
       {"sh", {"-c", "printf %s \"$CAMERA_EXEC_T\""}, {{"CAMERA_EXEC_T", "x y"}}},
       0,
       {},
       "x y",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_prepared_with_limits(c.command, kRoomy);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status.code, c.code);
    EXPECT_EQ(result->status.signal, c.signal);
    // `success()` compares the optional code with 0, so the signalled case, with no code, counts
    // as a failure.
    EXPECT_EQ(result->status.success(), c.code == 0);
    EXPECT_EQ(text(result->stdout_bytes), c.out);
    EXPECT_EQ(text(result->stderr_bytes), c.err);
  }
}

TEST(Exec, ChildInheritsNoDescriptorOfTheRunner) {
  // The child may see its three standard streams and whatever this process itself inherited
  // without close-on-exec; none of the runner's pipes.
  std::set<std::string> expected{"0", "1", "2"};
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    // Descriptors without FD_CLOEXEC survive exec, so the child legitimately holds them too. Any
    // other entry in the shell's listing would be one of the runner's pipes.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) expected.insert(std::to_string(fd));
  }
  const auto result = run_prepared_with_limits(sh("ls /proc/$$/fd"), kRoomy);
  ASSERT_TRUE(result) << result.error().message();
  std::set<std::string> seen;
  std::istringstream lines(text(result->stdout_bytes));
  for (std::string line; std::getline(lines, line);) seen.insert(line);
  EXPECT_EQ(seen, expected);
}

TEST(Exec, ProgramsThatCannotStartAreIoErrors) {
  test_support::ScratchDir dir("exec-missing");
  const auto not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "#!/bin/sh\necho hi\n";
  struct Case {
    const char* name;
    std::string program;
    bool not_found;
  };
  // The empty name is rejected before spawning with the not-found error. A file without the
  // execute bit fails to start with a different system error, so `not_found()` is false.
  const Case cases[] = {
      {"not on PATH", "camera-no-such-program-7f3a", true},
      {"missing path", (dir / "absent").string(), true},
      {"empty name", "", true},
      {"not executable", not_executable.string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_prepared_with_limits({c.program, {}, {}}, kRoomy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
    EXPECT_EQ(result.error().not_found(), c.not_found) << result.error().message();
  }
}

TEST(Exec, OutputBeyondALimitNamesTheStream) {
  struct Case {
    const char* name;
    PreparedCommand command;
    Limits limits;
    std::optional<std::string> exceeded;
  };
  // The limit check is strict: 4 bytes fit a limit of 4 and fail at 3. In the endless cases the
  // other stream's limit is never touched, and the 600 s time-out is far beyond the time the flood
  // needs to reach its limit.
  const Case cases[] = {
      {"stdout exactly at its limit", {"printf", {"abcd"}, {}}, {4, 0, 60s}, std::nullopt},
      {"stdout one byte over", {"printf", {"abcd"}, {}}, {3, 0, 60s}, "stdout"},
      {"stderr one byte over", sh("printf abcd >&2"), {100, 3, 60s}, "stderr"},
      // A flood that never ends on its own: the limit, not the time-out, stops it.
      {"endless stdout", {"yes", {}, {}}, {1 << 16, 16, 600s}, "stdout"},
      {"endless stderr", sh("yes >&2"), {16, 4096, 600s}, "stderr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_prepared_with_limits(c.command, c.limits);
    if (!c.exceeded) {
      ASSERT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::LimitExceeded);
    EXPECT_EQ(result.error().stream, *c.exceeded);
  }
}

TEST(Exec, TimeOutKillsTheProgramAndWhatItStarted) {
  test_support::ScratchDir dir("exec-timeout");
  struct Case {
    const char* name;
    std::string script;
  };
  // The grandchild's pid goes to a file because a timed-out run returns no output. In the second
  // case the shell closes its pipes, so the run reaches the time-out in the exit wait, not in the
  // read loop.
  const Case cases[] = {
      {"keeps the pipes open", "sleep 60 & echo $! > '{}'; sleep 60"},
      {"closes its pipes and lingers", "sleep 60 >/dev/null 2>&1 & echo $! > '{}'; exec >&- 2>&-; sleep 60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pid_file = dir / "grandchild.pid";
    std::filesystem::remove(pid_file);
    std::string script = c.script;
    script.replace(script.find("{}"), 2, pid_file.string());
    // The pid file appears before the time-out under any load that is not pathological.
    const auto result = run_prepared_with_limits(sh(script), {1024, 1024, 1500ms});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::TimedOut);
    const pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    // `process_ended` is polled until the background sleep is gone, which only the group kill can
    // cause within its 60 s.
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::process_ended(grandchild); }, [] {}));
  }
}

TEST(Exec, NothingStartedOutlivesAFinishedRun) {
  // The background sleep's output goes to /dev/null so the pipes close when the shell exits. The
  // run then succeeds, and the group kill at the end must still stop the sleep.
  const auto result = run_prepared_with_limits(sh("sleep 60 >/dev/null 2>&1 & echo $!"), kRoomy);
  ASSERT_TRUE(result) << result.error().message();
  const pid_t background = std::stoi(text(result->stdout_bytes));
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::process_ended(background); }, [] {}));
}

TEST(Exec, LeavesNoDescriptorAndNoChildBehind) {
  // The runs cover success, a missing program, an exceeded limit, a time-out and a non-zero exit.
  // Afterwards the descriptor count must match, and `waitpid(-1)` failing with ECHILD shows this
  // process has no child left, running or unreaped.
  const std::size_t before = open_fd_count();
  (void)run_prepared_with_limits({"echo", {"ok"}, {}}, kRoomy);
  (void)run_prepared_with_limits({"camera-no-such-program-7f3a", {}, {}}, kRoomy);
  (void)run_prepared_with_limits({"yes", {}, {}}, {64, 64, 60s});
  (void)run_prepared_with_limits(sh("sleep 60"), {64, 64, 200ms});
  (void)run_prepared_with_limits(sh("exit 7"), kRoomy);
  EXPECT_EQ(open_fd_count(), before);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Exec, SeveralThreadsRunAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRuns = 8;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        // Odd runs also write to stderr and fail, so both pipes and statuses interleave.
        const auto result = run_prepared_with_limits(sh("echo " + tag + (i % 2 ? "; echo e >&2; exit 1" : "")), kRoomy);
        seen[t].push_back(result ? text(result->stdout_bytes) + std::to_string(*result->status.code) +
                                       text(result->stderr_bytes)
                                 : result.error().message());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRuns; ++i) {
      const std::string tag = std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(seen[t][i], tag + "\n" + (i % 2 ? "1e\n" : "0"));
    }
  }
}

}  // namespace
