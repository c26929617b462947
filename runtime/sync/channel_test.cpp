/*
 * Exercises the channel with gtest: bounded capacity and oldest-first order, refusals that return
 * the very same move-only value, disconnection from either end, inert moved-from handles,
 * timeouts, and blocked calls woken from another thread. Most single-threaded tests loop over
 * kKinds, so each behaviour is checked for capacities 1 and 3 and for the unbounded queue.
 * Threaded tests spin on an atomic flag until the helper thread has started, then pause briefly
 * before acting.
 */
#include "runtime/sync/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace runtime::sync;
using namespace std::chrono_literals;

using Box = std::unique_ptr<int>;  // move-only, so a value handed back is visibly the same one

// Pairs a trace label with a factory so one test body can run against every channel kind.
struct Kind {
  const char* name;
  std::function<std::pair<Sender<Box>, Receiver<Box>>()> make;
};

const Kind kKinds[] = {
    {"bounded1", [] { return bounded<Box>(1); }},
    {"bounded3", [] { return bounded<Box>(3); }},
    {"unbounded", [] { return unbounded<Box>(); }},
};

// Lets another thread get into a blocking call before the test acts; the
// outcome checked afterwards is the same whether or not it got there first.
void let_it_block() { std::this_thread::sleep_for(10ms); }

TEST(Channel, BoundedRefusesWhenFullAndAcceptsAgainAfterARecv) {
  for (const std::size_t capacity : {1u, 3u}) {
    SCOPED_TRACE(capacity);
    auto [tx, rx] = bounded<Box>(capacity);
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_TRUE(tx.try_send(std::make_unique<int>(int(i))));

    auto extra = std::make_unique<int>(99);
    int* const extra_ptr = extra.get();
    // With exactly capacity values queued, full() is true, so the extra is refused as Full;
    // comparing raw pointers proves the same allocation came back rather than a new one.
    auto refused = tx.try_send(std::move(extra));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, TrySendFailure::Full);
    EXPECT_EQ(refused.error().value.get(), extra_ptr);

    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(**first, 0);  // oldest first
    // One receive freed a slot, so the refused value can be resent; it lands behind the rest,
    // giving 1 .. capacity-1 and then 99.
    ASSERT_TRUE(tx.try_send(std::move(refused.error().value)));
    for (std::size_t i = 1; i < capacity; ++i) EXPECT_EQ(**rx.try_recv(), int(i));
    EXPECT_EQ(**rx.try_recv(), 99);
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  }
}

TEST(Channel, ZeroCapacityIsRejected) { EXPECT_THROW(bounded<int>(0), std::invalid_argument); }

TEST(Channel, UnboundedNeverFillsUp) {
  auto [tx, rx] = unbounded<int>();
  // Alternates send and try_send; with capacity 0, full() is never true, so neither waits nor
  // refuses over 1000 values.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(i % 2 ? tx.send(i).has_value() : tx.try_send(i).has_value());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.try_recv(), i);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
}

TEST(Channel, DroppedReceiverHandsValuesBackAndDestroysWhatWasQueued) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto [tx, rx] = kind.make();
    auto queued = std::make_shared<int>(7);
    std::weak_ptr<int> watch = queued;
    // A second channel holding shared_ptr checks that dropping a receiver destroys its queued
    // values: once the temporary receiver dies, the weak_ptr must be expired.
    auto [qtx, qrx] = unbounded<std::shared_ptr<int>>();
    ASSERT_TRUE(qtx.try_send(std::move(queued)));
    { auto gone = std::move(qrx); }
    EXPECT_TRUE(watch.expired()) << "values left in the queue outlive the receiver";

    { auto gone = std::move(rx); }
    auto value = std::make_unique<int>(1);
    int* const ptr = value.get();
    auto refused = tx.try_send(std::move(value));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, TrySendFailure::Disconnected);
    ASSERT_EQ(refused.error().value.get(), ptr);
    auto sent = tx.send(std::move(refused.error().value));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().value.get(), ptr);
  }
}

TEST(Channel, ReceiverDrainsThenSeesDisconnectOnceTheLastSenderIsGone) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto [tx, rx] = kind.make();
    ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
    {
      // The copy raises the sender count to 2, so dropping tx keeps the channel open and an empty
      // queue reports Empty, not Disconnected.
      Sender<Box> copy = tx;
      { auto gone = std::move(tx); }
      EXPECT_EQ(*rx.try_recv().value(), 1);
      EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty) << "a copy still holds the channel open";
      ASSERT_TRUE(copy.try_send(std::make_unique<int>(2)));
    }
    // The count is now 0 but value 2 is still queued, so it comes first; afterwards recv_for
    // returns at once instead of waiting an hour, because its predicate already holds.
    EXPECT_EQ(*rx.try_recv().value(), 2);  // queued before the last sender went
    EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
    EXPECT_FALSE(rx.recv());
    EXPECT_EQ(rx.recv_for(1h).error(), RecvTimeoutError::Disconnected);
  }
}

TEST(Channel, MovedFromHandlesAreInert) {
  auto [tx, rx] = bounded<int>(1);
  Sender<int> tx2 = std::move(tx);
  Receiver<int> rx2 = std::move(rx);

  // Both handles are moved-from, so their channel pointer is null and every call fails without
  // touching the channel.
  EXPECT_EQ(tx.try_send(1).error().reason, TrySendFailure::Disconnected);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(tx.send(1));
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(rx.recv());
  EXPECT_EQ(rx.recv_for(1h).error(), RecvTimeoutError::Disconnected);

  // Assigning over live handles releases what they held.
  Sender<int> copy = tx2;
  // Assigning an empty Sender swaps it in and the temporary's destructor releases the copy's
  // count, leaving tx2 as the only sender; dropping tx2 the same way then disconnects.
  copy = Sender<int>{};
  ASSERT_TRUE(tx2.try_send(5));
  EXPECT_EQ(rx2.try_recv(), 5);
  tx2 = Sender<int>{};
  EXPECT_EQ(rx2.try_recv().error(), TryRecvError::Disconnected);
}

TEST(Channel, RecvForTimesOutOnAQuietChannel) {
  auto [tx, rx] = bounded<int>(1);
  // Nothing is queued and a sender is alive, so the wait ends as Timeout.
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvTimeoutError::Timeout);
  ASSERT_TRUE(tx.try_send(3));
  EXPECT_EQ(rx.recv_for(1h), 3);
}

TEST(Channel, BlockedSendWakesWhenTheReceiverIsDropped) {
  auto [tx, rx] = bounded<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::atomic<bool> started = false;
  std::expected<void, SendError<int>> outcome;
  // The thread holds its own copy of tx; the one slot is full, so send waits on not_full until the
  // receiver is dropped and hands 2 back.
  std::thread sender([&, tx = tx] {
    started = true;
    outcome = tx.send(2);
  });
  while (!started) std::this_thread::yield();
  let_it_block();
  { auto gone = std::move(rx); }
  sender.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().value, 2);
}

TEST(Channel, BlockedRecvWakesForAValueAndForTheLastSendersDrop) {
  auto [tx, rx] = bounded<int>(1);
  std::atomic<bool> started = false;
  std::vector<std::expected<int, RecvError>> got;
  // The first recv waits for 4; the second waits until dropping tx brings the sender count to 0,
  // then fails.
  std::thread receiver([&, rx = std::move(rx)]() mutable {
    started = true;
    got.push_back(rx.recv());
    got.push_back(rx.recv());
  });
  while (!started) std::this_thread::yield();
  let_it_block();
  ASSERT_TRUE(tx.send(4));
  { auto gone = std::move(tx); }
  receiver.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 4);
  EXPECT_FALSE(got[1]);
}

// Several producers through one slot, half blocking and half retrying
// try_send: every value arrives exactly once and each producer's values
// arrive in the order it sent them.
TEST(Channel, ManyProducersThroughOneSlotLoseNothingAndKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  struct Item {
    int producer;
    int seq;
  };
  for (const bool is_bounded : {true, false}) {
    SCOPED_TRACE(is_bounded ? "bounded" : "unbounded");
    auto [tx, rx] = is_bounded ? bounded<Item>(1) : unbounded<Item>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      // Each producer owns a copy of tx; odd producers pass a copy of item to try_send so it
      // survives for the retry, and the only refusal allowed is Full because the receiver stays
      // alive.
      producers.emplace_back([p, tx = tx] {
        for (int i = 0; i < kEach; ++i) {
          if (p % 2 == 0) {
            ASSERT_TRUE(tx.send(Item{p, i}));
            continue;
          }
          Item item{p, i};
          for (;;) {
            auto r = tx.try_send(item);
            if (r) break;
            ASSERT_EQ(r.error().reason, TrySendFailure::Full);
            std::this_thread::yield();
          }
        }
      });
    }
    { auto gone = std::move(tx); }

    // With the original tx dropped, recv fails only after every producer's copy is gone and the
    // queue is drained; next[p] is the sequence number expected from producer p.
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto item = rx.recv()) {
      ASSERT_EQ(item->seq, next[item->producer]) << "producer " << item->producer;
      ++next[item->producer];
      ++total;
    }
    // Joining after draining matters: in the bounded case producers blocked in send would never
    // finish without a receiver taking values.
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, kProducers * kEach);
  }
}

}  // namespace
