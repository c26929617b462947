#include "runtime/exec/exec.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <thread>

#include "runtime/interrupt/interrupt.hpp"

extern char** environ;

namespace runtime::exec {
namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<ExecError> io_error(int error) {
  return std::unexpected(ExecError{ErrorKind::Io, std::error_code(error, std::generic_category()), {}});
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// This process's environment with the command's variables replacing any of the same name.
std::vector<std::string> child_environment(const PreparedCommand& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [key, value] : command.env) entries.push_back(key + "=" + value);
  return entries;
}

ExitStatus exit_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Owns the started child: whatever way the run ends, the group is killed while
// the leader is still unreaped (so its id cannot have been reused for another
// group) and then the leader is reaped. Until then a signal that ends this process
// kills the group too (runtime/interrupt).
class Child {
 public:
  // The kernel's descriptor for the child becomes readable when it exits, so the wait can
  // have a deadline (it is always close-on-exec); without one (old kernels) waitid is asked
  // in a short loop.
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), tracked_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) (void)finish();
  }

  // Waits until the leader has exited, leaving it unreaped; false at the deadline.
  bool wait_exit(Clock::time_point deadline) {
    while (true) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      if (pidfd_) {
        pollfd item{pidfd_.get(), POLLIN, 0};
        const int rc = ::poll(&item, 1, poll_ms(deadline - now));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) pidfd_.reset();  // fall back to asking
        continue;
      }
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;  // nothing to wait for; finish() reports what it finds
        continue;
      }
      if (info.si_pid == pid_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  ExitStatus finish() {
    ::kill(-pid_, SIGKILL);
    tracked_.release();
    int raw = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &raw, 0);
    } while (rc < 0 && errno == EINTR);
    pid_ = -1;
    return exit_status(raw);
  }

  static int poll_ms(Clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
  }

 private:
  pid_t pid_;
  Fd pidfd_;
  interrupt::TrackedGroup tracked_;
};

struct Stream {
  const char* name;
  Fd fd;
  std::size_t limit;
  std::vector<std::uint8_t>* into;
};

std::expected<pid_t, int> spawn(const PreparedCommand& command, int stdin_fd, int stdout_fd, int stderr_fd) {
  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return std::unexpected(ENOMEM);
  int rc = posix_spawn_file_actions_adddup2(actions.get(), stdin_fd, STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), stderr_fd, STDERR_FILENO);
  // A group of its own, so one signal reaches everything the program starts; signals this
  // process ignores or blocks (SIGPIPE is often ignored) are back to normal in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ}) {
    sigaddset(&defaults, sig);
  }
  sigset_t no_mask;
  sigemptyset(&no_mask);
  if (rc == 0) rc = posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &no_mask);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (rc != 0) return std::unexpected(rc);

  std::vector<std::string> env_entries = child_environment(command);
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace

bool ExecError::not_found() const { return kind == ErrorKind::Io && io == std::errc::no_such_file_or_directory; }

std::string ExecError::message() const {
  switch (kind) {
    case ErrorKind::Io: return "I/O error: " + io.message();
    case ErrorKind::LimitExceeded: return "output limit exceeded on " + stream;
    case ErrorKind::TimedOut: return "timed out";
  }
  return "unknown error";
}

std::expected<Finished, ExecError> run_prepared_with_limits(const PreparedCommand& command, const Limits& limits) {
  const auto deadline = Clock::now() + limits.timeout;
  if (command.program.empty()) return io_error(ENOENT);

  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in) return io_error(errno);
  auto out = make_pipe();
  if (!out) return io_error(out.error());
  auto err = make_pipe();
  if (!err) return io_error(err.error());

  // Started and registered together, so a signal cannot leave it running unregistered.
  std::optional<interrupt::Hold> hold(std::in_place);
  const auto pid = spawn(command, null_in.get(), out->write.get(), err->write.get());
  if (!pid) return io_error(pid.error());
  Child child(*pid);
  hold.reset();
  // Only the child holds the write ends now, so its exit closes the pipes.
  out->write.reset();
  err->write.reset();
  null_in.reset();

  Finished finished;
  std::array<Stream, 2> streams{Stream{"stdout", std::move(out->read), limits.stdout_bytes, &finished.stdout_bytes},
                                Stream{"stderr", std::move(err->read), limits.stderr_bytes, &finished.stderr_bytes}};
  std::array<std::uint8_t, 65536> buffer;
  while (streams[0].fd || streams[1].fd) {
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(ExecError{ErrorKind::TimedOut, {}, {}});
    std::array<pollfd, 2> items{};
    nfds_t count = 0;
    std::array<Stream*, 2> polled{};
    for (auto& stream : streams) {
      if (!stream.fd) continue;
      items[count] = pollfd{stream.fd.get(), POLLIN, 0};
      polled[count++] = &stream;
    }
    const int ready = ::poll(items.data(), count, Child::poll_ms(deadline - now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (items[i].revents == 0) continue;
      Stream& stream = *polled[i];
      const ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return io_error(errno);
      }
      if (n == 0) {
        stream.fd.reset();
        continue;
      }
      const auto size = static_cast<std::size_t>(n);
      if (size > stream.limit - stream.into->size()) {
        return std::unexpected(ExecError{ErrorKind::LimitExceeded, {}, stream.name});
      }
      stream.into->insert(stream.into->end(), buffer.begin(), buffer.begin() + n);
    }
  }
  // Both pipes closed: the program has exited or is about to, unless it closed them itself.
  if (!child.wait_exit(deadline)) return std::unexpected(ExecError{ErrorKind::TimedOut, {}, {}});
  finished.status = child.finish();
  return finished;
}

}  // namespace runtime::exec
