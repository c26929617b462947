// Camera on a private session bus, driven as other programs drive it: a GDBus client calls the
// application, actions and search interfaces while the test ticks the application as the
// window's loop would; the real program lists, invokes and hands a second start over.

#include "apps/camera/src/app/camera_bus.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/instance_lock.hpp"
#include "apps/camera/src/codes/qr_sample.hpp"
#include "apps/camera/src/codes/scan_image.hpp"
#include "runtime/image/image.hpp"
#include "runtime/test_support/private_bus.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"
#include "runtime/ui/host/test_support/xvfb.hpp"

namespace camera {
namespace {

using namespace std::chrono_literals;
using Reply = std::expected<bus::VariantPtr, bus::CallError>;

std::string address(std::string resource, std::string action) {
  return actions::ActionAddress{std::move(resource), std::move(action)}.encode();
}

class CameraBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    app_ = std::make_unique<CameraApp>(std::nullopt);
    app_->set_environment(environment_);
    app_->tick();
    // The address is given, so that a test can keep the rest of the application (the image
    // picker's portal) off the bus.
    auto started = CameraBus::start(ui::WakeHandle([this] { wakes_.fetch_add(1); }), bus_.address());
    ASSERT_TRUE(started) << started.error().message;
    camera_bus_ = new CameraBus(std::move(*started));
    app_->attach_bus(std::unique_ptr<CameraBus>(camera_bus_));
  }

  // Runs `work` (a caller's side) on a thread of its own while this thread ticks the
  // application, as the window's loop does, until the caller has its answer.
  template <class Work>
  auto while_ticking(Work work) {
    auto answer = std::async(std::launch::async, std::move(work));
    test_support::wait_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, [&] { app_->tick(); });
    return answer.get();
  }

  // One call by a fresh caller.
  Reply call(std::string_view path, std::string_view interface_name, std::string_view method, GVariant* parameters,
             std::string_view reply_type) {
    // The caller's thread builds its own copy: a floating reference may not cross threads.
    GVariant* owned = parameters ? g_variant_ref_sink(parameters) : nullptr;
    return while_ticking([=, this, path = std::string(path), interface_name = std::string(interface_name),
                          method = std::string(method), reply_type = std::string(reply_type)]() -> Reply {
      auto client = bus::Client::connect(bus_.address());
      Reply reply = client ? client->call(kBusName, path, interface_name, method, owned, reply_type, 60s)
                           : std::unexpected(bus::CallError{{}, client.error()});
      if (owned) g_variant_unref(owned);
      return reply;
    });
  }

  nlohmann::json invoke(std::string_view action, std::string_view payload = "") {
    auto reply = call(kAppObjectPath, kActionsInterface, "Invoke",
                      g_variant_new("(ss)", std::string(action).c_str(), std::string(payload).c_str()), "(s)");
    if (!reply) return {{"error", reply.error().message}};
    const gchar* text = nullptr;
    g_variant_get(reply->get(), "(&s)", &text);
    return nlohmann::json::parse(text);
  }

  Reply activate_action(std::string_view name, std::optional<std::string> value = std::nullopt) {
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    if (value) g_variant_builder_add(&parameter, "v", g_variant_new_string(value->c_str()));
    return call(kAppObjectPath, kApplicationInterface, "ActivateAction",
                g_variant_new("(sava{sv})", std::string(name).c_str(), &parameter, nullptr), "()");
  }

  std::vector<std::string> result_set(const std::vector<std::string>& terms,
                                      std::optional<std::vector<std::string>> previous = std::nullopt) {
    const auto strings = [](const std::vector<std::string>& items) {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
      for (const auto& item : items) g_variant_builder_add(&builder, "s", item.c_str());
      return g_variant_builder_end(&builder);
    };
    auto reply = previous ? call(kSearchObjectPath, kSearchInterface, "GetSubsearchResultSet",
                                 g_variant_new("(@as@as)", strings(*previous), strings(terms)), "(as)")
                          : call(kSearchObjectPath, kSearchInterface, "GetInitialResultSet",
                                 g_variant_new("(@as)", strings(terms)), "(as)");
    std::vector<std::string> ids;
    if (!reply) return ids;
    GVariantIter* iter = nullptr;
    g_variant_get(reply->get(), "(as)", &iter);
    const gchar* id = nullptr;
    while (g_variant_iter_next(iter, "&s", &id)) ids.emplace_back(id);
    g_variant_iter_free(iter);
    return ids;
  }

  test_support::PrivateBus bus_;
  std::atomic<int> wakes_{0};
  Environment environment_{.now = 1800000000};
  std::unique_ptr<CameraApp> app_;
  CameraBus* camera_bus_ = nullptr;  // owned by app_
};

TEST_F(CameraBusTest, ListsTheCatalogueAndInvokesOnTheUiThread) {
  auto listed = call(kAppObjectPath, kActionsInterface, "ListActions", nullptr, "(s)");
  ASSERT_TRUE(listed) << listed.error().message;
  const gchar* text = nullptr;
  g_variant_get(listed->get(), "(&s)", &text);
  EXPECT_EQ(nlohmann::json::parse(text), app_->action_catalogue_json());
  EXPECT_GE(wakes_.load(), 1);  // the call woke the loop

  EXPECT_EQ(invoke(address("camera", "open-settings")),
            nlohmann::json({{"outcome", "completed"}, {"value", nlohmann::json::object()}}));
  EXPECT_EQ(app_->screen(), CameraScreen::Settings);
  const auto photo = invoke(address("camera.capture", "capture"));
  EXPECT_EQ(photo["outcome"], "completed");
  ASSERT_TRUE(app_->recent_capture());
}

// What the action framework refuses is tested beside it (actions_test); here, that a refusal
// crosses the bus whole, and the limits that only the bus sets.
TEST_F(CameraBusTest, UntrustedInvocationsFailWithACodeAndAMessageAndChangeNothing) {
  struct Case {
    std::string address;
    std::string payload;
    std::string code;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {address("camera", "open-camera"), R"({"Reveal":)", "camera.invalid_payload", "not valid JSON"},
      {address("camera.settings", "grid"), "\"" + std::string(70'000, 'x') + "\"", "camera.invalid_payload",
       "longer than 65536 bytes"},
      {"camera#" + std::string(5000, 'a'), "", "actions.invalid_address", "longer than 4096 bytes"},
      {"", "", "actions.invalid_address", ""},
      {address("camera.settings", "resolution-12mp"), "", "already_selected", "already selected"},
  };
  const auto catalogue = app_->action_catalogue_json();
  const auto settings = app_->settings();
  for (const Case& c : cases) {
    const auto outcome = invoke(c.address, c.payload);
    EXPECT_EQ(outcome.value("outcome", ""), "failed") << c.address.substr(0, 40) << " " << c.payload.substr(0, 40);
    EXPECT_EQ(outcome.value("code", ""), c.code) << c.address.substr(0, 40) << " " << c.payload.substr(0, 40);
    EXPECT_NE(outcome.value("message", ""), "");
    EXPECT_NE(outcome.value("message", "").find(c.message_part), std::string::npos) << outcome.dump();
  }
  app_->tick();
  EXPECT_EQ(app_->action_catalogue_json(), catalogue);
  EXPECT_EQ(app_->settings(), settings);
  EXPECT_EQ(app_->screen(), CameraScreen::Camera);
}

TEST_F(CameraBusTest, APendingInvocationIsAnsweredWhenItsWorkEnds) {
  ASSERT_EQ(invoke(address("camera.document-scanner", "capture-page"))["outcome"], "completed");
  // Recognition runs on a thread of its own; the caller waits for its outcome meanwhile and
  // the loop goes on ticking.
  const auto outcome = invoke(address("camera.document-scanner", "recognize-text"));
  EXPECT_NE(outcome.value("outcome", ""), "pending");
  EXPECT_TRUE(outcome.contains("outcome")) << outcome.dump();
  EXPECT_FALSE(app_->documents().busy());
  EXPECT_EQ(camera_bus_->pending(), 0u);
}

TEST_F(CameraBusTest, ACallerThatLeavesCancelsWhatItWaitedFor) {
  // An image picker that stays open far longer than the test (and lets go of the test's
  // output, so that nothing waits for it once the test ends); no portal is asked.
  const test_support::ScopedEnv no_portal("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  environment_.pick_command = {"sh", "-c", "exec 2>/dev/null; sleep 60"};
  app_->set_environment(environment_);
  app_->tick();
  auto client = bus::Client::connect(bus_.address());
  ASSERT_TRUE(client);
  GDBusMessage* message =
      g_dbus_message_new_method_call(std::string(kBusName).c_str(), std::string(kAppObjectPath).c_str(),
                                     std::string(kActionsInterface).c_str(), "Invoke");
  g_dbus_message_set_body(message, g_variant_new("(ss)", address("camera.scanner", "import-image").c_str(), ""));
  ASSERT_TRUE(
      g_dbus_connection_send_message(client->connection(), message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr));
  g_object_unref(message);
  ASSERT_TRUE(test_support::wait_until([&] { return camera_bus_->pending() == 1; }, [&] { app_->tick(); }));
  EXPECT_TRUE(app_->codes().pick_pending());
  const auto asking = app_->status();

  *client = std::move(*bus::Client::connect(bus_.address()));  // the caller's connection closes
  ASSERT_TRUE(test_support::wait_until([&] { return camera_bus_->pending() == 0; }, [&] { app_->tick(); }));
  EXPECT_FALSE(app_->codes().pick_pending());  // the pick was abandoned, not ended
  EXPECT_FALSE(app_->busy());
  EXPECT_EQ(app_->status(), asking);
}

TEST_F(CameraBusTest, ACallStillWaitingWhenCameraEndsGetsAnError) {
  const test_support::ScopedEnv no_portal("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  environment_.pick_command = {"sh", "-c", "exec 2>/dev/null; sleep 60"};
  app_->set_environment(environment_);
  app_->tick();
  auto answer = std::async(std::launch::async, [bus_address = bus_.address()] {
    auto client = bus::Client::connect(bus_address);
    return client->call(kBusName, kAppObjectPath, kActionsInterface, "Invoke",
                        g_variant_new("(ss)", address("camera.scanner", "import-image").c_str(), ""), "(s)", 60s);
  });
  ASSERT_TRUE(test_support::wait_until([&] { return camera_bus_->pending() == 1; }, [&] { app_->tick(); }));
  app_.reset();
  const auto reply = answer.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().name, bus::kErrorNoReply);
}

TEST_F(CameraBusTest, LauncherActionsAndFilesReachTheirScreens) {
  ASSERT_TRUE(activate_action("scan-code"));
  EXPECT_EQ(app_->screen(), CameraScreen::Scanner);
  ASSERT_TRUE(activate_action("record-video"));
  app_->tick();
  EXPECT_EQ(app_->screen(), CameraScreen::Camera);
  EXPECT_EQ(app_->capture_mode(), CameraMode::Video);
  ASSERT_TRUE(activate_action("screen", "documents"));
  EXPECT_EQ(app_->screen(), CameraScreen::Documents);
  ASSERT_TRUE(activate_action("mode", "photo"));
  app_->tick();
  EXPECT_EQ(app_->capture_mode(), CameraMode::Photo);
  EXPECT_TRUE(call(kAppObjectPath, kApplicationInterface, "Activate", g_variant_new("(a{sv})", nullptr), "()"));

  for (const auto& [name, value] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"format-disk", std::nullopt}, {"screen", "kitchen"}, {"screen", std::nullopt}, {"mode", "sepia"}}) {
    const auto refused = activate_action(name, value);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().name, kBusErrorUnsupported) << name;
  }

  // A picture with a code: opened, it is scanned on the Scanner screen.
  test_support::ScratchDir dir("camera-bus-open");
  const Frame frame = qr_sample_frame(4, 640, 480, kSampleWifiPayload).frame;
  const auto png = image::encode_png(frame.pixels, frame.width, frame.height);
  const auto picture = dir / "code.png";
  std::ofstream(picture, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  std::ofstream(dir / "notes.txt") << "not a picture";
  const auto open = [&](const std::vector<std::string>& uris) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&builder, "s", uri.c_str());
    return call(kAppObjectPath, kApplicationInterface, "Open", g_variant_new("(asa{sv})", &builder, nullptr), "()");
  };
  // Refused as --read-codes refuses the same file, once Camera has tried to read it; a file
  // on another host or of another kind is not tried.
  const std::string bytes(reinterpret_cast<const char*>(png->data()), png->size());
  std::ofstream(dir / "truncated.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::string huge_header = bytes;
  for (const std::size_t at : {16u, 20u}) huge_header.replace(at, 4, std::string("\0\0\x75\x30", 4));  // 30000
  std::ofstream(dir / "huge.png", std::ios::binary) << huge_header;
  std::ofstream(dir / "sparse.png").close();
  std::filesystem::resize_file(dir / "sparse.png", std::uintmax_t{2} << 30);
  struct Refusal {
    std::vector<std::string> uris;
    std::string_view error;
    std::string message;
  };
  const auto read_error = [&](const char* name) { return read_codes_in_file(dir / name).error(); };
  for (const Refusal& c : std::vector<Refusal>{
           {{"file://" + (dir / "notes.txt").string()}, kBusErrorFailed, "is not one"},
           {{"https://example.org/code.png"}, kBusErrorUnsupported, "only files on this computer"},
           {{"file://otherhost" + picture.string()}, kBusErrorUnsupported, "only files on this computer"},
           {{}, kBusErrorUnsupported, ""},
           {{"file://" + picture.string(), "file://" + picture.string()}, kBusErrorUnsupported, ""},
           {{"file://" + (dir / "missing.png").string()}, kBusErrorFailed, read_error("missing.png")},
           {{"file://" + (dir / "truncated.png").string()}, kBusErrorFailed, read_error("truncated.png")},
           {{"file://" + (dir / "huge.png").string()}, kBusErrorFailed, read_error("huge.png")},
           {{"file://" + (dir / "sparse.png").string()}, kBusErrorFailed, read_error("sparse.png")},
       }) {
    const std::string shown = c.uris.empty() ? "no files" : c.uris.front();
    const auto refused = open(c.uris);
    ASSERT_FALSE(refused) << shown;
    EXPECT_EQ(refused.error().name, c.error) << shown;
    EXPECT_NE(refused.error().message.find(c.message), std::string::npos) << shown << ": " << refused.error().message;
  }
  ASSERT_TRUE(open({"file://" + picture.string()}));
  EXPECT_EQ(app_->screen(), CameraScreen::Scanner);
  ASSERT_TRUE(test_support::wait_until([&] { return app_->codes().result().has_value(); }, [&] { app_->tick(); }));
  EXPECT_EQ(app_->codes().result()->raw, kSampleWifiPayload);
}

TEST_F(CameraBusTest, SearchProviderFindsDescribesAndActivatesEntries) {
  const auto found = result_set({"document"});
  ASSERT_NE(std::ranges::find(found, "camera.document-scanner"), found.end());
  // A narrower search keeps to the wider one's results.
  const auto narrower = result_set({"document", "scanner"}, found);
  EXPECT_NE(std::ranges::find(narrower, "camera.document-scanner"), narrower.end());
  for (const auto& id : narrower) EXPECT_NE(std::ranges::find(found, id), found.end()) << id;
  EXPECT_TRUE(result_set({"document"}, std::vector<std::string>{"camera.settings"}).empty());
  EXPECT_TRUE(result_set({std::string(10'000, 'q')}).empty());

  GVariantBuilder ids;
  g_variant_builder_init(&ids, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&ids, "s", "camera.document-scanner");
  g_variant_builder_add(&ids, "s", "no.such.entry");
  auto metas = call(kSearchObjectPath, kSearchInterface, "GetResultMetas", g_variant_new("(as)", &ids), "(aa{sv})");
  ASSERT_TRUE(metas) << metas.error().message;
  GVariant* list = g_variant_get_child_value(metas->get(), 0);
  ASSERT_EQ(g_variant_n_children(list), 1u);  // the unknown one is left out
  GVariant* meta = g_variant_get_child_value(list, 0);
  const gchar* text = nullptr;
  ASSERT_TRUE(g_variant_lookup(meta, "id", "&s", &text));
  EXPECT_STREQ(text, "camera.document-scanner");
  ASSERT_TRUE(g_variant_lookup(meta, "name", "&s", &text));
  EXPECT_STREQ(text, "Document scanner");
  ASSERT_TRUE(g_variant_lookup(meta, "description", "&s", &text));
  EXPECT_STREQ(text, "Capture document page");
  EXPECT_TRUE(g_variant_lookup_value(meta, "icon", nullptr));
  g_variant_unref(meta);
  g_variant_unref(list);

  // Picking the entry runs its first action: the sample scanner adds its page.
  ASSERT_TRUE(call(kSearchObjectPath, kSearchInterface, "ActivateResult",
                   g_variant_new("(s@asu)", "camera.document-scanner", g_variant_new_strv(nullptr, 0), 0u), "()"));
  EXPECT_EQ(app_->documents().document().pages.size(), 1u);
  EXPECT_FALSE(call(kSearchObjectPath, kSearchInterface, "ActivateResult",
                    g_variant_new("(s@asu)", "no.such.entry", g_variant_new_strv(nullptr, 0), 0u), "()"));
  EXPECT_TRUE(call(kSearchObjectPath, kSearchInterface, "LaunchSearch",
                   g_variant_new("(@asu)", g_variant_new_strv(nullptr, 0), 0u), "()"));
}

// Arrays are bounded before any work: an over-long one is refused at once, whatever the
// method, and Camera stays on the bus for the next caller.
TEST_F(CameraBusTest, OverlongArraysAreRefusedAndCameraStaysOnTheBus) {
  const auto strings = [](std::size_t count) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (std::size_t i = 0; i < count; ++i) g_variant_builder_add(&builder, "s", "camera.document-scanner");
    return g_variant_builder_end(&builder);
  };
  const auto platform_data = [](std::size_t count) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (std::size_t i = 0; i < count; ++i) {
      g_variant_builder_add(&builder, "{sv}", ("k" + std::to_string(i)).c_str(), g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
  };
  constexpr std::size_t kOver = 1025;
  struct Case {
    std::string_view path;
    std::string_view interface_name;
    std::string_view method;
    GVariant* parameters;
  };
  const std::vector<Case> cases = {
      {kSearchObjectPath, kSearchInterface, "GetResultMetas", g_variant_new("(@as)", strings(kOver))},
      {kSearchObjectPath, kSearchInterface, "GetInitialResultSet", g_variant_new("(@as)", strings(kOver))},
      {kSearchObjectPath, kSearchInterface, "GetSubsearchResultSet",
       g_variant_new("(@as@as)", strings(kOver), strings(1))},
      {kSearchObjectPath, kSearchInterface, "GetSubsearchResultSet",
       g_variant_new("(@as@as)", strings(1), strings(kOver))},
      {kSearchObjectPath, kSearchInterface, "ActivateResult",
       g_variant_new("(s@asu)", "camera.document-scanner", strings(kOver), 0u)},
      {kSearchObjectPath, kSearchInterface, "LaunchSearch", g_variant_new("(@asu)", strings(kOver), 0u)},
      {kAppObjectPath, kApplicationInterface, "Open", g_variant_new("(@as@a{sv})", strings(kOver), platform_data(0))},
      {kAppObjectPath, kApplicationInterface, "Activate", g_variant_new("(@a{sv})", platform_data(kOver))},
  };
  for (const Case& c : cases) {
    const auto refused = call(c.path, c.interface_name, c.method, c.parameters, "");
    ASSERT_FALSE(refused) << c.method;
    EXPECT_EQ(refused.error().name, bus::kErrorLimitsExceeded) << c.method;
  }
  EXPECT_EQ(app_->documents().document().pages.size(), 0u);  // ActivateResult did nothing
  auto client = bus::Client::connect(bus_.address());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->name_has_owner(kBusName));
  // As many ids as a desktop shell sends get their answer, one meta per known id.
  auto metas =
      call(kSearchObjectPath, kSearchInterface, "GetResultMetas", g_variant_new("(@as)", strings(1024)), "(aa{sv})");
  ASSERT_TRUE(metas) << metas.error().message;
  const bus::VariantPtr list(g_variant_get_child_value(metas->get(), 0));
  EXPECT_EQ(g_variant_n_children(list.get()), 1024u);
}

// A Camera that does not turn its loop (stopped with SIGSTOP, say) is given up on after the
// bound, with a reason; text the bus cannot carry is refused before anything is sent.
TEST_F(CameraBusTest, AnInvocationEndsWithAReasonWhenItCannotBeAnswered) {
  // Nothing ticks the application here: the call waits in its queue.
  const auto stuck = invoke_running(address("camera", "open-settings"), "", 300ms, bus_.address());
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind, RemoteError::Kind::Failed);
  EXPECT_NE(stuck.error().message.find("did not answer within"), std::string::npos) << stuck.error().message;

  for (const auto& [action, payload] : std::vector<std::pair<std::string, std::string>>{
           {"camera#open-\xff", ""}, {address("camera.settings", "grid"), "{\"SetGrid\":{\"on\":\"\xc3\"}}"}}) {
    const auto refused = invoke_running(action, payload, 300ms, bus_.address());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not valid UTF-8"), std::string::npos) << refused.error().message;
  }
  // As the command line meets it: one clear line, no GLib warning before it.
  const auto program = test_support::run_command(std::string(CAMERA_BINARY_DIR "/apps/camera/camera") +
                                                 " --invoke \"$(printf 'camera#\\377')\" 2>&1");
  EXPECT_EQ(program.status, 1);
  EXPECT_EQ(program.output, "camera: the action address is not valid UTF-8\n");
}

// The real program beside the running Camera: the command line and a second start.
TEST_F(CameraBusTest, TheProgramInvokesListsAndHandsASecondStartOver) {
  const std::string program = CAMERA_BINARY_DIR "/apps/camera/camera";
  const auto run = [&](const std::string& args) {
    return while_ticking([command = program + " " + args + " 2>&1"] { return test_support::run_command(command); });
  };
  const auto listed = run("--list-actions");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(nlohmann::json::parse(listed.output), app_->action_catalogue_json());

  const auto opened = run("--invoke '" + address("camera", "open-document") + "'");
  EXPECT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(nlohmann::json::parse(opened.output)["outcome"], "completed");
  EXPECT_EQ(app_->screen(), CameraScreen::Documents);

  // A setting turned from the command line, as a keyboard shortcut or a script would.
  ASSERT_TRUE(app_->settings().sound);
  const auto silenced = run("--invoke '" + address("camera.settings", "sound") + "' '{\"SetSound\":{\"on\":false}}'");
  EXPECT_EQ(silenced.status, 0) << silenced.output;
  EXPECT_EQ(nlohmann::json::parse(silenced.output)["outcome"], "completed");
  EXPECT_FALSE(app_->settings().sound);

  const auto refused = run("--invoke '" + address("camera.settings", "grid") + "' '{\"SetGrid\":{\"on\":\"yes\"}}'");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("\"outcome\":\"failed\""), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("camera: actions.invalid_input: "), std::string::npos) << refused.output;

  // A second windowed start shows the running Camera where it was asked to, and ends.
  const auto second = run("--screen settings --mode video");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output, "");
  app_->tick();
  EXPECT_EQ(app_->screen(), CameraScreen::Settings);
  EXPECT_EQ(app_->capture_mode(), CameraMode::Video);

  // Once Camera has gone, invoking says so; listing shows what a Camera offers as it starts.
  app_.reset();
  const auto gone = test_support::run_command(program + " --invoke '" + address("camera", "open-camera") + "' 2>&1");
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.output.find("camera: Camera is not running"), std::string::npos) << gone.output;
  const auto fresh = test_support::run_command(program + " --list-actions 2>/dev/null");
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(nlohmann::json::parse(fresh.output)["id"], "camera");
}

// One window per data folder, bus or no bus: while the folder's lock is held (by a window
// that lost its place on the bus, say), a windowed start says so and fails instead of opening
// a second window on the same settings.
TEST(CameraDataLock, ASecondWindowNeverOpensOnAHeldDataFolder) {
  test_support::ScratchDir home("camera-data-lock");
  const auto folder = home / "data" / "so.zuvo.camera";
  auto held = InstanceLock::take(folder);
  ASSERT_TRUE(held) << held.error().message;
  const auto again = InstanceLock::take(folder);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, InstanceLock::Error::Kind::Held);

  test_support::PrivateBus bus;  // a session bus on which no Camera runs
  const std::string program = CAMERA_BINARY_DIR "/apps/camera/camera";
  for (const std::string& bus_address : {std::string("disabled:"), bus.address()}) {
    if (bus_address.empty()) continue;
    const auto second = test_support::run_command(
        "HOME=" + (home / "home").string() + " XDG_DATA_HOME=" + (home / "data").string() +
        " DBUS_SESSION_BUS_ADDRESS=" + bus_address + " DISPLAY= timeout 20 " + program + " --screen scanner 2>&1");
    EXPECT_EQ(second.status, 1) << bus_address;
    EXPECT_NE(second.output.find("camera: Camera is already open on the settings in " + folder.string()),
              std::string::npos)
        << second.output;
  }
}

// The real window under a private X server and bus: other programs reach it with gdbus and
// camera --invoke, and a second start leaves it the only window, matched to the launcher by
// its class.
TEST(CameraWindowOnBus, AnswersOtherProgramsAndStaysTheOnlyWindow) {
  test_support::PrivateBus bus;
  ui::testing::Xvfb xvfb;
  if (bus.address().empty() || xvfb.display().empty()) GTEST_SKIP() << "dbus-daemon or Xvfb is not available";
  test_support::ScratchDir home("camera-bus-window");
  std::filesystem::create_directories(home / "dev");
  const std::string program = CAMERA_BINARY_DIR "/apps/camera/camera";
  const std::string env =
      "DISPLAY=" + xvfb.display() + " HOME=" + (home / "home").string() + " XDG_DATA_HOME=" + (home / "data").string() +
      " XDG_CONFIG_HOME=" + (home / "config").string() + " CAMERA_DIR=" + (home / "Camera").string() +
      " CAMERA_TEST_DEVICE_DIR=" + (home / "dev").string() + " ";
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string command = env + "timeout 120 " + program + " >/dev/null 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto windows = [&] {
    const auto found = test_support::run_command("DISPLAY=" + xvfb.display() +
                                                 " xdotool search --onlyvisible --classname '^so.zuvo.camera$'");
    std::istringstream ids(found.output);
    std::vector<std::string> out{std::istream_iterator<std::string>(ids), {}};
    return out;
  };
  const std::string gdbus = "gdbus call --session --dest so.zuvo.camera --object-path /so/zuvo/camera --method ";
  ASSERT_TRUE(test_support::wait_until([&] { return windows().size() == 1; }, [] {}));

  const auto listed = test_support::run_command(gdbus + "so.zuvo.camera.Actions.Invoke '" +
                                                address("camera", "open-settings") + "' ''");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.output.find(R"({"outcome":"completed","value":{}})"), std::string::npos) << listed.output;
  const auto invoked =
      test_support::run_command(env + program + " --invoke '" + address("camera.capture", "capture") + "' 2>&1");
  EXPECT_EQ(invoked.status, 1);  // no camera here
  EXPECT_NE(invoked.output.find("camera: camera_unavailable: "), std::string::npos) << invoked.output;

  const auto second = test_support::run_command(env + program + " --screen scanner 2>&1");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(windows().size(), 1u);

  // Ends as a person ends it; the name goes with it.
  const std::string window = windows().empty() ? "" : windows().front();
  bool ended = false;
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    ended = waitpid(pid, nullptr, WNOHANG) == pid;
    if (!ended && attempt % 10 == 0) {
      test_support::run_command("DISPLAY=" + xvfb.display() + " xdotool key --window " + window + " ctrl+q");
    }
    if (!ended) std::this_thread::sleep_for(100ms);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_NE(test_support::run_command(gdbus + "org.freedesktop.DBus.Peer.Ping 2>&1").status, 0);
}

}  // namespace
}  // namespace camera
