#include "runtime/bus/bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime/test_support/private_bus.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace bus {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kName = "org.example.BusTest";
constexpr std::string_view kPath = "/org/example/BusTest";
constexpr std::string_view kInterface = "org.example.BusTest";
constexpr std::string_view kXml =
    "<node><interface name='org.example.BusTest'>"
    "<method name='Echo'><arg type='s' direction='in'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

class BusServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  }

  std::expected<Service, StartError> start(std::size_t max_queued = 256) {
    return Service::start(ServiceConfig{.name = std::string(kName),
                                        .objects = {{std::string(kPath), std::string(kXml)}},
                                        .thread_name = "test-bus",
                                        .wake = [this] { wakes_.fetch_add(1); },
                                        .max_queued = max_queued});
  }

  // An Echo call made on a thread of its own, as another program would.
  std::future<std::expected<VariantPtr, CallError>> echo_later(std::string text) {
    return std::async(std::launch::async, [text = std::move(text)] {
      auto client = Client::connect();
      if (!client) return std::expected<VariantPtr, CallError>(std::unexpected(CallError{{}, client.error()}));
      return client->call(kName, kPath, kInterface, "Echo", g_variant_new("(s)", text.c_str()), "(s)", 60s);
    });
  }

  // The next incoming, waited for as the UI thread would: after a wake.
  static std::optional<Incoming> next(Service& service) {
    std::optional<Incoming> incoming;
    test_support::wait_until([&] { return incoming.has_value(); }, [&] { incoming = service.take(); });
    return incoming;
  }

  test_support::PrivateBus bus_;
  std::atomic<int> wakes_{0};
};

std::string text_of(const VariantPtr& reply) {
  const gchar* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return text;
}

TEST_F(BusServiceTest, ACallIsHandedOverAndAnsweredLaterFromAnotherThread) {
  auto service = start();
  ASSERT_TRUE(service) << service.error().message;
  EXPECT_TRUE(service->unique_name().starts_with(":"));
  auto answer = echo_later("hello");
  auto incoming = next(*service);
  ASSERT_TRUE(incoming && std::holds_alternative<Call>(*incoming));
  // The wake follows the queueing, so the call may be taken a moment before it.
  test_support::wait_until([&] { return wakes_.load() >= 1; }, [] {});
  EXPECT_GE(wakes_.load(), 1);
  Call call = std::get<Call>(std::move(*incoming));
  EXPECT_EQ(call.method_name(), "Echo");
  EXPECT_EQ(call.object_path(), kPath);
  const gchar* text = nullptr;
  g_variant_get(call.parameters(), "(&s)", &text);
  const std::string got = text;
  // Answered from a thread that is neither the bus's nor the taker's.
  std::thread([call = std::move(call), got]() mutable {
    call.reply(g_variant_new("(s)", (got + "!").c_str()));
  }).join();
  auto reply = answer.get();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(text_of(*reply), "hello!");
}

TEST_F(BusServiceTest, CallsThatAreNotAnsweredGetAnErrorNeverASilence) {
  auto service = start();
  ASSERT_TRUE(service);
  // Dropped by the application: NoReply.
  auto dropped = echo_later("a");
  {
    auto incoming = next(*service);
    ASSERT_TRUE(incoming);
  }
  auto failed = dropped.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().name, kErrorNoReply);

  // Still queued, or held, when the service closes: answered too, and the name is free again.
  auto queued = echo_later("b");
  test_support::wait_until([&] { return wakes_.load() >= 2; }, [] {});
  service = std::unexpected(StartError{});
  auto closed = queued.get();
  ASSERT_FALSE(closed);
  auto client = Client::connect();
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->name_has_owner(kName));
  EXPECT_TRUE(start());
}

TEST_F(BusServiceTest, ASecondServiceFindsTheNameTaken) {
  auto first = start();
  ASSERT_TRUE(first);
  auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, StartError::Kind::NameTaken);
}

TEST_F(BusServiceTest, CallsBeyondTheQueueAreRefusedWhileTheQueuedOnesWait) {
  // Declared before the service, so that a failure below closes the service first and its
  // queued calls are answered at once instead of at their callers' timeout.
  std::vector<std::future<std::expected<VariantPtr, CallError>>> calls;
  auto service = start(2);
  ASSERT_TRUE(service);
  for (int i = 0; i < 3; ++i) calls.push_back(echo_later(std::to_string(i)));
  // Exactly one comes back at once, refused; the other two wait in the queue. A queue that
  // took all three wakes a third time, which ends the wait as well.
  int refused = -1;
  test_support::wait_until([&] { return refused >= 0 || wakes_.load() > 2; },
                           [&] {
                             for (int i = 0; i < 3; ++i) {
                               if (calls[i].valid() && calls[i].wait_for(0s) == std::future_status::ready) refused = i;
                             }
                           });
  ASSERT_GE(refused, 0) << "all three calls were queued";
  ASSERT_EQ(wakes_.load(), 2) << "a call was refused with room in the queue";
  auto refusal = calls[refused].get();
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error().name, kErrorLimitsExceeded);
  for (int taken = 0; taken < 2; ++taken) {
    auto incoming = next(*service);
    ASSERT_TRUE(incoming && std::holds_alternative<Call>(*incoming));
    std::get<Call>(*incoming).reply(g_variant_new("(s)", "ok"));
  }
  for (int i = 0; i < 3; ++i) {
    if (i != refused) {
      EXPECT_TRUE(calls[i].get());
    }
  }
}

TEST_F(BusServiceTest, ACallerThatLeavesIsReported) {
  auto service = start();
  ASSERT_TRUE(service);
  auto client = Client::connect();
  ASSERT_TRUE(client);
  // Sent without waiting for the answer, as a caller that gives up would.
  GDBusMessage* message = g_dbus_message_new_method_call(std::string(kName).c_str(), std::string(kPath).c_str(),
                                                         std::string(kInterface).c_str(), "Echo");
  g_dbus_message_set_body(message, g_variant_new("(s)", "bye"));
  ASSERT_TRUE(
      g_dbus_connection_send_message(client->connection(), message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr));
  g_object_unref(message);
  auto incoming = next(*service);
  ASSERT_TRUE(incoming && std::holds_alternative<Call>(*incoming));
  const std::string sender(std::get<Call>(*incoming).sender());
  *client = std::move(*Client::connect());  // the first connection closes
  auto gone = next(*service);
  ASSERT_TRUE(gone && std::holds_alternative<CallerGone>(*gone));
  EXPECT_EQ(std::get<CallerGone>(*gone).sender, sender);
}

TEST(BusWithoutSession, NoBusIsAFailureToStartNotAHang) {
  const test_support::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_FALSE(session_address());
  auto service = Service::start(ServiceConfig{.name = std::string(kName)});
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().kind, StartError::Kind::NoBus);
  EXPECT_FALSE(Client::connect());
}

}  // namespace
}  // namespace bus
