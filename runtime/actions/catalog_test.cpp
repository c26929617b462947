/*
 * Tests for the action catalog and binding types: spec validation and its JSON form, payload
 * checks against an input shape derived from a sample payload, reversible address encoding, the
 * bounded invocation queue, and keeping one final outcome per invocation. Each table-driven test
 * runs every row and tags a failure with a short prefix of its input, so a long generated string
 * does not flood the log.
 */
#include <gtest/gtest.h>

#include "runtime/actions/binding.hpp"
#include "runtime/actions/catalog.hpp"

namespace actions {
namespace {

// Each row is one spec that must be accepted or refused. Every refusal must carry the same code,
// "actions.invalid_spec", whichever field was at fault. The rows cover empty, space- or
// tab-containing and over-long identifiers, an empty title or kind, and a payload string exactly
// kMaxPayloadBytes long.
TEST(ActionSpec, RefusesWhatCannotBePublished) {
  struct Case {
    std::string id;
    std::string title;
    std::string kind;
    nlohmann::json payload;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"capture", "Capture photo", "camera.operation", "Capture", true},
      {"", "Capture photo", "camera.operation", "Capture", false},
      {"two words", "Capture photo", "camera.operation", "Capture", false},
      {"tab\tid", "Capture photo", "camera.operation", "Capture", false},
      {std::string(kMaxIdentifierBytes + 1, 'a'), "T", "k", nullptr, false},
      {"capture", "", "camera.operation", "Capture", false},
      {"capture", "Capture photo", "", "Capture", false},
      {"capture", "T", "k", std::string(kMaxPayloadBytes, 'x'), false},
  };
  for (const Case& c : cases) {
    // The description is std::nullopt so that only id, title, kind and payload vary; the trailing
    // 1 is the same in every row.
    const auto spec = ActionSpec::make(c.id, c.title, std::nullopt, c.kind, c.payload, 1);
    // The substr(0, 20) keeps the message short for the generated identifier of
    // kMaxIdentifierBytes + 1 characters.
    EXPECT_EQ(spec.has_value(), c.ok) << c.id.substr(0, 20) << " / " << c.title;
    if (!spec) {
      EXPECT_EQ(spec.error().code, "actions.invalid_spec");
    }
  }
}

// A new spec is available: its JSON has "available": true and no "unavailable" key. Its input
// schema is derived from the sample payload, so the nested string "Front" becomes a property of
// type "string".
TEST(ActionSpec, JsonFormShowsAvailabilityAndInput) {
  auto spec = ActionSpec::make("lens-front", "Use Front lens", "Switch lenses", "camera.action",
                               nlohmann::json::parse(R"({"SetFacing":{"facing":"Front"}})"), 1);
  ASSERT_TRUE(spec);
  const nlohmann::json available = spec->build_json();
  EXPECT_EQ(available["available"], true);
  EXPECT_FALSE(available.contains("unavailable"));
  EXPECT_EQ(available["description"], "Switch lenses");
  EXPECT_EQ(available["input"]["properties"]["SetFacing"]["properties"]["facing"]["type"], "string");

  // unavailable consumes the spec as an rvalue; the resulting JSON turns "available" to false and
  // adds the code and message as one object.
  const ActionSpec marked = std::move(*spec).unavailable("already_selected", "This lens is already selected");
  const nlohmann::json json = marked.build_json();
  EXPECT_EQ(json["available"], false);
  EXPECT_EQ(json["unavailable"], nlohmann::json::parse(R"({"code":"already_selected",
      "message":"This lens is already selected"})"));
}

// derive_input builds a shape from a sample payload: an object with fixed keys, a bare string or a
// number. enforce_operation_type must refuse each of these with "actions.invalid_input": a wrong
// value type, a missing or extra key, a different top-level key, a string over kMaxTextBytes, or
// null.
TEST(OperationInput, PayloadsAreCheckedAgainstTheDerivedShape) {
  const InputDescription object_input = derive_input(nlohmann::json::parse(R"({"Reveal":{"screen":"Camera"}})"));
  const InputDescription name_input = derive_input("Capture");
  const InputDescription number_input = derive_input(1.5);
  struct Case {
    const InputDescription* input;
    std::string payload;
    bool ok;
  };
  // The added quotes make this a JSON string exactly one byte over kMaxTextBytes.
  const std::string long_text = "\"" + std::string(kMaxTextBytes + 1, 'x') + "\"";
  const std::vector<Case> cases = {
      {&object_input, R"({"Reveal":{"screen":"Documents"}})", true},
      {&object_input, R"({"Reveal":{"screen":3}})", false},
      {&object_input, R"({"Reveal":{}})", false},
      {&object_input, R"({"Reveal":{"screen":"Camera","extra":1}})", false},
      {&object_input, R"({"Other":{"screen":"Camera"}})", false},
      {&object_input, R"("Reveal")", false},
      {&name_input, R"("RetryCamera")", true},
      {&name_input, long_text, false},
      {&name_input, "null", false},
      {&number_input, "3", true},  // an integer is a number
      {&number_input, "\"3\"", false},
  };
  for (const Case& c : cases) {
    const auto checked = enforce_operation_type(*c.input, nlohmann::json::parse(c.payload));
    EXPECT_EQ(checked.has_value(), c.ok) << c.payload.substr(0, 60);
    if (!checked) {
      EXPECT_EQ(checked.error().code, "actions.invalid_input");
    }
  }
}

// Each address must encode to text with exactly one '#' and decode back to an equal address. The
// parts contain '#', '%', ':', '/' and spaces, so a '#' inside a part must come out escaped.
TEST(ActionAddress, EncodesAnyIdentifierReversibly) {
  const std::vector<ActionAddress> addresses = {
      {"camera.document-scanner", "capture-page"},
      {"camera.photo:IMG_1.jpg", "open"},
      {"camera.capture", "camera-device-/dev/video0"},
      {"a#b", "c%d e"},
  };
  for (const ActionAddress& address : addresses) {
    const std::string text = address.encode();
    EXPECT_EQ(std::ranges::count(text, '#'), 1) << text;
    EXPECT_EQ(ActionAddress::decode(text), address) << text;
  }
  // The extra parentheses keep the braced initializer's comma from splitting the macro arguments;
  // plain parts encode as "first#second" with no escaping.
  EXPECT_EQ((ActionAddress{"camera.capture", "capture"}.encode()), "camera.capture#capture");
  // Each must fail to decode: no separator, an empty side, a truncated or non-hex '%' escape, or a
  // raw space.
  for (const std::string bad : {"", "nohash", "#a", "a#", "a#b%", "a#b%4", "a#b%zz", "a b#c"}) {
    EXPECT_FALSE(ActionAddress::decode(bad)) << bad;
  }
}

// unit_for refuses an empty unit and an action name that contains a space.
TEST(ActionBinding, QueueKeepsTheNewestSixtyFourAndWarnsOnEviction) {
  EXPECT_FALSE(ActionBinding::unit_for("", "open"));
  EXPECT_FALSE(ActionBinding::unit_for("so.zuvo.photos", "open photos"));
  auto binding = ActionBinding::unit_for("so.zuvo.photos", "open-photos");
  ASSERT_TRUE(binding);
  std::vector<std::string> warnings;
  const auto warn = [&](std::string_view text) { warnings.emplace_back(text); };
  // Sixty-five invocations into a queue of kQueueCapacity evict only the oldest entry, "0". That
  // leaves "1" through "64" and exactly one warning.
  for (int i = 0; i < 65; ++i) {
    ASSERT_TRUE(binding->invoke(ActionArgs().with_text("n", std::to_string(i)), warn));
  }
  ASSERT_EQ(binding->queued().size(), ActionBinding::kQueueCapacity);
  EXPECT_EQ(binding->queued().front().arguments.text("n"), "1");
  EXPECT_EQ(binding->queued().back().arguments.text("n"), "64");
  EXPECT_EQ(warnings, std::vector<std::string>{"control invocation backlog full; evicting oldest intent"});

  EXPECT_EQ(binding->take_queued().size(), 64u);
  // A disabled binding still reports success from invoke, but it queues nothing.
  binding->set_enabled(false);
  EXPECT_TRUE(binding->invoke(ActionArgs(), warn));
  EXPECT_TRUE(binding->queued().empty());
}

// Pending is not final and stores nothing. The first final outcome wins, so the later Completed
// for a is dropped. take removes the entry, so a second take finds nothing, and take_all returns
// only b.
TEST(OutcomeReports, KeepsOneFinalOutcomePerInvocation) {
  OutcomeReports reports;
  const InvocationId a{1};
  const InvocationId b{2};
  reports.report(a, outcome::Pending{});
  EXPECT_TRUE(reports.empty());
  reports.report(a, failed("camera.save_failed", "Save failed: disk full"));
  reports.report(a, outcome::Completed{});
  reports.report(b, outcome::Cancelled{"photo save cancelled"});
  EXPECT_EQ(reports.take(a), ActionOutcome(failed("camera.save_failed", "Save failed: disk full")));
  EXPECT_FALSE(reports.take(a));
  const auto rest = reports.take_all();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(outcome_json(rest[0].second), nlohmann::json::parse(R"({"outcome":"cancelled",
      "message":"photo save cancelled"})"));
}

}  // namespace
}  // namespace actions
