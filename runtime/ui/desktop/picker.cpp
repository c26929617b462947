/*
 * Runs a file pick through up to three back ends in turn: the file-chooser portal, zenity, then
 * the request's own command. Each back end gives either an outcome, which ends the pick, or
 * Unusable, whose reason is collected for the final failure message. PickRequest::send moves the
 * request onto a detached thread that calls run_pick and sends the outcome through a one-slot
 * channel, and PendingPick polls that channel. A PickControl shared by both sides lets PendingPick
 * cancel. Cancelling sets a flag, signals the running program's process group, or wakes the
 * portal's loop so the call is cancelled from its own thread.
 */
#include "runtime/ui/desktop/picker.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <libportal/portal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "runtime/sync/thread.hpp"
#include "runtime/ui/desktop/session_bus.hpp"

extern char** environ;

namespace ui {
namespace detail {

// What a pick's owner and its thread share: whether the owner gave up on the pick, and what
// to end when it does.
struct PickControl {
  // Guards all three fields below; both the owner's thread and the chooser's thread take it.
  std::mutex mutex;
  bool cancelled = false;
  pid_t group = 0;                  // the chooser program's process group, while it runs
  GMainContext* context = nullptr;  // the portal call's loop, while it waits

  // Runs on the owner's thread. The signal and the wakeup happen under the lock, so the chooser's
  // thread cannot clear group or context halfway through.
  void cancel() {
    const std::lock_guard lock(mutex);
    cancelled = true;
    // The whole group: a script's own children go with it, and none holds the output open.
    if (group > 0) ::kill(-group, SIGTERM);
    if (context) g_main_context_wakeup(context);
  }
  bool is_cancelled() {
    const std::lock_guard lock(mutex);
    return cancelled;
  }
};

}  // namespace detail
namespace {

using detail::PickControl;

// A back end that could not be used says why, and the next one is tried.
struct Unusable {
  std::string why;
};
using Attempt = std::variant<PickOutcome, Unusable>;

// ---- Portal -------------------------------------------------------------------

struct PortalCall {
  // After done, answer and error belong to pick_with_portal, which unrefs or frees them.
  bool done = false;
  GVariant* answer = nullptr;
  GError* error = nullptr;
};

void on_open_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PortalCall*>(data);
  call->answer = xdp_portal_open_file_finish(XDP_PORTAL(source), result, &call->error);
  call->done = true;
}

void on_save_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PortalCall*>(data);
  call->answer = xdp_portal_save_file_finish(XDP_PORTAL(source), result, &call->error);
  call->done = true;
}

// a(sa(us)): every filter with its MIME types (kind 1).
GVariant* portal_filters(const std::vector<FileFilter>& filters) {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a(sa(us))"));
  for (const FileFilter& filter : filters) {
    GVariantBuilder types;
    g_variant_builder_init(&types, G_VARIANT_TYPE("a(us)"));
    for (const std::string& type : filter.mimetypes()) g_variant_builder_add(&types, "(us)", 1u, type.c_str());
    g_variant_builder_add(&all, "(sa(us))", filter.name().c_str(), &types);
  }
  return g_variant_builder_end(&all);
}

Attempt pick_with_portal(const PickRequest& request, PickControl* control) {
  if (!session_bus_configured()) return Unusable{"no session bus"};
  // libportal 0.6 crashes without a bus, so make sure one answers first.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    Unusable unusable{error ? error->message : "no session bus"};
    if (error) g_error_free(error);
    return unusable;
  }
  g_object_unref(bus);

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // Published under the lock so cancel() can wake this loop; it is cleared again before the
  // context is freed.
  if (control) {
    const std::lock_guard lock(control->mutex);
    control->context = context;
  }
  GCancellable* cancellable = g_cancellable_new();
  XdpPortal* portal = xdp_portal_new();
  PortalCall call;
  // With no filters the portal gets nullptr rather than an empty list.
  GVariant* filters = request.filters().empty() ? nullptr : portal_filters(request.filters());
  if (request.mode() == PickRequest::Mode::Open) {
    xdp_portal_open_file(portal, nullptr, request.title().c_str(), filters, nullptr, nullptr, XDP_OPEN_FILE_FLAG_NONE,
                         cancellable, on_open_answer, &call);
  } else {
    // An empty suggestion becomes nullptr, so the portal proposes no name.
    const char* name = request.suggested_name().empty() ? nullptr : request.suggested_name().c_str();
    xdp_portal_save_file(portal, nullptr, request.title().c_str(), name, nullptr, nullptr, filters, nullptr, nullptr,
                         XDP_SAVE_FILE_FLAG_NONE, cancellable, on_save_answer, &call);
  }
  // The user takes as long as they like; this thread exists to wait for them. A cancel from
  // the owner wakes the loop, and the dialog is withdrawn from here, the portal's own thread.
  while (!call.done) {
    // Checked on every turn. cancel() sets the flag and then wakes the context, so a blocking
    // iteration returns and this line sees the flag.
    if (control && control->is_cancelled()) g_cancellable_cancel(cancellable);
    g_main_context_iteration(context, TRUE);
  }
  if (control) {
    const std::lock_guard lock(control->mutex);
    control->context = nullptr;
  }
  g_object_unref(cancellable);
  g_object_unref(portal);
  // Dispatches whatever the finished or cancelled call still queued before the context is popped
  // and freed.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (call.error) {
    const bool cancelled = g_error_matches(call.error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // A D-Bus error domain is treated as Unusable, so zenity is tried next. A cancellation ends
    // the pick instead.
    const bool absent = call.error->domain == G_DBUS_ERROR;  // no portal service on this bus
    std::string message = call.error->message;
    g_error_free(call.error);
    if (cancelled) return PickOutcome{PickCancelled{}};
    if (absent) return Unusable{message};
    return PickOutcome{PickFailed{message}};
  }
  std::optional<std::filesystem::path> path;
  std::string why = "the file chooser gave no file";
  if (call.answer) {
    const char** uris = nullptr;
    // "^a&s" yields a NULL-terminated array whose strings are borrowed from the variant, so only
    // the array is g_free'd, before the variant is unreffed. Only the first URI is used.
    if (g_variant_lookup(call.answer, "uris", "^a&s", &uris) && uris && uris[0]) {
      GFile* file = g_file_new_for_uri(uris[0]);
      // g_file_get_path gives null for a URI with no local path.
      if (char* local = g_file_get_path(file)) {
        path = local;
        g_free(local);
      } else {
        why = "the chosen file is not on this computer";
      }
      g_object_unref(file);
    }
    g_free(uris);
    g_variant_unref(call.answer);
  }
  if (!path) return PickOutcome{PickFailed{why}};
  return PickOutcome{Picked{*path}};
}

// ---- Programs -----------------------------------------------------------------

// The program's path on PATH, or nothing.
std::optional<std::string> find_program(std::string_view name) {
  // A name with a slash is used as given. An empty PATH entry means the current directory: PATH
  // "/a::/b" tries "/a/zenity", "./zenity", then "/b/zenity". An unset PATH falls back to
  // "/usr/bin:/bin".
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* search = std::getenv("PATH");
  std::string_view dirs = search ? search : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

struct Ran {
  int status = 0;  // as waitpid gives it
  std::string out;
};

// Runs argv without a shell, standard input from /dev/null, and collects what it prints (a
// path is short: past 64 KiB the rest is read and dropped). The program leads a process group
// of its own, which a cancel ends.
std::expected<Ran, std::string> run_program(const std::vector<std::string>& argv, PickControl* control) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the child except the write end dup'd onto stdout, so the pipe
  // reaches EOF once the program and its children have let go of it.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Process group 0 with SETPGROUP makes the child's group id equal its pid, which is why group is
  // set to pid and cancel() signals -group.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(std::strerror(spawned));
  }
  // Published only after the spawn. A cancel that came earlier found group 0, so the flag is
  // checked here and the new group is ended at once.
  if (control) {
    const std::lock_guard lock(control->mutex);
    control->group = pid;
    if (control->cancelled) ::kill(-pid, SIGTERM);
  }
  Ran ran;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading continues past the limit so the program never blocks on a full pipe. Chunks are
    // appended while the size is under 65536, so up to 4095 bytes more may be kept.
    if (ran.out.size() < 65536) ran.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (control) {
    // Waited for without reaping first: until the group is forgotten, its id cannot be
    // another process's.
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so its pid cannot be reused while group is cleared under
    // the lock. Only then does waitpid reap it, so cancel() never signals a reused id.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    const std::lock_guard lock(control->mutex);
    control->group = 0;
  }
  // Reaps the child and fills status; an EINTR is retried.
  while (::waitpid(pid, &ran.status, 0) < 0 && errno == EINTR) {
  }
  return ran;
}

PickOutcome path_from_output(const std::string& out, std::string_view program) {
  // Only the first line counts, and a trailing CR is dropped: "/tmp/a.png\r\n" gives "/tmp/a.png".
  std::string line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return PickFailed{std::string(program) + " printed no path"};
  if (line.find('\0') != std::string::npos) return PickFailed{std::string(program) + " printed a path with a NUL byte"};
  return Picked{line};
}

// Globs for the MIME types zenity cannot take; types it has no glob for are left out.
std::string zenity_filter(const FileFilter& filter) {
  // Example: a filter "Images" with image/png and image/gif gives "Images | *.png *.PNG *.gif
  // *.GIF". A filter with none of these types gives an empty string, and the caller leaves it out.
  static const std::pair<std::string_view, std::string_view> kGlobs[] = {
      {"image/png", "*.png *.PNG"},       {"image/jpeg", "*.jpg *.jpeg *.JPG *.JPEG"}, {"image/webp", "*.webp *.WEBP"},
      {"image/gif", "*.gif *.GIF"},       {"image/tiff", "*.tif *.tiff *.TIF *.TIFF"}, {"image/bmp", "*.bmp *.BMP"},
      {"application/pdf", "*.pdf *.PDF"},
  };
  std::string globs;
  for (const std::string& type : filter.mimetypes()) {
    for (const auto& [mime, glob] : kGlobs) {
      if (mime == type) globs.append(globs.empty() ? "" : " ").append(glob);
    }
  }
  return globs.empty() ? std::string() : filter.name() + " | " + globs;
}

Attempt pick_with_zenity(const PickRequest& request, PickControl* control) {
  const auto zenity = find_program("zenity");
  if (!zenity) return Unusable{"zenity is not installed"};
  std::vector<std::string> argv = {*zenity, "--file-selection", "--title=" + request.title()};
  if (!request.accept_label().empty()) argv.push_back("--ok-label=" + request.accept_label());
  if (request.mode() == PickRequest::Mode::Save) {
    argv.emplace_back("--save");
    // Zenity asks before an existing file is replaced.
    argv.emplace_back("--confirm-overwrite");
    if (!request.suggested_name().empty()) argv.push_back("--filename=" + request.suggested_name());
  }
  for (const FileFilter& filter : request.filters()) {
    if (auto globs = zenity_filter(filter); !globs.empty()) argv.push_back("--file-filter=" + globs);
  }
  auto ran = run_program(argv, control);
  // A failed spawn is Unusable, so run_pick goes on to the request's command.
  if (!ran) return Unusable{"zenity: " + ran.error()};
  if (WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0) return path_from_output(ran->out, "zenity");
  // Exit 1 is how zenity reports the user closing the dialog.
  if (WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 1) return PickOutcome{PickCancelled{}};
  // Without a display, for one: let the next back end try.
  return Unusable{WIFEXITED(ran->status) ? "zenity failed with status " + std::to_string(WEXITSTATUS(ran->status))
                                         : std::string("zenity was stopped by a signal")};
}

Attempt pick_with_command(const PickRequest& request, PickControl* control) {
  const std::vector<std::string>& command = request.fallback_command();
  // Unusable rather than failed, so run_pick's message lists all three reasons.
  if (command.empty() || command.front().empty()) return Unusable{"no pick command is set"};
  const auto program = find_program(command.front());
  // A command that is set but missing ends the pick as a failure, since no back end follows it.
  if (!program) return PickOutcome{PickFailed{command.front() + " was not found"}};
  std::vector<std::string> argv = command;
  argv.front() = *program;
  auto ran = run_program(argv, control);
  if (!ran) return PickOutcome{PickFailed{command.front() + ": " + ran.error()}};
  if (WIFSIGNALED(ran->status)) return PickOutcome{PickFailed{command.front() + " was stopped by a signal"}};
  // Any non-zero exit is a cancel, as the command's contract in the header says.
  if (WEXITSTATUS(ran->status) != 0) return PickOutcome{PickCancelled{}};
  return path_from_output(ran->out, command.front());
}

}  // namespace

PendingPick PendingPick::finished(PickOutcome outcome) {
  auto [sender, receiver] = runtime::sync::bounded<PickOutcome>(1);
  (void)sender.try_send(std::move(outcome));
  return PendingPick(std::move(receiver), nullptr);
}

PendingPick& PendingPick::operator=(PendingPick&& other) noexcept {
  if (this != &other) {
    // Ends the pick this object held before taking over the other's.
    cancel();
    outcome_ = std::move(other.outcome_);
    // Moving leaves other.control_ empty, so other's destructor cancels nothing.
    control_ = std::move(other.control_);
    done_ = other.done_;
  }
  return *this;
}

PendingPick::~PendingPick() { cancel(); }

void PendingPick::cancel() {
  // Only while no outcome was taken. The reset drops this side's share of PickControl; the thread
  // keeps its own.
  if (control_ && !done_) control_->cancel();
  control_.reset();
}

std::optional<PickOutcome> PendingPick::poll() {
  if (done_) return std::nullopt;
  auto outcome = outcome_.try_recv();
  if (outcome) {
    done_ = true;
    return std::move(*outcome);
  }
  // The sender is gone without an outcome, so the pick ends as a failure rather than staying
  // pending.
  if (outcome.error() == runtime::sync::TryRecvError::Disconnected) {
    done_ = true;
    return PickFailed{"the file chooser stopped unexpectedly"};
  }
  return std::nullopt;
}

PickRequest PickRequest::open(std::string title, std::string accept_label) {
  return PickRequest(Mode::Open, std::move(title), std::move(accept_label));
}

PickRequest PickRequest::save(std::string title, std::string accept_label) {
  return PickRequest(Mode::Save, std::move(title), std::move(accept_label));
}

PickRequest& PickRequest::thread_name(std::string name) {
  thread_name_ = std::move(name);
  return *this;
}

PickRequest& PickRequest::filter(FileFilter filter) {
  filters_.push_back(std::move(filter));
  return *this;
}

PickRequest& PickRequest::current_name(std::string name) {
  current_name_ = std::move(name);
  return *this;
}

PickRequest& PickRequest::wake(WakeHandle wake) {
  wake_ = std::move(wake);
  return *this;
}

PickRequest& PickRequest::command(std::vector<std::string> argv) {
  command_ = std::move(argv);
  return *this;
}

// Tries each back end in order and stops at the first outcome. If none can be used the message
// lists every reason, for example "no file chooser is available (no session bus; zenity is not
// installed; no pick command is set)".
PickOutcome run_pick(const PickRequest& request, PickControl* control) {
  std::string tried;
  for (auto* backend : {&pick_with_portal, &pick_with_zenity, &pick_with_command}) {
    // A chooser ended by a cancel is no reason to show the next one.
    if (control && control->is_cancelled()) return PickCancelled{};
    Attempt attempt = backend(request, control);
    if (auto* outcome = std::get_if<PickOutcome>(&attempt)) return std::move(*outcome);
    tried.append(tried.empty() ? "" : "; ").append(std::get<Unusable>(attempt).why);
  }
  return PickFailed{"no file chooser is available (" + tried + ")"};
}

PendingPick PickRequest::send() && {
  auto [sender, receiver] = runtime::sync::bounded<PickOutcome>(1);
  auto control = std::make_shared<PickControl>();
  std::string name = thread_name_;
  // The thread owns the request and its end of the channel: a pick the application cancels
  // ends its chooser and finishes on its own, its answer unread.
  auto thread = runtime::sync::spawn_named(std::move(name), [request = std::move(*this), sender, control]() mutable {
    PickOutcome outcome = run_pick(request, control.get());
    // A cancelled pick sends nothing and wakes no one, because its PendingPick has let it go.
    if (control->is_cancelled()) return;
    if (sender.try_send(std::move(outcome))) request.wake_.wake();
  });
  // A thread that cannot start becomes a finished PendingPick, so the caller polls it like any
  // other pick.
  if (!thread) return PendingPick::finished(PickFailed{"the file chooser could not start: " + thread.error()});
  thread->detach();
  return PendingPick(std::move(receiver), std::move(control));
}

}  // namespace ui
