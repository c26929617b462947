/*
 * Opens a URI with the desktop's default handler. try_os_open first tries the open-URI portal on a
 * private GLib main context, pumped until it answers or five seconds pass. It then spawns xdg-open
 * and polls it for up to three seconds, folding both reasons into one message when neither works.
 * open_in_background runs try_os_open on a detached thread that sends its single result through a
 * one-slot channel and then wakes the caller. PendingOpen::poll reads that result once.
 */
#include "runtime/ui/desktop/link.hpp"

#include <gio/gio.h>
#include <libportal/portal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/sync/thread.hpp"
#include "runtime/ui/desktop/session_bus.hpp"

extern char** environ;

namespace ui::link {
namespace {

using Clock = std::chrono::steady_clock;

// The portal answers once the desktop has handed the target on; a desktop that never
// answers must not hold the caller for long.
constexpr auto kPortalTimeout = std::chrono::seconds(5);
// xdg-open usually returns as soon as the handler started; some handlers keep it waiting.
constexpr auto kOpenerTimeout = std::chrono::seconds(3);

// Lives on open_with_portal's stack; on_opened fills it from that function's own loop, and done is
// what ends the wait.
struct PortalCall {
  bool done = false;
  bool opened = false;
  std::string error;
};

void on_opened(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PortalCall*>(data);
  GError* error = nullptr;
  // The finish call gives false on failure; the error text is kept so it can be shown after the
  // fallback also fails.
  call->opened = xdp_portal_open_uri_finish(XDP_PORTAL(source), result, &error);
  if (error) {
    call->error = error->message;
    g_error_free(error);
  }
  call->done = true;
}

std::expected<void, std::string> open_with_portal(const std::string& target) {
  if (!session_bus_configured()) return std::unexpected("no session bus");
  GError* error = nullptr;
  // libportal cannot cope without a bus, so make sure one answers first.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string reason = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return std::unexpected(reason);
  }
  g_object_unref(bus);

  // A context of its own, made thread default before the call, so the portal's callback is
  // dispatched only by the loop below and never by a loop the caller's thread runs.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  XdpPortal* portal = xdp_portal_new();
  PortalCall call;
  xdp_portal_open_uri(portal, nullptr, target.c_str(), XDP_OPEN_URI_FLAG_NONE, nullptr, on_opened, &call);
  const auto deadline = Clock::now() + kPortalTimeout;
  while (!call.done && Clock::now() < deadline) {
    // A non-blocking iteration with a 5 ms sleep when nothing was ready, so the deadline is
    // checked at least that often.
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_object_unref(portal);
  // Let the cancelled or finished call release what it holds on this context.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  // A timeout or a refusal is an error, so try_os_open goes on to xdg-open.
  if (!call.done) return std::unexpected("the desktop portal did not answer");
  if (!call.opened) return std::unexpected(call.error.empty() ? "the desktop portal refused it" : call.error);
  return {};
}

std::expected<void, std::string> open_with_xdg_open(const std::string& target) {
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH, which the tests use to substitute a script. ENOENT means no
  // xdg-open was found there.
  if (const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
      error != 0) {
    return std::unexpected(error == ENOENT ? "xdg-open is not installed" : std::string("xdg-open: ") + strerror(error));
  }
  const auto deadline = Clock::now() + kOpenerTimeout;
  int status = 0;
  for (;;) {
    // With WNOHANG this gives 0 while the child still runs and its pid once it has exited.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::unexpected(std::string("xdg-open: ") + strerror(errno));
    // Still running: the handler has started and keeps the opener waiting.
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case 0: return {};
      // Status 127 is what a shell reports for a command it could not find, so it is read the same
      // as ENOENT above.
      case 3: return std::unexpected("no application is set up to open it");
      case 127: return std::unexpected("xdg-open is not installed");
      default: return std::unexpected("xdg-open failed with status " + std::to_string(WEXITSTATUS(status)));
    }
  }
  return std::unexpected("xdg-open was stopped by a signal");
}

}  // namespace

// Example: if the portal says "no session bus" and the opener says "xdg-open is not installed",
// the result is "couldn't open X: xdg-open is not installed (portal: no session bus)".
OpenResult try_os_open(std::string_view target) {
  const std::string text(target);
  auto portal = open_with_portal(text);
  if (portal) return {};
  auto opener = open_with_xdg_open(text);
  if (opener) return {};
  return std::unexpected("couldn't open " + text + ": " + opener.error() + " (portal: " + portal.error() + ")");
}

std::optional<OpenResult> PendingOpen::poll() {
  if (taken_) return std::nullopt;
  auto result = result_.try_recv();
  // Empty means the thread has not sent yet. Any other error means the sender is gone without a
  // result, which ends the open as a failure below.
  if (!result && result.error() == runtime::sync::TryRecvError::Empty) return std::nullopt;
  taken_ = true;
  if (!result) return std::unexpected("the opener stopped unexpectedly");
  return std::move(*result);
}

std::expected<PendingOpen, std::string> open_in_background(std::string target, WakeHandle wake) {
  // Capacity 1 is enough, because the thread sends exactly one result.
  auto [sender, receiver] = runtime::sync::bounded<OpenResult>(1);
  auto thread = runtime::sync::spawn_named(
      "uri-opener", [target = std::move(target), wake = std::move(wake), sender = std::move(sender)]() mutable {
        // Wakes only when the result went into the channel.
        if (sender.try_send(try_os_open(target))) wake.wake();
      });
  if (!thread) return std::unexpected(std::move(thread.error()));
  // Detached: the thread owns its own target, wake and sender, so the open finishes even if the
  // PendingOpen is dropped.
  thread->detach();
  return PendingOpen(std::move(receiver));
}

}  // namespace ui::link
