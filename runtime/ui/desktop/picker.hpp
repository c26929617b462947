#pragma once

// File choosers that never hold up the event loop: a request runs on a thread of its own and
// reports through a channel, waking the loop when it ends.
//
// Back ends, in order: the desktop's file-chooser portal (when a session bus answers), else
// `zenity --file-selection`, else the application's own pick command. A back end that cannot
// be used hands over to the next; a cancellation ends the pick.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/sync/channel.hpp"
#include "runtime/ui/loop/wake.hpp"

namespace ui {

// One entry of a chooser's file-type list: a name and the MIME types it shows.
class FileFilter {
 public:
  explicit FileFilter(std::string name) : name_(std::move(name)) {}
  FileFilter& mimetype(std::string type) {
    types_.push_back(std::move(type));
    return *this;
  }
  const std::string& name() const { return name_; }
  const std::vector<std::string>& mimetypes() const { return types_; }

 private:
  std::string name_;
  std::vector<std::string> types_;
};

struct Picked {
  std::filesystem::path path;
};
struct PickCancelled {};
struct PickFailed {
  std::string message;  // why no chooser could be shown or what went wrong in it
};
using PickOutcome = std::variant<Picked, PickCancelled, PickFailed>;

namespace detail {
struct PickControl;
}

// A pick under way. poll() never blocks; it gives the outcome once, then nothing. Dropping it
// before then cancels the pick: the chooser is closed (its program ended, the portal's dialog
// withdrawn) and whatever it answers is dropped.
class PendingPick {
 public:
  // A pick whose outcome is known already (tests; a request that could not start).
  static PendingPick finished(PickOutcome outcome);

  PendingPick(PendingPick&& other) noexcept = default;
  PendingPick& operator=(PendingPick&& other) noexcept;
  ~PendingPick();

  std::optional<PickOutcome> poll();
  bool done() const { return done_; }

 private:
  friend class PickRequest;
  PendingPick(runtime::sync::Receiver<PickOutcome> outcome, std::shared_ptr<detail::PickControl> control)
      : outcome_(std::move(outcome)), control_(std::move(control)) {}
  void cancel();

  runtime::sync::Receiver<PickOutcome> outcome_;
  std::shared_ptr<detail::PickControl> control_;  // none for a finished pick
  bool done_ = false;
};

class PickRequest {
 public:
  enum class Mode { Open, Save };

  static PickRequest open(std::string title, std::string accept_label);
  static PickRequest save(std::string title, std::string accept_label);

  // The chooser's thread takes this name (at most 15 bytes are kept).
  PickRequest& thread_name(std::string name);
  PickRequest& filter(FileFilter filter);
  // Save mode: the file name the chooser proposes.
  PickRequest& current_name(std::string name);
  // Woken once the outcome can be polled.
  PickRequest& wake(WakeHandle wake);
  // The last resort when neither the portal nor zenity can be used: a program and its
  // arguments, run without a shell. The first line it prints is the path; a non-zero exit
  // status means the user cancelled. Empty: no such command.
  PickRequest& command(std::vector<std::string> argv);

  // Starts the chooser on its thread. A thread that cannot start is reported as a failed pick.
  PendingPick send() &&;

  Mode mode() const { return mode_; }
  const std::string& title() const { return title_; }
  const std::string& accept_label() const { return accept_label_; }
  const std::vector<FileFilter>& filters() const { return filters_; }
  const std::string& suggested_name() const { return current_name_; }
  const std::vector<std::string>& fallback_command() const { return command_; }

 private:
  PickRequest(Mode mode, std::string title, std::string accept_label)
      : mode_(mode), title_(std::move(title)), accept_label_(std::move(accept_label)) {}

  Mode mode_;
  std::string title_;
  std::string accept_label_;
  std::string thread_name_ = "file-chooser";
  std::vector<FileFilter> filters_;
  std::string current_name_;
  WakeHandle wake_;
  std::vector<std::string> command_;
};

// The pick itself, as the chooser's thread runs it; blocks until the user has answered (or
// the pick is cancelled through `control`, when there is one).
PickOutcome run_pick(const PickRequest& request, detail::PickControl* control = nullptr);

}  // namespace ui
