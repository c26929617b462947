/*
 * Checks that thread names are cut to what the kernel keeps and that a spawned worker's failure
 * ends only that worker. It also checks that the worker's captured channel ends then disconnect,
 * that a lowered priority stays with the background thread and what it starts, and that
 * BoundedThread joins a thread that ends but detaches one that does not. The tests use channels
 * and Mailbox together to see a failure's effects from outside the worker.
 */
#include "runtime/sync/thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/sync/channel.hpp"
#include "runtime/sync/mailbox.hpp"

namespace {

using namespace runtime::sync;

// Names a fresh thread so the test's own thread keeps its name.
std::string name_after_setting(std::string_view name) {
  std::string seen;
  std::thread([&] {
    set_current_thread_name(name);
    seen = current_thread_name();
  }).join();
  return seen;
}

TEST(ThreadName, KeepsWhatTheKernelCanHold) {
  struct Case {
    std::string_view given;
    std::string kept;
  };
  // é takes two bytes in UTF-8. In "camera-bounde" (13 bytes) it fills bytes 14 and 15, so all 15
  // are kept. After "camera-bounded" (14 bytes) its second byte would be the 16th, so the cut
  // steps back to 14.
  const Case cases[] = {
      {"camera-ocr", "camera-ocr"},
      {"camera-bounded-w", "camera-bounded-"},  // exactly one byte too long
      {"camera-bounded-worker", "camera-bounded-"},
      {"camera-bounde\u00e9-x", "camera-bounde\u00e9"},  // é ends exactly at byte 15
      {"camera-bounded\u00e9-x", "camera-bounded"},      // é would straddle the cut
      {std::string_view("camera\0hidden", 13), "camera"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.given));
    EXPECT_EQ(name_after_setting(c.given), c.kept);
  }
}

TEST(SpawnNamed, RunsUnderItsNameAndAFailureEndsOnlyThatThread) {
  auto [jobs_tx, jobs_rx] = bounded<int>(1);
  auto [names_tx, names_rx] = bounded<std::string>(1);
  auto state = std::make_shared<Mailbox<int>>(0);

  // The 21-byte name should come back cut to its first 15 bytes.
  auto worker =
      spawn_named("camera-bounded-worker", [jobs = std::move(jobs_rx), names = std::move(names_tx), state]() mutable {
        // A failed ASSERT here only returns from the worker's body.
        ASSERT_TRUE(names.send(current_thread_name()));
        while (auto job = jobs.recv()) {
          (void)state->with_lock([&](int& n) {
            if (*job < 0) throw std::runtime_error("bad job");
            n += *job;
          });
        }
      });
  ASSERT_TRUE(worker);
  EXPECT_EQ(names_rx.recv(), "camera-bounded-");

  ASSERT_TRUE(jobs_tx.send(2));
  // A negative job throws inside `with_lock`, which breaks `state` and ends the worker. Destroying
  // its body drops `jobs` and `names`, which the disconnect checks below rely on.
  ASSERT_TRUE(jobs_tx.send(-1));
  worker->join();  // the process survived the worker's failure

  EXPECT_TRUE(state->is_broken());
  // A broken mailbox refuses the read, so no count comes back.
  EXPECT_FALSE(state->with_lock([](int& n) { return n; }));
  EXPECT_EQ(jobs_tx.try_send(3).error().reason, TrySendFailure::Disconnected);
  EXPECT_EQ(names_rx.try_recv().error(), TryRecvError::Disconnected);
}

}  // namespace

namespace {

// Only the background thread yields, and what it starts after that yields with it: a
// thread it spawns and a process it forks.
TEST(ThreadPriority, ABackgroundThreadAndWhatItStartsYieldButNotItsStarter) {
  const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  // Mirrors the clamp to 19 in `lower_current_thread_priority`.
  const int lowered = std::min(before + runtime::sync::kBackgroundNice, 19);
  struct Seen {
    int thread = 0;
    int spawned = 0;
    int child = 0;
  } seen;
  std::thread background([&] {
    runtime::sync::lower_current_thread_priority();
    seen.thread = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    std::thread inner([&] { seen.spawned = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
    inner.join();
    // The fork happens after lowering, so the child should start with the lowered nice value.
    const pid_t child = fork();
    // The child reports through its exit status and uses _exit, so it leaves without running the
    // test framework's exit handlers.
    if (child == 0) _exit(getpriority(PRIO_PROCESS, 0) == lowered ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    seen.child = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
  background.join();
  EXPECT_EQ(seen.thread, lowered);
  EXPECT_EQ(seen.spawned, lowered);
  EXPECT_EQ(seen.child, 0);
  // The starting thread's own nice value must stay unchanged.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
}

TEST(BoundedThread, JoinsAThreadThatEndsAndLeavesOneThatDoesNot) {
  auto quick = BoundedThread::spawn("camera-quick", [] {});
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->join_within(std::chrono::seconds(10)));
  EXPECT_FALSE(quick->running());

  // The stuck thread owns its latch; the test releases it after giving up on the thread.
  auto latch = std::make_shared<std::promise<void>>();
  auto released = latch->get_future().share();
  auto stuck = BoundedThread::spawn("camera-stuck", [released] { released.wait(); });
  ASSERT_TRUE(stuck);
  // The thread is still waiting after 20 ms, so it is detached and no longer counts as running.
  EXPECT_FALSE(stuck->join_within(std::chrono::milliseconds(20)));
  EXPECT_FALSE(stuck->running());
  // Releasing the detached thread lets it end. It waits on its own copy of the shared future, so
  // it does not depend on `latch` outliving it.
  latch->set_value();
}

TEST(BoundedThread, AThrowingBodyStillCountsAsEnded) {
  auto thread = BoundedThread::spawn("camera-throws", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(thread);
  // The end mark is set by a destructor, so a body that throws still ends the wait.
  EXPECT_TRUE(thread->join_within(std::chrono::seconds(10)));
}

}  // namespace
