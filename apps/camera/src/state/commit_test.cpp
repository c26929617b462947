/*
 * Tests commit, commit_context and register_record_kind against in-memory documents and a
 * MemoryRecordHistory. An applied record shows up in the history with the heads taken around it. A
 * refused or blocked record leaves both the document and the history untouched. Context titles are
 * derived from the variant name. Stored "camera.action" JSON decodes back into records that the
 * executor can dispatch.
 */
#include "apps/camera/src/state/commit.hpp"

#include <gtest/gtest.h>

#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/history.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "runtime/actions/executor.hpp"

namespace camera {
namespace {

// Copies the document's actor into a byte vector so it can be compared with the actor member of a
// TypedActionEntry.
std::vector<std::uint8_t> actor_bytes(const persist::Document& document) {
  const auto actor = document.actor();
  return {actor.begin(), actor.end()};
}

TEST(Commit, AppliesAndReportsTheRecordWithHeadsBeforeAndAfter) {
  auto document = persist::new_memory_document();
  ASSERT_TRUE(ensure_initialised(*document));
  actions::MemoryRecordHistory history;

  // The heads are taken before the commit so that the entry's heads_before can be checked against
  // exactly this value.
  const auto before = document->heads();
  ASSERT_TRUE(commit(*document, history, change::SetGrid{false}));
  EXPECT_FALSE(read_settings(*document).grid);
  const auto after = document->heads();
  EXPECT_NE(after, before);

  ASSERT_EQ(history.entries().size(), 1u);
  // The stored JSON wraps the record's members in a single key named after its variant. The entry
  // also carries the actor of the document that made the change.
  EXPECT_EQ(history.entries()[0], (actions::TypedActionEntry{"camera.action", R"({"SetGrid":{"on":false}})", before,
                                                             after, actor_bytes(*document)}));

  // On behalf of an invoking action: the same change and the same report.
  const actions::ActionContext invoking{"org.example.Assistant", "Assistant", "Use 4K resolution", "{}"};
  ASSERT_TRUE(commit(*document, history, change::SetResolution{Resolution::R4K}, &invoking));
  EXPECT_EQ(read_settings(*document).resolution, Resolution::R4K);
  ASSERT_EQ(history.entries().size(), 2u);
  // No other write happens in between, so the second commit starts from the first commit's
  // heads_after.
  EXPECT_EQ(history.entries()[1].heads_before, after);
  EXPECT_EQ(history.entries()[1].heads_after, document->heads());
}

TEST(Commit, ARefusedRecordReturnsItsTextAndLeavesNoTrace) {
  auto document = persist::new_memory_document();
  ASSERT_TRUE(ensure_initialised(*document));
  actions::MemoryRecordHistory history;
  const auto heads = document->heads();

  // These are three separate refusals, each returning its user-facing sentence: an empty scan
  // payload, a favourite change the camera declines, and a capture that is too large.
  EXPECT_EQ(commit(*document, history, change::RecordScan{{"", 1}}),
            std::unexpected(std::string("scan payload is invalid or too large")));
  EXPECT_EQ(commit(*document, history, change::SetFavorite{"x", true}),
            std::unexpected(std::string("Camera no longer manages favorites; use Photos")));
  // 8193 × 4096 = 33,558,528 pixels, which is one column past the 2^25 = 33,554,432 limit.
  CaptureRecord capture{"IMG", "media:blake3:" + std::string(64, 'a'), CameraMode::Photo, 0, 8193, 4096, 0, "", {}};
  EXPECT_EQ(commit(*document, history, change::RegisterCapture{capture}),
            std::unexpected(std::string("capture metadata is invalid")));

  // Unchanged heads and an empty history show that none of the three refusals wrote anything.
  EXPECT_EQ(document->heads(), heads);
  EXPECT_TRUE(history.entries().empty());
  EXPECT_EQ(read_scan_history(*document).size(), 0u);
}

TEST(Commit, AnOpenTransactionIsReportedNotWaitedFor) {
  auto document = persist::new_memory_document();
  actions::MemoryRecordHistory history;
  // `open` stays alive until the end of the test, so the commit below meets an open transaction
  // and must return a failure rather than block.
  auto open = document->begin();
  ASSERT_TRUE(open);
  EXPECT_FALSE(commit(*document, history, change::SetGrid{true}));
  EXPECT_TRUE(history.entries().empty());
}

TEST(CommitContext, NamesTheCameraAndTitlesTheVariant) {
  // A default RegisterCapture gives the title "Register capture": the CamelCase name is split into
  // words and only the first word keeps its capital.
  const std::string json = to_json(change::RegisterCapture{});
  EXPECT_EQ(commit_context(json), (actions::ActionContext{"org.zuvo.Camera", "Camera", "Register capture", json}));

  struct Case {
    const char* json;
    const char* title;
  };
  // The last four cases fall back to "Update": an empty object, a two-member object, an array and
  // text that does not parse.
  const Case cases[] = {
      {R"({"SetHdr":{"on":true}})", "Set hdr"},
      {R"({"SetMirrorFront":{"on":true}})", "Set mirror front"},
      {R"({"RecordScan":{"raw":"x","ts":1}})", "Record scan"},
      {R"({})", "Update"},
      {R"({"A":{},"B":{}})", "Update"},
      {R"([])", "Update"},
      {"not json", "Update"},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_context(c.json).title, c.title) << c.json;
}

TEST(RecordKind, StoredJsonDecodesBackIntoAppliableRecords) {
  actions::ActionRegistry registry;
  // A second registration of the same kind fails with "actions.duplicate_kind".
  ASSERT_TRUE(register_record_kind(registry));
  EXPECT_EQ(register_record_kind(registry).error().code, "actions.duplicate_kind");

  // The timer's "S10" is written to the document as the integer 10 under settings "timer".
  auto record = registry.decode("camera.action", R"({"SetTimer":{"timer":"S10"}})");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)->debug_description(), "SetTimer { timer: S10 }");
  EXPECT_FALSE((*record)->is_undoable());
  EXPECT_TRUE((*record)->is_persistent());

  auto document = persist::new_memory_document();
  // The document is fresh and not initialised, so the single "timer" key shows that the record
  // writes only its own setting.
  actions::LocalTransport transport(*document);
  const auto actor = document->actor();
  ASSERT_TRUE(actions::executor::dispatch_by("camera.action", std::move(*record), transport, actor));
  const auto settings = read_map(*document, persist::kRoot, "settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(document->keys(*settings), std::vector<std::string>{"timer"});
  EXPECT_EQ(read_integer(*document, *settings, "timer"), 10);

  // SetGrid without "on" fails to decode, and the registry passes on decode_action's own message
  // unchanged.
  const auto refused = registry.decode("camera.action", R"({"SetGrid":{}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "actions.decode_failed");
  EXPECT_EQ(refused.error().message, decode_action(R"({"SetGrid":{}})").error());
}

}  // namespace
}  // namespace camera
