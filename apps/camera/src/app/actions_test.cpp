// The camera through the action framework and assistive technology: invocations with their
// outcomes, the search entries, the accessibility tree and presses by identifier.

#include <gtest/gtest.h>

#include <fstream>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/reports_test_support.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/state/commit.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/sane.hpp"
#include "runtime/test_support/scoped_env.hpp"
#include "runtime/ui/host/render.hpp"
#include "runtime/ui/paint/test_support/canvas.hpp"
#include "runtime/ui/paint/text.hpp"

namespace camera {
namespace {

using actions::ActionOutcome;

// Wraps a small number as an id; ids only need to differ among invocations still pending, so the
// failure cases below reuse one id because each of them fails at once.
actions::InvocationId invocation(std::uint8_t n) { return actions::InvocationId{n}; }

// Builds the encoded string form that invoke_action parses, so every test goes through the same
// address decoding as an outside caller.
std::string address(std::string resource, std::string action) {
  return actions::ActionAddress{std::move(resource), std::move(action)}.encode();
}

// Gives the error only for the Failed alternative; Completed, Pending and Cancelled all give
// nullopt, so ASSERT_FALSE(failure(...)) passes for a pending outcome as well as a completed one.
std::optional<actions::ActionError> failure(const ActionOutcome& outcome) {
  const auto* failed = std::get_if<actions::outcome::Failed>(&outcome);
  return failed ? std::optional(failed->error) : std::nullopt;
}

// Narrows to the code so EXPECT_EQ can compare it with a literal; an outcome that did not fail
// gives nullopt and the comparison fails visibly.
std::optional<std::string> failure_code(const ActionOutcome& outcome) {
  const auto error = failure(outcome);
  return error ? std::optional(error->code) : std::nullopt;
}

// Each test gets a fresh in-memory app (a nullopt library directory) with a fake clock, a fixed
// environment and a recorder in place of launching other applications.
class ActionsTest : public ::testing::Test {
 protected:
  // The clock, environment and delivery hook are installed before the first tick so that tick
  // already runs against them.
  void SetUp() override {
    // The clock reads the member now, so a test moves time by adding to now instead of sleeping.
    app.set_monotonic_clock([this] { return now; });
    app.set_environment(environment);
    // Every launch is recorded before it is refused or accepted, so a refused delivery still
    // counts in delivered.
    app.set_launch_delivery([this](const actions::ControlInvocation& sent) -> std::expected<void, std::string> {
      delivered.push_back(sent);
      // The error text reaches the user's status, as in "Couldn't open Photos: no such
      // application".
      if (refuse_delivery) return std::unexpected("no such application");
      return {};
    });
    app.tick();
  }

  // Lays out and renders the whole app on a test canvas; the accessibility tree and presses by
  // identifier read what this paint drew, so tests repaint after each change before querying them
  // again.
  void paint(double width = 1280, double height = 800) {
    ui::testing::Canvas canvas(static_cast<int>(width), static_cast<int>(height), ui::Theme::dark(1.0));
    app.layout({0, 0, width, height});
    ui::TextRenderer text(canvas.theme());
    ui::render_app(app, canvas.cr(), canvas.theme(), text);
  }

  // Looks only at the root's direct children, not deeper; nullptr when none matches, so callers
  // assert before dereferencing.
  const ui::AccessNode* node(const ui::AccessNode& root, std::string_view id) {
    for (const auto& child : root.children) {
      if (child.id == id) return &child;
    }
    return nullptr;
  }

  // Builds the resource anew on each call, so the answer reflects the app at that moment; a
  // missing spec records a failure and then returns nullopt, the same value as "available".
  std::optional<actions::Unavailable> unavailable(std::string_view resource, std::string_view action) {
    const actions::Resource root = app.action_resource();
    const actions::ActionSpec* spec = root.find(resource, action);
    EXPECT_TRUE(spec) << action;
    return spec ? spec->unavailability() : std::nullopt;
  }

  // Ticks until an outcome is reported for the invocation.
  std::optional<ActionOutcome> wait_for(const actions::InvocationId& id) { return wait_for_report(app, id); }

  // Starts at the clock's epoch and moves only when a test adds to it.
  ui::MonotonicClock::time_point now{};
  // Wall-clock seconds used for names: a photo taken now gets the id "IMG_1800000000.jpg".
  Environment environment{.now = 1800000000};
  CameraApp app{std::nullopt};
  // Every launch the app handed over, in order, including refused ones.
  std::vector<actions::ControlInvocation> delivered;
  bool refuse_delivery = false;
};

// Without a self-timer the capture completes inside the call, and the outcome carries both the
// capture id and its media id.
TEST_F(ActionsTest, InvokedCaptureTakesThePhotoAndCompletes) {
  const ActionOutcome outcome = app.invoke_action(invocation(1), address("camera.capture", "capture"));
  ASSERT_TRUE(app.recent_capture());
  EXPECT_EQ(app.recent_capture()->id, "IMG_1800000000.jpg");
  EXPECT_EQ(outcome, completed({{"capture_id", "IMG_1800000000.jpg"}, {"media_id", app.recent_capture()->media_id}}));
  EXPECT_EQ(app.status(), "Photo saved");
}

// With the self-timer set, an invoked capture waits for the countdown and reports how it
// ended: the photo it took, or the cancellation (a cancelled timer is no failed save).
TEST_F(ActionsTest, ACapturePendingOnTheTimerReportsHowTheCountdownEnded) {
  // Once the timer is set, the capture cannot complete inside the call and is reported later.
  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S3});
  EXPECT_EQ(app.invoke_action(invocation(1), address("camera.capture", "capture")), pending());
  // Four seconds on the fake clock carries it past the countdown, so the ticks in wait_for take
  // the photo.
  now += std::chrono::seconds(4);
  const auto taken = wait_for(invocation(1));
  ASSERT_TRUE(app.recent_capture());
  EXPECT_EQ(taken, completed({{"capture_id", app.recent_capture()->id}, {"media_id", app.recent_capture()->media_id}}));

  // The timer stays set, so the second capture waits too; a shutter press during the countdown
  // stops it, and the report is a cancellation with its text rather than a failure.
  EXPECT_EQ(app.invoke_action(invocation(2), address("camera.capture", "capture")), pending());
  app.handle_command(command::Shutter{});
  EXPECT_EQ(wait_for(invocation(2)), cancelled("Timer cancelled"));
}

TEST_F(ActionsTest, UntrustedInvocationsFailWithACodeAndAMessageAndChangeNothing) {
  struct Case {
    std::string address;
    std::optional<std::string> payload;
    std::string code;
    // An empty part always matches, because find("") returns 0 and never npos, so cases without
    // one check only the code.
    std::string message_part = "";
  };
  // The cases cover malformed addresses, unknown actions on the root and on a child resource,
  // payloads that do not parse or are far too long, wrong field types, the wrong variant, an extra
  // field, an unknown screen, non-object JSON, and choosing the resolution already in force.
  const std::vector<Case> cases = {
      {"", std::nullopt, "actions.invalid_address"},
      {"no address", std::nullopt, "actions.invalid_address"},
      {"camera#%zz", std::nullopt, "actions.invalid_address"},
      {address("camera", "format-disk"), std::nullopt, "actions.unknown_action"},
      {address("camera.capture", "format-disk"), std::nullopt, "actions.unknown_action"},
      {address("camera.settings", "grid"), "{", "camera.invalid_payload", "not valid JSON"},
      {address("camera.settings", "grid"), std::string(70000, ' '), "camera.invalid_payload"},
      {address("camera.settings", "grid"), R"({"SetGrid":{"on":"yes"}})", "actions.invalid_input"},
      {address("camera.settings", "grid"), R"({"SetHdr":{"on":true}})", "actions.invalid_input"},
      {address("camera.settings", "grid"), R"({"SetGrid":{"on":true,"also":1}})", "actions.invalid_input"},
      {address("camera", "open-camera"), R"({"Reveal":)", "camera.invalid_payload", "not valid JSON"},
      {address("camera", "open-camera"), R"({"Explode":{"screen":"Camera"}})", "actions.invalid_input"},
      {address("camera", "open-camera"), R"({"Reveal":{"screen":"Kitchen"}})", "camera.invalid_payload"},
      {address("camera", "open-camera"), R"({"Reveal":{"screen":5}})", "actions.invalid_input"},
      {address("camera", "open-camera"), R"(["Reveal"])", "actions.invalid_input"},
      {address("camera", "open-camera"), R"("Capture")", "actions.invalid_input"},
      {address("camera.settings", "resolution-12mp"), std::nullopt, "already_selected"},
  };
  // Snapshots taken before the failures, compared after a tick to show no failed invocation
  // changed settings, captures, the catalogue or the screen.
  const CameraSettings settings = app.settings();
  const auto capture = app.recent_capture();
  const auto catalogue = app.action_catalogue_json();
  for (const Case& c : cases) {
    // Both parts are cut to 40 characters so the 70000-space payload does not flood the trace.
    SCOPED_TRACE(c.address.substr(0, 40) + " " + c.payload.value_or("").substr(0, 40));
    // The view points into the case's own string, which outlives this iteration's call.
    const auto payload = c.payload ? std::optional<std::string_view>(*c.payload) : std::nullopt;
    // One id serves every case because each fails synchronously and none stays pending.
    const auto error = failure(app.invoke_action(invocation(2), c.address, payload));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_NE(error->message, "");
    EXPECT_NE(error->message.find(c.message_part), std::string::npos) << error->message;
  }
  // begin_operation takes the raw operation payload; an empty string, an unknown variant, a screen
  // given as a number and a nested array must all fail. Each literal is copied into bad.
  for (const std::string bad : {"", "\"FormatDisk\"", "{\"Reveal\":{\"screen\":7}}", "[[[[[[[[[[]]]]]]]]]]"}) {
    EXPECT_TRUE(failure_code(app.begin_operation(bad, invocation(3)))) << bad;
  }
  // The tick gives anything queued by the failures a chance to take effect before the comparisons.
  app.tick();
  EXPECT_EQ(app.settings(), settings);
  EXPECT_EQ(app.recent_capture(), capture);
  EXPECT_EQ(app.action_catalogue_json(), catalogue);
  EXPECT_EQ(app.screen(), CameraScreen::Camera);
  // Failures are answered only through the return value; none leaves an asynchronous report
  // behind.
  EXPECT_TRUE(app.take_action_reports().empty());

  // While a recording runs, the mode cannot change; the refusal says why.
  ASSERT_FALSE(failure(app.invoke_action(invocation(4), address("camera.capture", "video-mode"))));
  app.tick();
  ASSERT_FALSE(failure(app.invoke_action(invocation(5), address("camera.capture", "record"))));
  ASSERT_TRUE(app.recording());
  // The whole error, code and message, is compared; the mode stays Video afterwards.
  EXPECT_EQ(failure(app.invoke_action(invocation(6), address("camera.capture", "photo-mode"))),
            (actions::ActionError{"recording_active", "Stop recording before changing mode"}));
  EXPECT_EQ(app.capture_mode(), CameraMode::Video);
}

// The catalogue's reasons change with the mode: record needs video mode, and after switching and a
// tick capture needs photo mode.
TEST_F(ActionsTest, CatalogueAvailabilityFollowsTheRecord) {
  EXPECT_FALSE(unavailable("camera.capture", "capture"));
  EXPECT_EQ(unavailable("camera.capture", "record")->code, "video_mode_required");
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.tick();
  EXPECT_EQ(unavailable("camera.capture", "capture")->code, "photo_mode_required");
  // The typed operation path refuses with the same code the catalogue shows.
  EXPECT_EQ(failure_code(app.begin_operation("\"Capture\"", invocation(1))), "photo_mode_required");

  // The in-memory record has the sample scanner, selected, and no page yet.
  EXPECT_FALSE(unavailable("camera.document-scanner", "capture-page"));
  // Rotating needs a selected page, and capture has produced none yet.
  EXPECT_EQ(unavailable("camera.document-scanner", "rotate-page")->code, "no_selected_page");
}

// Each case flips a setting that starts true, using an invocation with no payload; the committed
// record is handed out once, and the entry's title then offers the reverse.
TEST_F(ActionsTest, RecordPayloadsCommitAndHandTheirValueToTheToolkit) {
  struct Case {
    const char* option;
    // A pointer to member lets one loop read whichever field the case names from a settings
    // snapshot.
    bool CameraSettings::*field;
    const char* record;
    const char* title_after;
  };
  const Case cases[] = {
      {"grid", &CameraSettings::grid, R"({"SetGrid":{"on":false}})", "Turn on composition grid"},
      {"sound", &CameraSettings::sound, R"({"SetSound":{"on":false}})", "Turn on sound"},
  };
  // ++id gives 1 and then 2, so each case uses its own invocation.
  std::uint8_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_TRUE(app.settings().*c.field);
    const ActionOutcome outcome = app.invoke_action(invocation(++id), address("camera.settings", c.option));
    EXPECT_TRUE(std::holds_alternative<actions::outcome::Completed>(outcome));
    EXPECT_FALSE(app.settings().*c.field);
    // For the grid case the value handed out is {"SetGrid":{"on":false}}.
    EXPECT_EQ(app.take_pending_value(), nlohmann::json::parse(c.record));
    // Taking the value empties it; a second take gives nothing.
    EXPECT_FALSE(app.take_pending_value());
    // The catalogue now offers the opposite.
    EXPECT_EQ(app.action_resource().find("camera.settings", c.option)->title(), c.title_after);
  }
}

TEST_F(ActionsTest, SearchEntriesArePublishedEveryTickAndLeadToTheirAction) {
  // Entries are published on every tick, and SetUp has already ticked, so stats exist before any
  // test tick.
  const auto provider = app.search_provider();
  ASSERT_TRUE(provider.stats());
  // Five resources, and the sample capture's own.
  EXPECT_EQ(provider.stats()->entries, 6u);
  // The query matches only the document scanner's entry among the six.
  const auto results = provider.first_page("searchable pdf");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].resource_id, "camera.document-scanner");
  // The result's address carries the action prefix, which invoke_action accepts as it is.
  ASSERT_TRUE(results[0].address.starts_with(ui::kActionAddressPrefix));
  // Picking it invokes the resource's first action: a page from the sample scanner.
  const ActionOutcome outcome = app.invoke_action(invocation(1), results[0].address);
  EXPECT_TRUE(std::holds_alternative<actions::outcome::Completed>(outcome));
  EXPECT_EQ(app.documents().document().pages.size(), 1u);
}

TEST_F(ActionsTest, OpeningTheLatestCaptureChecksItsBytesBeforeLaunching) {
  // The sample capture's bytes are in no store.
  app.handle_command(command::OpenRecentCapture{});
  EXPECT_EQ(app.status(), "Latest capture bytes are unavailable on this device");

  test_support::ScratchDir dir("actions-blobs");
  auto store = blobs::Store::open(dir / "blobs");
  ASSERT_TRUE(store);
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  // Registers the five bytes and gives a media id; the part after kPortableMediaPrefix is what the
  // launch passes as "media".
  const auto media = register_portable(*store, bytes);
  ASSERT_TRUE(media);
  app.set_blob_store(*store);
  // The capture is committed straight to the session's document and history, not through an
  // action; the tick after it lets the app take up the new record.
  ASSERT_TRUE(commit(app.session().document(), app.session().history(),
                     change::RegisterCapture{CaptureRecord{"VID_1.avi", *media, CameraMode::Video, 1800000000, 640,
                                                           480, 1000, "New clip", Facing::Back}}));
  app.tick();
  // With a latest capture on record, the two open controls are listed as semantic actions.
  EXPECT_EQ(app.semantic_action_bindings(),
            (std::vector<std::string>{"camera.open-recent-capture", "camera.open-photos"}));

  // A capture's resource id is "camera.video:" followed by its capture id.
  const ActionOutcome outcome = app.invoke_action(invocation(1), address("camera.video:VID_1.avi", "open"));
  EXPECT_TRUE(std::holds_alternative<actions::outcome::Completed>(outcome));
  // The status changes at once, while the launch is delivered only by the following tick.
  EXPECT_EQ(app.status(), "Opening latest capture in Video Player…");
  app.tick();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].resource, "so.zuvo.video-player");
  EXPECT_EQ(delivered[0].arguments.text("media"), media->substr(kPortableMediaPrefix.size()));

  app.handle_command(command::OpenPhotos{});
  EXPECT_EQ(app.status(), "Opening Photos…");
  // Refusal is switched on after the command but before the tick, which shows delivery happens at
  // tick time.
  refuse_delivery = true;
  app.tick();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].action, "open-photos");
  EXPECT_EQ(app.status(), "Couldn't open Photos: no such application");

  // Bytes that no longer match their hash are not handed over.
  std::filesystem::resize_file(dir / "blobs" / media->substr(13, 2) / media->substr(13), 2);
  app.handle_command(command::OpenRecentCapture{});
  EXPECT_EQ(app.status(), "Latest capture bytes are unavailable on this device");
}

// Paints at 1280 by 800 first, since the tree is built from what the last paint drew and its
// bounds match that size.
TEST_F(ActionsTest, TheCameraScreenIsOneNodePerControl) {
  paint();
  const ui::AccessNode tree = app.accessibility_tree();
  EXPECT_EQ(tree.role, ui::Role::Application);
  EXPECT_EQ(tree.label, "Camera");
  EXPECT_EQ(tree.bounds, (ui::Rect{0, 0, 1280, 800}));
  // One child per control in the painted list, no more and no fewer.
  ASSERT_EQ(tree.children.size(), app.controls().list().all().size());
  struct Expect {
    std::string id;
    std::string label;
    // Only the mode buttons report a toggled state; photo mode is on at start.
    std::optional<bool> toggled;
  };
  const std::vector<Expect> expected = {
      {"camera.shutter", "Take photo", std::nullopt},
      {"camera.mode:photo", "photo mode", true},
      {"camera.mode:video", "video mode", false},
      {"camera.facing", "Switch camera, currently Rear", std::nullopt},
      {"camera.open-recent-capture", "Open latest capture in Photos", std::nullopt},
  };
  for (const Expect& e : expected) {
    const ui::AccessNode* found = node(tree, e.id);
    ASSERT_TRUE(found) << e.id;
    EXPECT_EQ(found->label, e.label);
    EXPECT_EQ(found->toggled, e.toggled) << e.id;
    EXPECT_EQ(found->role, ui::Role::Button);
    EXPECT_FALSE(found->disabled);
  }
}

// The document settings are pop-up nodes that say their current value; the language label depends
// on the environment, so only its prefix is checked.
TEST_F(ActionsTest, TheDocumentsScreenShowsItsSettingsAndWhichPopoverIsOpen) {
  app.handle_command(command::ShowScreen{CameraScreen::Documents});
  paint();
  ui::AccessNode tree = app.accessibility_tree();
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"camera.document.choice:0", "Choose scanner, currently Document scanner"},
      {"camera.document.choice:1", "Choose scan resolution, currently 300 DPI"},
      {"camera.document.choice:2", "Choose scan color, currently Color"},
      {"camera.document.choice:3", "Choose paper source, currently Flatbed"},
  };
  for (const auto& [id, label] : labels) {
    const ui::AccessNode* found = node(tree, id);
    ASSERT_TRUE(found) << id;
    EXPECT_EQ(found->label, label);
    EXPECT_EQ(found->role, ui::Role::PopUp);
    EXPECT_EQ(found->expanded, false);
  }
  ASSERT_TRUE(node(tree, "camera.document.choice:4"));
  EXPECT_TRUE(node(tree, "camera.document.choice:4")->label.starts_with("Choose text language, currently "));

  // Pressing a setting opens its popover; the tree shows it expanded only after a repaint, with
  // the popover's list after every control.
  ASSERT_TRUE(app.perform_semantic_action("camera.document.choice:1"));
  paint();
  tree = app.accessibility_tree();
  EXPECT_EQ(node(tree, "camera.document.choice:1")->expanded, true);
  EXPECT_EQ(node(tree, "camera.document.choice:2")->expanded, false);
  EXPECT_EQ(tree.children.back().role, ui::Role::List);  // the popover, after the controls

  // Choosing the third entry of the resolution popover gives 600 DPI and closes the popover, so
  // the setting is no longer expanded.
  ASSERT_TRUE(app.perform_semantic_action("camera.popover.choose:2"));
  paint();
  tree = app.accessibility_tree();
  EXPECT_EQ(node(tree, "camera.document.choice:1")->label, "Choose scan resolution, currently 600 DPI");
  EXPECT_EQ(node(tree, "camera.document.choice:1")->expanded, false);
}

TEST_F(ActionsTest, SemanticActionsPressWhatTheLastPaintDrew) {
  paint();
  // A press by identifier acts like a click on the painted shutter and takes the photo at once.
  ASSERT_TRUE(app.perform_semantic_action("camera.shutter"));
  EXPECT_EQ(app.status(), "Photo saved");
  EXPECT_EQ(app.recent_capture()->id, "IMG_1800000000.jpg");

  app.handle_command(command::SetSetting{SettingKey::Timer, SelfTimer::S3});
  // A tick and a repaint follow the timer change, because presses go to the controls of the last
  // paint.
  app.tick();
  paint();
  ASSERT_TRUE(app.perform_semantic_action("camera.shutter"));
  EXPECT_TRUE(app.countdown_running());
  ASSERT_TRUE(app.perform_semantic_action("camera.shutter"));  // like a click: cancels
  EXPECT_FALSE(app.countdown_running());
  EXPECT_EQ(app.status(), "Timer cancelled");

  // Controls of other screens were not drawn and cannot be pressed.
  EXPECT_FALSE(app.perform_semantic_action("camera.document.capture"));
  EXPECT_FALSE(app.perform_semantic_action("camera.nonsense"));
}

// Invocations that wait on threads: the picker's and the document task's.
class ActionPendingTest : public ActionsTest {};

TEST_F(ActionPendingTest, AnImagePickClosedWithoutAChoiceIsReportedCancelled) {
  // Both variables are overridden only for this test's scope; the pick command waits briefly and
  // exits with status 1, which is answered as a cancellation, not a failure.
  test_support::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
  test_support::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  environment.pick_command = {"sh", "-c", "sleep 0.2; exit 1"};
  app.set_environment(environment);
  app.tick();
  const ActionOutcome outcome = app.invoke_action(invocation(7), address("camera.scanner", "import-image"));
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(outcome));
  EXPECT_TRUE(app.busy());
  // While the picker is open, import is unavailable, so a second picker cannot be started.
  EXPECT_EQ(unavailable("camera.scanner", "import-image")->code, "picker_open");
  const auto answer = wait_for(invocation(7));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, ActionOutcome(actions::outcome::Cancelled{"image scan cancelled"}));
  EXPECT_FALSE(app.busy());
}

// A caller that gives up on a slow picker (Ctrl+C on --invoke): the picker goes with the
// action, and the next invocation opens the only picker there is.
TEST_F(ActionPendingTest, ACancelledImagePickEndsItsPicker) {
  test_support::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
  test_support::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  const test_support::ScratchDir dir{"slow-picker"};
  const std::filesystem::path pid_file = dir / "pid";
  // The shell writes its own process id to a file before its long sleep, so the test can check
  // that cancelling ends that process.
  environment.pick_command = {"sh", "-c", "echo $$ > " + pid_file.string() + "; sleep 30; echo /tmp/code.png"};
  app.set_environment(environment);
  app.tick();
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(
      app.invoke_action(invocation(7), address("camera.scanner", "import-image"))));
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::error_code absent;
        // The error_code form of file_size reports a missing file instead of throwing; more than
        // one byte means the id and its newline have been written.
        return std::filesystem::file_size(pid_file, absent) > 1 && !absent;
      },
      [] {}));
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);

  EXPECT_TRUE(app.action_cancelled(invocation(7)));
  // Ticks while waiting so the app can act on the cancellation; afterwards the app is idle and
  // import is available again.
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::process_ended(pid); }, [&] { app.tick(); }));
  EXPECT_FALSE(app.busy());
  EXPECT_FALSE(unavailable("camera.scanner", "import-image"));

  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(
      app.invoke_action(invocation(8), address("camera.scanner", "import-image"))));
  // The second picker is cancelled at once, and neither picker leaves an entry in the scan
  // history.
  EXPECT_TRUE(app.action_cancelled(invocation(8)));
  app.tick();
  EXPECT_TRUE(app.scan_history().empty());
}

// Capture completes first so recognition has a page to work on; recognition then stays pending on
// its task.
TEST_F(ActionPendingTest, RecognitionStaysPendingUntilTheTaskEnds) {
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Completed>(
      app.invoke_action(invocation(1), address("camera.document-scanner", "capture-page"))));
  const ActionOutcome outcome = app.invoke_action(invocation(2), address("camera.document-scanner", "recognize-text"));
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(outcome));
  EXPECT_TRUE(app.busy());
  // Every document entry waits for the task, even one whose own condition holds.
  EXPECT_EQ(unavailable("camera.document-scanner", "capture-page")->code, "document_busy");
  EXPECT_EQ(unavailable("camera.document-scanner", "remove-page")->code, "document_busy");

  // The settings wait too: listed as disabled, and pressing one opens nothing.
  app.handle_command(command::ShowScreen{CameraScreen::Documents});
  paint();
  const auto settings_disabled = [&] {
    const ui::AccessNode tree = app.accessibility_tree();
    std::vector<bool> disabled;
    // Kinds 0 to 4; a missing node is skipped, so a result of five trues also proves all five
    // settings were found.
    for (int kind = 0; kind < 5; ++kind) {
      const ui::AccessNode* setting = node(tree, "camera.document.choice:" + std::to_string(kind));
      if (setting) disabled.push_back(setting->disabled);
    }
    return disabled;
  };
  EXPECT_EQ(settings_disabled(), std::vector<bool>(5, true));
  EXPECT_FALSE(app.perform_semantic_action("camera.document.choice:1"));
  EXPECT_FALSE(app.popover().is_open());

  const auto answer = wait_for(invocation(2));
  ASSERT_TRUE(answer);
  // The finished task may succeed or fail; the test only requires that it is no longer pending.
  EXPECT_FALSE(std::holds_alternative<actions::outcome::Pending>(*answer));
  EXPECT_FALSE(app.documents().busy());
  EXPECT_FALSE(unavailable("camera.document-scanner", "remove-page"));
  paint();
  EXPECT_EQ(settings_disabled(), std::vector<bool>(5, false));
  EXPECT_TRUE(app.perform_semantic_action("camera.document.choice:1"));
  EXPECT_TRUE(app.popover().is_open());
}

TEST_F(ActionPendingTest, ACancelledInvocationIsAnsweredOnceWithItsText) {
  // The capture's outcome is not checked; it only provides a page for recognition.
  app.invoke_action(invocation(1), address("camera.document-scanner", "capture-page"));
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(
      app.begin_operation("\"RecognizeDocumentPage\"", invocation(2))));
  // Only the first cancel answers the invocation; a repeat, or an id never used, returns false.
  EXPECT_TRUE(app.action_cancelled(invocation(2)));
  EXPECT_FALSE(app.action_cancelled(invocation(2)));
  EXPECT_FALSE(app.action_cancelled(invocation(9)));
  const auto reports = app.take_action_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, ActionOutcome(actions::outcome::Cancelled{"document task cancelled"}));
  // The task is abandoned: the documents are free at once and nothing more is reported.
  EXPECT_FALSE(app.documents().busy());
  EXPECT_FALSE(unavailable("camera.document-scanner", "recognize-text"));
  app.tick();
  EXPECT_TRUE(app.take_action_reports().empty());
}

// A disk-backed record with SANE's virtual scanner: the scanners are listed on a thread of
// their own, and what needs them waits for the list instead of failing before it is there.
class ScannersAtStartTest : public ::testing::Test {
 protected:
  // The SANE test backend is set once for the whole suite, before any app is built.
  static void SetUpTestSuite() { test_support::use_sane_test_backend(); }
  void SetUp() override {
    app =
        std::make_unique<CameraApp>(home.path() / "Camera", DocumentSession::in_memory(), CameraWorker::not_started());
  }
  // Ticks until the document holds a page; false if none came.
  bool tick_until_a_page() {
    // wait_until ticks the app between checks and gives false if no page arrives.
    return test_support::wait_until([&] { return !app->documents().document().pages.empty(); }, [&] { app->tick(); });
  }

  test_support::ScratchHome home{"scanners-at-start"};
  std::unique_ptr<CameraApp> app;
};

TEST_F(ScannersAtStartTest, ACaptureAskedForWhileTheScannersAreListedWaitsForThem) {
  // Starts listing scanners on its own thread; the capture is offered before any list is in, so
  // the invocation waits instead of failing.
  app->look_for_scanners();
  // No tick has taken the list yet, however fast the thread was: the action must wait.
  EXPECT_TRUE(app->action_resource().find("camera.document-scanner", "capture-page")->available());
  const ActionOutcome outcome = app->invoke_action(invocation(1), address("camera.document-scanner", "capture-page"));
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(outcome));
  EXPECT_TRUE(app->awaiting_results());

  // Once the list is in, the scan runs; the scan button says so to assistive technology too.
  ASSERT_TRUE(test_support::wait_until([&] { return app->documents().busy(); }, [&] { app->tick(); }));
  app->handle_command(command::ShowScreen{CameraScreen::Documents});
  ui::testing::Canvas canvas(1280, 800, ui::Theme::dark(1.0));
  app->layout({0, 0, 1280, 800});
  ui::TextRenderer text(canvas.theme());
  // Renders directly, since this fixture holds the app through a pointer.
  ui::render_app(*app, canvas.cr(), canvas.theme(), text);
  const ui::Control* scan = app->controls().list().find("camera.document.capture");
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->label, "Scanning document page\u2026");
  EXPECT_TRUE(scan->disabled);
  // The scan control is disabled while it runs, so a press by identifier is refused.
  EXPECT_FALSE(app->perform_semantic_action("camera.document.capture"));

  // The waiting invocation is answered once the scan ends, with one page in the document.
  const auto answer = wait_for_report(*app, invocation(1));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<actions::outcome::Completed>(*answer)) << actions::outcome_json(*answer).dump();
  EXPECT_EQ(app->documents().document().pages.size(), 1u);
}

TEST_F(ScannersAtStartTest, ACancelledWaitScansNothing) {
  app->look_for_scanners();
  ASSERT_TRUE(std::holds_alternative<actions::outcome::Pending>(
      app->invoke_action(invocation(1), address("camera.document-scanner", "capture-page"))));
  // Cancelled while the list is still awaited; after the wait ends and one more tick, no scan has
  // run and the cancellation is reported exactly once.
  EXPECT_TRUE(app->action_cancelled(invocation(1)));
  ASSERT_TRUE(test_support::wait_until([&] { return !app->awaiting_results(); }, [&] { app->tick(); }));
  app->tick();
  EXPECT_FALSE(app->documents().busy());
  EXPECT_TRUE(app->documents().document().pages.empty());
  const auto reports = app->take_action_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].second, ActionOutcome(actions::outcome::Cancelled{"document task cancelled"}));
}

TEST_F(ScannersAtStartTest, ScanFirstWaitsForTheScannerList) {
  // The environment opens the Documents screen and asks for a scan at once.
  app->set_environment(Environment{.screen = CameraScreen::Documents, .scan_first = true, .now = 1800000000});
  app->tick();
  // The first tick must not report a missing scanner before the list is in.
  EXPECT_NE(app->status(), "Connect a document scanner to begin");
  ASSERT_TRUE(tick_until_a_page());
  // Once the list arrives the requested scan runs by itself and captures the first page.
  EXPECT_EQ(app->status(), "Page 1 captured");
}

}  // namespace
}  // namespace camera
