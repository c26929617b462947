#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/sync/channel.hpp"
#include "runtime/ui/loop/wake.hpp"

namespace ui::link {

using OpenResult = std::expected<void, std::string>;

// Asks the desktop to open the target (a URI such as "https://…", "tel:…", "settings://…")
// with its default handler: through the open-URI portal on the session bus, else through
// xdg-open. The error says why neither could.
// Waits for the desktop's answer, which may take seconds: never on the UI thread.
OpenResult try_os_open(std::string_view target);

// An open running on a thread of its own. Dropping it leaves the open to finish unwatched.
class PendingOpen {
 public:
  // What try_os_open said, once it has; nothing before, and nothing again once taken.
  std::optional<OpenResult> poll();

 private:
  friend std::expected<PendingOpen, std::string> open_in_background(std::string target, WakeHandle wake);
  explicit PendingOpen(runtime::sync::Receiver<OpenResult> result) : result_(std::move(result)) {}

  runtime::sync::Receiver<OpenResult> result_;
  bool taken_ = false;
};

// The one way the application opens a URI or a file: try_os_open on a thread of its own, so
// that the caller never waits for the desktop. `wake` is woken once the answer can be polled.
// The error says the thread could not start.
std::expected<PendingOpen, std::string> open_in_background(std::string target, WakeHandle wake = {});

}  // namespace ui::link
