/*
 * Tests the action registry, context enrichment, error display, dispatch through LocalTransport on
 * an in-memory document, and reporting typed actions to a history. PutRecord writes the root "key"
 * and can fail after writing. This lets the tests check that a failed apply changes neither the
 * stored value nor the heads. root_text reads the key back as text.
 */
#include <gtest/gtest.h>

#include "runtime/actions/bound_dispatch.hpp"
#include "runtime/actions/executor.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/persist/document.hpp"

namespace actions {
namespace {

// Writes "key" := value at the root, then fails when asked to.
class PutRecord final : public ActionRecord {
 public:
  PutRecord(std::string value, bool fail) : value_(std::move(value)), fail_(fail) {}
  std::string debug_description() const override { return "Put " + value_; }
  std::expected<void, std::string> apply(persist::Transaction& transaction,
                                         const persist::Document& document) const override {
    // A failed put is returned as it is, before the visibility check runs.
    if (auto put = transaction.put(persist::kRoot, "key", value_); !put) return put;
    // Reads see the transaction's own write.
    if (!document.get(persist::kRoot, "key")) return std::unexpected("write not visible");
    // Failing only after the write is what lets the rollback test show that the write was undone.
    if (fail_) return std::unexpected("the record refused");
    return {};
  }
  bool is_undoable() const override { return false; }
  bool is_persistent() const override { return true; }

 private:
  std::string value_;
  bool fail_;
};

// Nothing when the key is missing or holds anything other than a text scalar.
std::optional<std::string> root_text(const persist::Document& document) {
  const auto value = document.get(persist::kRoot, "key");
  if (!value) return std::nullopt;
  const auto* scalar = std::get_if<persist::Scalar>(&*value);
  const auto* text = scalar ? std::get_if<std::string>(scalar) : nullptr;
  return text ? std::optional(*text) : std::nullopt;
}

TEST(ActionRegistry, RegistersEachKindOnceAndDecodesThroughIt) {
  ActionRegistry registry;
  // "bad" decodes to an error; any other text becomes a PutRecord whose value is that text, so "v"
  // describes itself as "Put v".
  auto decoder = [](std::string_view json) -> std::expected<std::unique_ptr<ActionRecord>, std::string> {
    if (json == "bad") return std::unexpected("not a record");
    return std::make_unique<PutRecord>(std::string(json), false);
  };
  ASSERT_TRUE(registry.register_kind("test.put", decoder));
  EXPECT_TRUE(registry.has_kind("test.put"));

  // A second registration of the same kind is refused, and an empty kind or a null decoder counts
  // as invalid.
  const auto duplicate = registry.register_kind("test.put", decoder);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, "actions.duplicate_kind");
  EXPECT_EQ(registry.register_kind("", decoder).error().code, "actions.invalid_kind");
  EXPECT_EQ(registry.register_kind("test.none", nullptr).error().code, "actions.invalid_kind");

  const auto record = registry.decode("test.put", "v");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)->debug_description(), "Put v");
  // The decoder's own message travels inside "actions.decode_failed".
  EXPECT_EQ(registry.decode("test.put", "bad").error(), (ActionError{"actions.decode_failed", "not a record"}));
  EXPECT_EQ(registry.decode("test.other", "v").error().code, "actions.unknown_kind");
}

TEST(ActionContext, EnrichmentFillsOnlyWhatIsMissing) {
  // Each empty field of the invoking context is taken from the record's context, and fields
  // already set are kept. An empty context therefore ends up equal to the record's context.
  const ActionContext invoking{"org.example.Assistant", "", "Use 4K resolution", ""};
  const ActionContext record{"org.zuvo.Camera", "Camera", "Set resolution", R"({"SetResolution":{}})"};
  EXPECT_EQ(invoking.enriched_by(record),
            (ActionContext{"org.example.Assistant", "Camera", "Use 4K resolution", R"({"SetResolution":{}})"}));
  EXPECT_EQ(ActionContext{}.enriched_by(record), record);
}

TEST(ActionError, DisplaysTheMessageOrElseTheCode) {
  EXPECT_EQ((ActionError{"camera.x", "Something failed"}).display(), "Something failed");
  EXPECT_EQ((ActionError{"camera.x", ""}).display(), "camera.x");
}

TEST(LocalTransport, CommitsOnSuccessAndRollsBackOnFailure) {
  auto document = persist::new_memory_document();
  LocalTransport transport(*document);
  const persist::ActorId actor = document->actor();

  ASSERT_TRUE(executor::dispatch_by("test.put", std::make_unique<PutRecord>("first", false), transport, actor));
  EXPECT_EQ(root_text(*document), "first");
  const auto heads = document->heads();
  // One commit on a fresh document leaves a single head.
  EXPECT_EQ(heads.size(), 1u);

  const ActionContext context{"", "", "Put", ""};
  const auto refused = executor::dispatch_by_with_context("test.put", std::make_unique<PutRecord>("second", true),
                                                          transport, actor, context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ActionError{"actions.apply_failed", "the record refused"}));
  // After the refusal the value is still "first" and the heads are unchanged, so the write inside
  // apply was rolled back.
  EXPECT_EQ(root_text(*document), "first");
  EXPECT_EQ(document->heads(), heads);

  // The transport is free again after a refusal.
  ASSERT_TRUE(executor::dispatch_by("test.put", std::make_unique<PutRecord>("third", false), transport, actor));
  EXPECT_EQ(root_text(*document), "third");
}

TEST(LocalTransport, RefusesDispatchesItCannotApply) {
  auto document = persist::new_memory_document();
  LocalTransport transport(*document);
  persist::ActorId stranger = document->actor();
  // Flipping all bits of the first byte gives an actor id that differs from the document's own.
  stranger[0] ^= 0xff;

  struct Case {
    const char* name;
    std::string_view kind;
    bool with_record;
    std::span<const std::uint8_t> actor;
    const char* code;
  };
  const persist::ActorId own = document->actor();
  // Each row gives the error code it expects; an empty actor span is reported as an actor
  // mismatch, not as an invalid dispatch.
  const Case cases[] = {
      {"no kind", "", true, own, "actions.invalid_dispatch"},
      {"no record", "test.put", false, own, "actions.invalid_dispatch"},
      {"other actor", "test.put", true, stranger, "actions.actor_mismatch"},
      {"no actor", "test.put", true, {}, "actions.actor_mismatch"},
  };
  for (const auto& c : cases) {
    auto record = c.with_record ? std::make_unique<PutRecord>("x", false) : nullptr;
    const auto result = executor::dispatch_by(c.kind, std::move(record), transport, c.actor);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
  }
  // None of the refused dispatches wrote anything.
  EXPECT_EQ(root_text(*document), std::nullopt);

  // A transaction left open by someone else is reported, not waited for.
  auto open = document->begin();
  ASSERT_TRUE(open);
  const auto busy = executor::dispatch_by("test.put", std::make_unique<PutRecord>("x", false), transport, own);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "actions.document_busy");
}

TEST(BoundDispatch, ReportsTypedActionsToTheHistory) {
  // This toolkit never tracks routed heads, so even an empty context gives nothing.
  EXPECT_EQ(bound_dispatch::typed_action_before(ActionContext{}), std::nullopt);

  MemoryRecordHistory history;
  // Distinct hashes before and after mean that swapped fields would fail the comparison below.
  const persist::ChangeHash before{1}, after{2};
  const std::uint8_t actor[] = {7, 8};
  // The spans are copied into the entry's vectors, so the actor bytes {7, 8} come back as a
  // vector.
  bound_dispatch::report_typed_action(history, "test.put", R"({"Put":{}})", std::span(&before, 1), std::span(&after, 1),
                                      actor);
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries()[0], (TypedActionEntry{"test.put", R"({"Put":{}})", {before}, {after}, {7, 8}}));
}

}  // namespace
}  // namespace actions
