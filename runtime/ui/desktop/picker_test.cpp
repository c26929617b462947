#include "runtime/ui/desktop/picker.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// No session bus and a PATH of the test's own: only the back ends a test installs answer.
class PickerTest : public ::testing::Test {
 protected:
  // A shell script in the PATH folder; its body runs with the arguments it was given.
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_.path() / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static PickRequest image_request() {
    auto request = PickRequest::open("Scan a code from an image", "Scan");
    request.thread_name("camera-portal-scan-image")
        .filter(FileFilter("Images").mimetype("image/png").mimetype("image/gif"));
    return request;
  }
  static PickOutcome wait(PendingPick& pending) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto outcome = pending.poll()) return std::move(*outcome);
      std::this_thread::sleep_for(2ms);
    }
    return PickFailed{"the test gave up waiting"};
  }

  test_support::ScratchDir dir_{"picker"};
  test_support::ScopedEnv path_{"PATH", dir_.path().string()};
  test_support::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
};

TEST_F(PickerTest, CommandAnswersOnTheNamedThreadAndWakesTheLoop) {
  // The picker thread is the script's parent's thread of that name.
  const fs::path command = script("pick", "/bin/cat /proc/$PPID/task/*/comm > '" + (dir_.path() / "threads").string() +
                                              "'\nprintf '%s|' \"$@\" > '" + (dir_.path() / "args").string() +
                                              "'\nprintf '/photos/a code; \"quoted\".png\\nignored second line\\n'");
  auto wakes = std::make_shared<std::atomic<int>>(0);
  auto request = image_request();
  request.command({command.string(), "one arg", "$HOME"}).wake(WakeHandle([wakes] { ++*wakes; }));
  PendingPick pending = std::move(request).send();
  const PickOutcome outcome = wait(pending);
  ASSERT_TRUE(std::holds_alternative<Picked>(outcome));
  EXPECT_EQ(std::get<Picked>(outcome).path, "/photos/a code; \"quoted\".png");
  EXPECT_NE(read("threads").find("camera-portal-s\n"), std::string::npos) << read("threads");
  EXPECT_EQ(read("args"), "one arg|$HOME|") << "no shell between us and the command";
  EXPECT_EQ(*wakes, 1);
  EXPECT_FALSE(pending.poll()) << "the outcome comes once";
  EXPECT_TRUE(pending.done());
}

TEST_F(PickerTest, CancellationAndFailuresOfEachBackEnd) {
  struct Case {
    const char* name;
    std::string zenity;   // body of a fake zenity, or none installed
    std::string command;  // body of the pick command, or none configured
    const char* kind;     // "picked", "cancelled" or the failure's words
  };
  const Case cases[] = {
      {"command exits non-zero", "", "exit 1", "cancelled"},
      {"command prints nothing", "", "exit 0", "printed no path"},
      {"command killed", "", "kill -9 $$", "stopped by a signal"},
      {"nothing configured", "", "",
       "no file chooser is available (no session bus; zenity is not installed; "
       "no pick command is set)"},
      {"zenity picks", "printf '/z.png\\n'", "exit 1", "picked"},
      {"zenity cancelled", "exit 1", "printf '/c.png\\n'", "cancelled"},
      // Zenity that cannot run (no display) hands over to the command.
      {"zenity broken", "exit 255", "printf '/c.png\\n'", "picked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "zenity");
    if (!c.zenity.empty())
      script("zenity", "printf '%s|' \"$@\" > '" + (dir_.path() / "zargs").string() + "'\n" + c.zenity);
    auto request = image_request();
    if (!c.command.empty()) request.command({script("pick", c.command).string()});
    PendingPick pending = std::move(request).send();
    const PickOutcome outcome = wait(pending);
    const std::string_view kind = c.kind;
    if (kind == "picked") {
      EXPECT_TRUE(std::holds_alternative<Picked>(outcome));
    } else if (kind == "cancelled") {
      EXPECT_TRUE(std::holds_alternative<PickCancelled>(outcome));
    } else {
      ASSERT_TRUE(std::holds_alternative<PickFailed>(outcome));
      EXPECT_NE(std::get<PickFailed>(outcome).message.find(kind), std::string::npos)
          << std::get<PickFailed>(outcome).message;
    }
  }
  // Zenity was asked with the title, the accept label and the filter as globs.
  EXPECT_NE(read("zargs").find("--title=Scan a code from an image|--ok-label=Scan|--file-filter=Images | *.png *.PNG "
                               "*.gif *.GIF|"),
            std::string::npos)
      << read("zargs");
}

TEST_F(PickerTest, ACancelledPickEndsItsChooserAndNothingAnswers) {
  // A chooser that answers only after a minute, through a helper of its own.
  const fs::path pids = dir_.path() / "pids";
  const fs::path command = script("pick", "echo $$ > '" + pids.string() + ".tmp'\n/bin/sleep 60 &\necho $! >> '" +
                                              pids.string() + ".tmp'\n/bin/mv '" + pids.string() + ".tmp' '" +
                                              pids.string() + "'\nwait\nprintf '/late.png\\n'");
  auto wakes = std::make_shared<std::atomic<int>>(0);
  std::vector<pid_t> started;
  {
    auto request = image_request();
    request.command({command.string()}).wake(WakeHandle([wakes] { ++*wakes; }));
    PendingPick pending = std::move(request).send();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(pids) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) started.push_back(pid);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(pending.poll());
  }  // the owner lets go of the pick
  for (const pid_t pid : started) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!test_support::process_ended(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(test_support::process_ended(pid)) << pid;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(*wakes, 0) << "a cancelled pick wakes nobody";

  // A pick whose answer was taken is over: dropping it then ends nothing.
  auto request = image_request();
  request.command({script("quick", "printf '/now.png\\n'").string()});
  PendingPick answered = std::move(request).send();
  EXPECT_TRUE(std::holds_alternative<Picked>(wait(answered)));
}

TEST(PendingPick, FinishedOutcomeIsPolledOnce) {
  PendingPick pending = PendingPick::finished(PickCancelled{});
  EXPECT_TRUE(pending.poll());
  EXPECT_FALSE(pending.poll());
}

}  // namespace
}  // namespace ui
