/*
 * Tests the action catalogue and the search entries built from it. The availability table starts
 * each case from ready(), applies one change, rebuilds the whole tree and looks up one entry by
 * resource and action id, so availability is checked as a caller would see it. The other tests
 * check the tree's order, titles, levels and payloads, the JSON listing, and how search entries
 * are derived, published, queried, replaced and refused.
 */
#include "apps/camera/src/actions/catalogue.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "apps/camera/src/actions/operation.hpp"
#include "apps/camera/src/actions/search_entries.hpp"

namespace camera {
namespace {

// Every guard passes except the mode, which stays Photo. In this state capture is available and
// record is not, and each case changes only what it tests.
CatalogueState ready() {
  CatalogueState state;
  state.camera_usable = true;
  state.scanner_selected = true;
  state.page_selected = true;
  return state;
}

// Looks at direct children only and returns null when no child has the id.
const actions::Resource* child(const actions::Resource& root, std::string_view id) {
  for (const auto& c : root.children()) {
    if (c.id() == id) return &c;
  }
  return nullptr;
}

TEST(ActionCatalogue, AvailabilityFollowsTheState) {
  struct Case {
    std::string name;
    std::function<void(CatalogueState&)> change;
    std::string resource;
    std::string action;
    // A missing code means the entry must be available.
    std::optional<std::string> code;  // none: available
  };
  // Some cases set two fields to show which reason wins when both apply: busy with no scanner
  // reports document_busy, not no_scanner.
  std::vector<Case> cases = {
      {"photo mode", [](auto&) {}, "camera.capture", "capture", std::nullopt},
      {"photo mode", [](auto&) {}, "camera.capture", "record", "video_mode_required"},
      {"video mode", [](auto& s) { s.mode = CameraMode::Video; }, "camera.capture", "capture", "photo_mode_required"},
      {"video mode", [](auto& s) { s.mode = CameraMode::Video; }, "camera.capture", "record", std::nullopt},
      {"no camera", [](auto& s) { s.camera_usable = false; }, "camera.capture", "capture", "camera_unavailable"},
      {"no camera, video",
       [](auto& s) {
         s.camera_usable = false;
         s.mode = CameraMode::Video;
       },
       "camera.capture", "record", "camera_unavailable"},
      {"no camera", [](auto& s) { s.camera_usable = false; }, "camera.capture", "retry-camera", std::nullopt},
      {"recording", [](auto& s) { s.recording = true; }, "camera.capture", "photo-mode", "recording_active"},
      {"recording", [](auto& s) { s.recording = true; }, "camera.capture", "video-mode", "recording_active"},
      {"lens", [](auto& s) { s.facing = Facing::Front; }, "camera.capture", "lens-front", "already_selected"},
      {"lens", [](auto& s) { s.facing = Facing::Front; }, "camera.capture", "lens-back", std::nullopt},
      {"selected device",
       [](auto& s) {
         // With two devices, only the selected one is unavailable; the ids come from each path's
         // file name.
         s.devices = {"/dev/video0", "/dev/video1"};
         s.selected_device = "/dev/video1";
       },
       "camera.capture", "camera-device-video1", "already_selected"},
      {"other device",
       [](auto& s) {
         s.devices = {"/dev/video0", "/dev/video1"};
         s.selected_device = "/dev/video1";
       },
       "camera.capture", "camera-device-video0", std::nullopt},
      {"resolution", [](auto&) {}, "camera.settings", "resolution-12mp", "already_selected"},
      {"resolution", [](auto&) {}, "camera.settings", "resolution-720p", std::nullopt},
      {"timer", [](auto&) {}, "camera.settings", "timer-0", "already_selected"},
      {"grid", [](auto&) {}, "camera.settings", "grid", std::nullopt},
      {"picker", [](auto& s) { s.image_picker_open = true; }, "camera.scanner", "import-image", "picker_open"},
      {"picker closed", [](auto&) {}, "camera.scanner", "import-image", std::nullopt},
      {"no scanner", [](auto& s) { s.scanner_selected = false; }, "camera.document-scanner", "capture-page",
       "no_scanner"},
      {"no page", [](auto& s) { s.page_selected = false; }, "camera.document-scanner", "rotate-page",
       "no_selected_page"},
      {"no page", [](auto& s) { s.page_selected = false; }, "camera.document-scanner", "export-pdf",
       "no_selected_page"},
      {"busy, no scanner",
       [](auto& s) {
         s.document_busy = true;
         s.scanner_selected = false;
       },
       "camera.document-scanner", "capture-page", "document_busy"},
      {"busy", [](auto& s) { s.document_busy = true; }, "camera.document-scanner", "remove-page", "document_busy"},
      {"ready", [](auto&) {}, "camera.document-scanner", "crop-page", std::nullopt},
  };
  // Every action on the selected page waits for a page, and every document action for the
  // running task, which decides first.
  for (const char* action : {"rotate-page", "recognize-text", "copy-text", "export-pdf", "crop-page",
                             "move-page-earlier", "move-page-later", "remove-page"}) {
    // Three cases for each of the eight page actions, 24 in all: no page, busy with no page, and
    // ready.
    cases.push_back(
        {"no page", [](auto& s) { s.page_selected = false; }, "camera.document-scanner", action, "no_selected_page"});
    cases.push_back({"busy, no page",
                     [](auto& s) {
                       s.document_busy = true;
                       s.page_selected = false;
                     },
                     "camera.document-scanner", action, "document_busy"});
    cases.push_back({"ready", [](auto&) {}, "camera.document-scanner", action, std::nullopt});
  }
  for (const Case& c : cases) {
    // Each case rebuilds from a fresh ready state, so no change carries over into the next case.
    CatalogueState state = ready();
    c.change(state);
    const actions::Resource root = build_action_resource(state);
    const actions::ActionSpec* spec = root.find(c.resource, c.action);
    // An entry the framework refused would vanish from the tree instead of showing as unavailable,
    // so a missing entry stops the case here.
    ASSERT_NE(spec, nullptr) << c.name << ": " << c.action;
    if (c.code) {
      ASSERT_TRUE(spec->unavailability()) << c.name << ": " << c.action;
      EXPECT_EQ(spec->unavailability()->code, *c.code) << c.name << ": " << c.action;
    } else {
      EXPECT_TRUE(spec->available()) << c.name << ": " << c.action << " " << spec->unavailability()->code;
    }
  }
}

TEST(ActionCatalogue, TreeShapeTitlesAndPayloads) {
  CatalogueState state = ready();
  state.settings.grid = true;
  state.recording = false;
  const actions::Resource root = build_action_resource(state);
  EXPECT_EQ(root.id(), "camera");
  std::vector<std::string> ids;
  for (const auto& a : root.actions()) ids.push_back(a.id());
  // The screen entries follow kScreens; ids and titles come from each screen's word and label,
  // which is why the scanner's title is "Open Scan".
  EXPECT_EQ(ids, (std::vector<std::string>{"open-camera", "open-scanner", "open-document", "open-settings"}));
  EXPECT_EQ(root.actions()[1].title(), "Open Scan");
  // A Reveal payload is an object naming the screen in its record form.
  EXPECT_EQ(root.actions()[2].payload(), nlohmann::json::parse(R"({"Reveal":{"screen":"Documents"}})"));

  const actions::Resource* capture = child(root, "camera.capture");
  ASSERT_NE(capture, nullptr);
  // open-photos must stay first, keep the launch kind and keep its description.
  EXPECT_EQ(capture->actions().front().id(), "open-photos");
  EXPECT_EQ(capture->actions().front().payload_kind(), kLaunchKind);
  EXPECT_EQ(capture->actions().front().description(), "Browse your photo library in Photos");
  // No recent capture: no capture child.
  EXPECT_TRUE(capture->children().empty());
  EXPECT_EQ(root.find("camera.capture", "lens-front")->title(), "Use Front lens");
  EXPECT_EQ(root.find("camera.capture", "record")->title(), "Start recording");

  const actions::ActionSpec* grid = root.find("camera.settings", "grid");
  // With the grid on, the toggle offers to turn it off and its payload asks for on: false.
  EXPECT_EQ(grid->title(), "Turn off composition grid");
  EXPECT_EQ(grid->payload_kind(), kRecordPayloadKind);
  EXPECT_EQ(grid->payload(), nlohmann::json::parse(R"({"SetGrid":{"on":false}})"));
  // crop-page is the only document entry at level 2.
  EXPECT_EQ(root.find("camera.document-scanner", "crop-page")->level(), 2);
  EXPECT_EQ(root.find("camera.document-scanner", "remove-page")->level(), 1);

  // A second build from the changed state shows the tree is rebuilt: the record title flips and
  // the capture child appears under "camera.video:" plus the capture's id.
  state.recording = true;
  state.recent_capture = CaptureRecord{"VID_1", "", CameraMode::Video, 0, 0, 0, 0, "New clip", Facing::Back};
  const actions::Resource later = build_action_resource(state);
  EXPECT_EQ(later.find("camera.capture", "record")->title(), "Stop recording");
  const actions::ActionSpec* open = later.find("camera.video:VID_1", "open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->title(), "Open the verified portable capture in its owning app");
}

TEST(ActionCatalogue, JsonListingCarriesAvailabilityAndInput) {
  CatalogueState state = ready();
  // Video mode makes the shutter unavailable while the rest of ready() holds.
  state.mode = CameraMode::Video;
  const nlohmann::json listing = build_action_resource(state).build_json();
  const nlohmann::json& capture = listing["children"][0];
  ASSERT_EQ(capture["id"], "camera.capture");
  // The shutter is the second listed action of the capture resource, after open-photos.
  const nlohmann::json& shutter = capture["actions"][1];
  EXPECT_EQ(shutter["id"], "capture");
  EXPECT_EQ(shutter["available"], false);
  EXPECT_EQ(shutter["unavailable"]["code"], "photo_mode_required");
  EXPECT_EQ(shutter["unavailable"]["message"], "Switch to photo mode before capturing");
  // Capture has no fields, so its payload is its bare name, and the framework derives a string
  // input type from that payload.
  EXPECT_EQ(shutter["payload"], "Capture");
  EXPECT_EQ(shutter["input"]["type"], "string");
}

// One entry per resource that has actions, in tree order; with no recent capture there are five.
TEST(SearchEntries, OneEntryPerResourceWithActions) {
  const actions::Resource root = build_action_resource(ready());
  const std::vector<ui::SearchEntry> entries = search_entries(root);
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.resource_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"camera", "camera.capture", "camera.settings", "camera.scanner",
                                           "camera.document-scanner"}));
  const ui::SearchEntry& documents = entries.back();
  EXPECT_EQ(documents.title, "Document scanner");
  EXPECT_EQ(documents.group, "Camera actions");
  EXPECT_EQ(documents.kind, 28);
  const actions::ActionAddress first{"camera.document-scanner", "capture-page"};
  // The address is the fixed action prefix followed by the encoded address of the resource's first
  // action.
  EXPECT_EQ(documents.address, std::string("\x01" "action" "\x1f") + first.encode());
  using namespace std::string_literals;
  // The search text joins the title, the resource id, then each action's id and title, separated
  // by NUL characters; the s suffix keeps the NULs inside the literals.
  EXPECT_TRUE(documents.search_text.starts_with("Document scanner\0camera.document-scanner\0capture-page\0"s));
  for (const auto& action : child(root, "camera.document-scanner")->actions()) {
    EXPECT_NE(documents.search_text.find("\0"s + action.id() + "\0"s + action.title() + "\0"s), std::string::npos);
  }
}

// Only resources with their own actions produce an entry, and children are still visited beneath a
// resource that has none.
TEST(SearchEntries, AResourceWithoutActionsAddsNoEntryButItsChildrenDo) {
  const actions::Resource root =
      actions::Resource("outer", "Outer")
          .with_child(actions::Resource("inner", "Inner")
                          .with_action(*actions::ActionSpec::make("go", "Go", std::nullopt, "k", "Go", 1)));
  const auto entries = search_entries(root);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].resource_id, "inner");
}

TEST(SearchEntries, PublishedEntriesAnswerQueriesAndPagesAreCapped) {
  auto catalog = std::make_shared<ui::SearchCatalog>();
  ASSERT_TRUE(publish_search_entries(*catalog, build_action_resource(ready())));
  CameraSearchProvider provider(catalog);
  // A two-word query ranks the document scanner first, and the result's address decodes to its
  // first action, capture-page.
  const auto results = provider.first_page("scan page");
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front().resource_id, "camera.document-scanner");
  ASSERT_TRUE(results.front().action_address());
  EXPECT_EQ(actions::ActionAddress::decode(*results.front().action_address()),
            (actions::ActionAddress{"camera.document-scanner", "capture-page"}));
  // An empty query with a large limit returns all five entries.
  EXPECT_EQ(provider.query("", 1000).size(), 5u);
  EXPECT_EQ(provider.stats()->entries, 5u);

  // The same entries again change nothing: a cursor into them stays current.
  const ui::SearchPage page = provider.query_with_cursor(std::nullopt, "", 2);
  ASSERT_TRUE(page.next);
  ASSERT_TRUE(publish_search_entries(*catalog, build_action_resource(ready())));
  EXPECT_TRUE(provider.cursor_is_current(*page.next));
  CatalogueState recording = ready();
  recording.recording = true;
  // Recording changes the record entry's title, so the published entries differ and the earlier
  // cursor is no longer current.
  ASSERT_TRUE(publish_search_entries(*catalog, build_action_resource(recording)));
  EXPECT_FALSE(provider.cursor_is_current(*page.next));

  // More than the catalog takes: refused, the previous entries stay.
  actions::Resource big("big", "Big");
  // Forty resources with one action each give forty entries; the test expects publish to refuse
  // them and keep the five already published.
  for (int i = 0; i < 40; ++i) {
    big = std::move(big).with_child(actions::Resource("r" + std::to_string(i), "R").with_action(
        *actions::ActionSpec::make("a", "A", std::nullopt, "k", "A", 1)));
  }
  EXPECT_FALSE(publish_search_entries(*catalog, big));
  EXPECT_EQ(provider.stats()->entries, 5u);

  // Once the catalog is destroyed, the provider reports no stats and marks queries unavailable
  // instead of failing.
  catalog.reset();
  EXPECT_FALSE(provider.stats());
  EXPECT_TRUE(provider.query_with_cursor(std::nullopt, "scan", 10).unavailable);
}

}  // namespace
}  // namespace camera
