#pragma once

// What an application offers the desktop: a tree of resources, each with actions that carry
// a typed payload. The tree is a plain value, rebuilt from the application's state whenever it
// is asked for, so it always tells the present.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/actions/context.hpp"

namespace actions {

// Identifiers are at most this long and made of printable ASCII without spaces; titles,
// descriptions and unavailability texts are at most kMaxTextBytes.
inline constexpr std::size_t kMaxIdentifierBytes = 256;
inline constexpr std::size_t kMaxTextBytes = 1024;
// A payload's JSON text is at most this long.
inline constexpr std::size_t kMaxPayloadBytes = 64 * 1024;

// Why an action cannot be invoked just now.
struct Unavailable {
  std::string code;
  std::string message;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

// The shape a payload must have: derived from an action's own payload, checked against the
// payload an invoker sends instead. Objects list their members; strings are bounded.
struct InputDescription {
  enum class Type : std::uint8_t { Null, Boolean, Integer, Number, String, Array, Object };
  Type type = Type::Null;
  std::vector<std::pair<std::string, InputDescription>> members = {};  // for Object

  // A JSON-Schema-like form: {"type":"object","properties":{…},"required":[…]}.
  nlohmann::json to_json() const;
  friend bool operator==(const InputDescription&, const InputDescription&) = default;
};

// The description of what an invoker has to send for an action with this payload.
InputDescription derive_input(const nlohmann::json& payload);

// Checks an invoker's payload against the description: the same JSON types, every described
// member present (others are refused too), strings no longer than kMaxTextBytes.
// "actions.invalid_input" says what differs.
std::expected<void, ActionError> enforce_operation_type(const InputDescription& input, const nlohmann::json& payload);

class ActionSpec {
 public:
  // Refused ("actions.invalid_spec") for an empty or overlong identifier, one with spaces or
  // control characters, an empty or overlong title, an empty payload kind, or a payload whose
  // JSON text is longer than kMaxPayloadBytes. `level` is the risk level the framework shows
  // (1 an ordinary change, higher asks for more care).
  static std::expected<ActionSpec, ActionError> make(std::string id, std::string title,
                                                     std::optional<std::string> description, std::string payload_kind,
                                                     nlohmann::json payload, std::uint8_t level);

  // This spec marked unavailable; the code and message are what an invocation fails with.
  ActionSpec unavailable(std::string code, std::string message) &&;

  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  const std::optional<std::string>& description() const { return description_; }
  const std::string& payload_kind() const { return payload_kind_; }
  const nlohmann::json& payload() const { return payload_; }
  std::uint8_t level() const { return level_; }
  const std::optional<Unavailable>& unavailability() const { return unavailable_; }
  bool available() const { return !unavailable_.has_value(); }

  // {"id","title","description"?,"kind","payload","level","available",
  //  "unavailable":{"code","message"}?,"input":<derive_input(payload)>}
  nlohmann::json build_json() const;

 private:
  ActionSpec() = default;

  std::string id_;
  std::string title_;
  std::optional<std::string> description_;
  std::string payload_kind_;
  nlohmann::json payload_;
  std::uint8_t level_ = 1;
  std::optional<Unavailable> unavailable_;
};

class Resource {
 public:
  Resource(std::string id, std::string title) : id_(std::move(id)), title_(std::move(title)) {}

  Resource with_action(ActionSpec action) &&;
  Resource with_child(Resource child) &&;

  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }
  const std::vector<ActionSpec>& actions() const { return actions_; }
  const std::vector<Resource>& children() const { return children_; }

  // The action with this identifier on the resource with this identifier, anywhere in the
  // tree; nothing when there is none.
  const ActionSpec* find(std::string_view resource_id, std::string_view action_id) const;

  // {"id","title","actions":[…],"children":[…]}
  nlohmann::json build_json() const;

 private:
  std::string id_;
  std::string title_;
  std::vector<ActionSpec> actions_;
  std::vector<Resource> children_;
};

// Where an action lives: its resource and its identifier, as one text. Characters outside
// [A-Za-z0-9._:~-] are written as %XX, so identifiers holding "/" or "#" survive.
struct ActionAddress {
  std::string resource;
  std::string action;

  // "<resource>#<action>", each part escaped.
  std::string encode() const;
  // Nothing for a text that encode() could not have made.
  static std::optional<ActionAddress> decode(std::string_view text);
  friend bool operator==(const ActionAddress&, const ActionAddress&) = default;
};

// Identifies one invocation until its outcome is reported.
using InvocationId = std::array<std::uint8_t, 16>;

// How an invocation ended, or that it has not yet.
namespace outcome {
struct Completed {
  nlohmann::json value = nlohmann::json::object();
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct Failed {
  ActionError error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The work goes on; the outcome is reported later under the invocation's identifier.
struct Pending {
  // The worker job the outcome waits for, when one has been handed the work already.
  std::optional<std::uint64_t> job = std::nullopt;
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Cancelled {
  std::string message;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
}  // namespace outcome

using ActionOutcome = std::variant<outcome::Completed, outcome::Failed, outcome::Pending, outcome::Cancelled>;

inline ActionOutcome failed(std::string code, std::string message) {
  return outcome::Failed{ActionError{std::move(code), std::move(message)}};
}

// {"outcome":"completed","value":…} / {"outcome":"failed","code","message"} /
// {"outcome":"pending"} / {"outcome":"cancelled","message"}
nlohmann::json outcome_json(const ActionOutcome& outcome);

// The outcomes reported after an invocation returned pending, kept until the framework's
// side takes them. Only final outcomes are kept; a second report for the same invocation
// replaces nothing and is dropped.
class OutcomeReports {
 public:
  void report(const InvocationId& id, ActionOutcome outcome);
  // Everything reported so far, oldest first; the table is empty afterwards.
  std::vector<std::pair<InvocationId, ActionOutcome>> take_all();
  // The outcome of one invocation, once.
  std::optional<ActionOutcome> take(const InvocationId& id);
  bool empty() const { return reports_.empty(); }

 private:
  std::vector<std::pair<InvocationId, ActionOutcome>> reports_;
};

}  // namespace actions
