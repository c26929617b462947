/*
 * Checks that Mailbox runs each update under its lock and hands back the update's result, with
 * concurrent updates never mixed. It also checks that once a holder throws or `break_lock` is
 * called, every later `with_lock` is refused and its function never runs, even for a thread
 * already waiting on the lock.
 */
#include "runtime/sync/mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using runtime::sync::Broken;
using runtime::sync::Mailbox;

struct Shared {
  std::optional<std::string> pending;
  bool active = false;
};

TEST(Mailbox, RunsUpdatesUnderTheLockAndReturnsTheirResult) {
  auto box = std::make_shared<Mailbox<Shared>>();
  EXPECT_TRUE(box->with_lock([](Shared& s) { s.pending = "frame"; }));
  // `std::exchange` takes the pending frame out and leaves nullopt, so the next check sees no
  // value.
  auto taken = box->with_lock([](Shared& s) { return std::exchange(s.pending, std::nullopt); });
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, "frame");
  // The result is an expected holding bool, and comparing it with false compares the held value.
  EXPECT_EQ(box->with_lock([](Shared& s) { return s.pending.has_value(); }), false);

  // Updates from several threads are never interleaved.
  Mailbox<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // An ASSERT inside a thread lambda only returns from that lambda.
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(counter.with_lock([](int& n) { ++n; }));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.with_lock([](int& n) { return n; }), 4000);
  EXPECT_FALSE(counter.is_broken());
}

TEST(Mailbox, AHolderThatThrowsBreaksItForEveryoneAfter) {
  // Both ways of breaking the mailbox go through the same checks below.
  for (const bool by_throw : {true, false}) {
    SCOPED_TRACE(by_throw ? "holder threw" : "break_lock");
    Mailbox<Shared> box;
    if (by_throw) {
      EXPECT_THROW(box.with_lock([](Shared& s) {
        s.active = true;  // half-way through an update
        throw std::runtime_error("encoder failed");
      }),
                   std::runtime_error);
    } else {
      box.break_lock();
    }
    EXPECT_TRUE(box.is_broken());
    bool ran = false;
    auto r = box.with_lock([&](Shared&) {
      ran = true;
      return 1;
    });
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(ran) << "a broken mailbox handed its value out";
  }
}

TEST(Mailbox, AThreadWaitingBehindAFailingHolderSeesItBroken) {
  auto box = std::make_shared<Mailbox<int>>(0);
  std::latch holding(1);
  std::latch waiter_started(1);
  std::atomic<bool> waiter_ran = false;
  // A default-constructed expected<void> already holds a value, so the check at the end only
  // passes once the waiter has stored Broken.
  std::expected<void, Broken> waiter_result;

  std::thread holder([&] {
    EXPECT_THROW(box->with_lock([&](int&) {
      holding.count_down();
      waiter_started.wait();
      // The latches only prove that the waiter thread started. The sleep makes it likely that the
      // waiter is already blocked on the lock when the holder throws.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let the waiter reach the lock
      throw std::runtime_error("failed while holding");
    }),
                 std::runtime_error);
  });
  holding.wait();
  std::thread waiter([&] {
    waiter_started.count_down();
    waiter_result = box->with_lock([&](int&) { waiter_ran = true; });
  });
  holder.join();
  waiter.join();
  EXPECT_FALSE(waiter_result);
  EXPECT_FALSE(waiter_ran);
}

}  // namespace
