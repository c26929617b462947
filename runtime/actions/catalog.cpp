/*
 * Builds, checks and serialises the action catalog. derive_input takes a payload shape from an
 * action's own payload, and enforce_at checks an invoker's payload against it, recursing through
 * object members with a dotted path for messages. ActionSpec::make validates every field before
 * building a spec. Resource trees are searched depth first and written as JSON. ActionAddress
 * percent-escapes its two parts around '#', and OutcomeReports keeps one final outcome per
 * invocation until it is taken.
 */
#include "runtime/actions/catalog.hpp"

#include <algorithm>

namespace actions {
namespace {

using Type = InputDescription::Type;

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Null: return "null";
    case Type::Boolean: return "boolean";
    case Type::Integer: return "integer";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  // Reached only for a value outside the enumerators.
  return "null";
}

// Signed and unsigned JSON integers both map to Integer; null and every remaining JSON type map to
// Null.
Type type_of(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return Type::Boolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return Type::Integer;
    case nlohmann::json::value_t::number_float: return Type::Number;
    case nlohmann::json::value_t::string: return Type::String;
    case nlohmann::json::value_t::array: return Type::Array;
    case nlohmann::json::value_t::object: return Type::Object;
    default: return Type::Null;
  }
}

bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdentifierBytes) return false;
  return std::ranges::all_of(id, [](char c) { return c > ' ' && c < 0x7f; });
}

// An empty path names the payload itself: where "" with "is missing" gives "payload is missing",
// and where "a.b" gives "a.b is missing".
ActionError invalid_input(std::string_view where, std::string what) {
  return ActionError{"actions.invalid_input", (where.empty() ? std::string("payload") : std::string(where)) + " " +
                                                  std::move(what)};
}

// Checks the type first, then the byte length of a string, then for an object each described
// member recursively followed by any unknown keys. The first error found is returned.
std::expected<void, ActionError> enforce_at(const InputDescription& input, const nlohmann::json& payload,
                                            const std::string& where) {
  const Type got = type_of(payload);
  // An integer is a number too; nothing else converts.
  const bool fits = got == input.type || (input.type == Type::Number && got == Type::Integer);
  if (!fits) {
    return std::unexpected(
        invalid_input(where, "must be " + std::string(type_name(input.type)) + ", not " + std::string(type_name(got))));
  }
  // The limit counts bytes, not code points.
  if (got == Type::String && payload.get_ref<const std::string&>().size() > kMaxTextBytes) {
    return std::unexpected(invalid_input(where, "is longer than " + std::to_string(kMaxTextBytes) + " bytes"));
  }
  // Arrays and scalars are checked only for their type; array elements are not inspected.
  if (got != Type::Object) return {};
  for (const auto& [key, member] : input.members) {
    const auto found = payload.find(key);
    // For example, where "size" and key "width" give "size.width".
    const std::string path = where.empty() ? key : where + "." + key;
    if (found == payload.end()) return std::unexpected(invalid_input(path, "is missing"));
    if (auto checked = enforce_at(member, *found, path); !checked) return checked;
  }
  // Every described member was already found, so the scan for an unknown key runs only when the
  // member counts differ.
  if (payload.size() != input.members.size()) {
    for (const auto& [key, value] : payload.items()) {
      const bool known = std::ranges::any_of(input.members, [&](const auto& member) { return member.first == key; });
      if (!known) {
        // Long keys are cut to 64 bytes plus an ellipsis, so the message stays bounded.
        const std::string shown = key.size() > 64 ? key.substr(0, 64) + "…" : key;
        return std::unexpected(invalid_input(where.empty() ? shown : where + "." + shown, "is not expected"));
      }
    }
  }
  return {};
}

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '~' || c == '-';
}

// Writes uppercase hex, for example '/' (0x2F) as "%2F" and '#' as "%23".
void escape_into(std::string& out, std::string_view part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : part) {
    if (unreserved(c)) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
}

// Both hex cases are accepted, so decode also reads lowercase escapes.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Refuses any raw character outside the unreserved set, and any '%' that is not followed by two
// hex digits.
std::optional<std::string> unescape(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c != '%') {
      if (!unreserved(c)) return std::nullopt;
      out.push_back(c);
      continue;
    }
    // Two more characters are needed: at i = 0 in "%2F" (size 3), 2 < 3 passes, while "%2" fails.
    if (i + 2 >= part.size()) return std::nullopt;
    const int high = hex_value(part[i + 1]);
    const int low = hex_value(part[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace

// Every described member is listed as required and extra properties are forbidden, matching
// enforce_at refusing missing and unknown keys. Strings carry maxLength kMaxTextBytes.
nlohmann::json InputDescription::to_json() const {
  nlohmann::json out{{"type", std::string(type_name(type))}};
  if (type == Type::String) out["maxLength"] = kMaxTextBytes;
  if (type == Type::Object) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const auto& [key, member] : members) {
      properties[key] = member.to_json();
      required.push_back(key);
    }
    out["properties"] = std::move(properties);
    out["required"] = std::move(required);
    out["additionalProperties"] = false;
  }
  return out;
}

// Objects recurse member by member in the JSON's own item order; arrays record only their type, so
// their elements go undescribed.
InputDescription derive_input(const nlohmann::json& payload) {
  InputDescription input{.type = type_of(payload)};
  if (input.type == Type::Object) {
    for (const auto& [key, value] : payload.items()) input.members.emplace_back(key, derive_input(value));
  }
  return input;
}

std::expected<void, ActionError> enforce_operation_type(const InputDescription& input, const nlohmann::json& payload) {
  return enforce_at(input, payload, "");
}

std::expected<ActionSpec, ActionError> ActionSpec::make(std::string id, std::string title,
                                                        std::optional<std::string> description,
                                                        std::string payload_kind, nlohmann::json payload,
                                                        std::uint8_t level) {
  const auto refuse = [](std::string message) {
    return std::unexpected(ActionError{"actions.invalid_spec", std::move(message)});
  };
  if (!valid_identifier(id)) return refuse("an action needs a printable identifier without spaces");
  if (title.empty() || title.size() > kMaxTextBytes) return refuse("an action needs a title");
  if (description && description->size() > kMaxTextBytes) return refuse("the description is too long");
  if (!valid_identifier(payload_kind)) return refuse("an action needs a payload kind");
  // The size is measured on a compact dump in which invalid UTF-8 is replaced rather than thrown
  // on, so an unserialisable string cannot escape as an exception.
  if (payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kMaxPayloadBytes) return refuse("the payload is too large");
  ActionSpec spec;
  spec.id_ = std::move(id);
  spec.title_ = std::move(title);
  spec.description_ = std::move(description);
  spec.payload_kind_ = std::move(payload_kind);
  spec.payload_ = std::move(payload);
  // `level` is stored as given; make does no range check on it.
  spec.level_ = level;
  return spec;
}

ActionSpec ActionSpec::unavailable(std::string code, std::string message) && {
  // Replaces any earlier unavailability.
  unavailable_ = Unavailable{std::move(code), std::move(message)};
  return std::move(*this);
}

nlohmann::json ActionSpec::build_json() const {
  nlohmann::json out{{"id", id_},       {"title", title_}, {"kind", payload_kind_},
                     {"payload", payload_}, {"level", level_}, {"available", available()}};
  if (description_) out["description"] = *description_;
  if (unavailable_) out["unavailable"] = {{"code", unavailable_->code}, {"message", unavailable_->message}};
  // The input description is derived anew from the payload on each call.
  out["input"] = derive_input(payload_).to_json();
  return out;
}

Resource Resource::with_action(ActionSpec action) && {
  actions_.push_back(std::move(action));
  return std::move(*this);
}

Resource Resource::with_child(Resource child) && {
  children_.push_back(std::move(child));
  return std::move(*this);
}

// Searches depth first, checking a resource's own actions before its children, so the first match
// in that order wins. A resource whose id matches but lacks the action still has its children
// searched.
const ActionSpec* Resource::find(std::string_view resource_id, std::string_view action_id) const {
  if (id_ == resource_id) {
    for (const ActionSpec& action : actions_) {
      if (action.id() == action_id) return &action;
    }
  }
  for (const Resource& child : children_) {
    if (const ActionSpec* found = child.find(resource_id, action_id)) return found;
  }
  return nullptr;
}

nlohmann::json Resource::build_json() const {
  nlohmann::json actions = nlohmann::json::array();
  for (const ActionSpec& action : actions_) actions.push_back(action.build_json());
  nlohmann::json children = nlohmann::json::array();
  for (const Resource& child : children_) children.push_back(child.build_json());
  return {{"id", id_}, {"title", title_}, {"actions", std::move(actions)}, {"children", std::move(children)}};
}

// For example, resource "cam/1" with action "go" encodes as "cam%2F1#go". The reserve is only a
// lower bound, since escapes grow the text.
std::string ActionAddress::encode() const {
  std::string out;
  out.reserve(resource.size() + action.size() + 1);
  escape_into(out, resource);
  out.push_back('#');
  escape_into(out, action);
  return out;
}

std::optional<ActionAddress> ActionAddress::decode(std::string_view text) {
  // The text is split at the first '#'; a later raw '#' falls in the action part and is refused by
  // unescape.
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  auto resource = unescape(text.substr(0, hash));
  auto action = unescape(text.substr(hash + 1));
  // Empty parts are refused, though escape-free parts otherwise decode unchanged.
  if (!resource || !action || resource->empty() || action->empty()) return std::nullopt;
  return ActionAddress{std::move(*resource), std::move(*action)};
}

// A Pending outcome's job number is not written out.
nlohmann::json outcome_json(const ActionOutcome& outcome) {
  struct Visitor {
    nlohmann::json operator()(const outcome::Completed& c) const {
      return {{"outcome", "completed"}, {"value", c.value}};
    }
    nlohmann::json operator()(const outcome::Failed& f) const {
      return {{"outcome", "failed"}, {"code", f.error.code}, {"message", f.error.message}};
    }
    nlohmann::json operator()(const outcome::Pending&) const { return {{"outcome", "pending"}}; }
    nlohmann::json operator()(const outcome::Cancelled& c) const {
      return {{"outcome", "cancelled"}, {"message", c.message}};
    }
  };
  return std::visit(Visitor{}, outcome);
}

void OutcomeReports::report(const InvocationId& id, ActionOutcome outcome) {
  // Pending outcomes are not kept, and a repeated report for an id already held is dropped, so the
  // first final outcome stays.
  if (std::holds_alternative<outcome::Pending>(outcome)) return;
  if (std::ranges::any_of(reports_, [&](const auto& entry) { return entry.first == id; })) return;
  reports_.emplace_back(id, std::move(outcome));
}

std::vector<std::pair<InvocationId, ActionOutcome>> OutcomeReports::take_all() { return std::exchange(reports_, {}); }

// Removes only the matching entry; the others keep their order.
std::optional<ActionOutcome> OutcomeReports::take(const InvocationId& id) {
  const auto found = std::ranges::find_if(reports_, [&](const auto& entry) { return entry.first == id; });
  if (found == reports_.end()) return std::nullopt;
  ActionOutcome outcome = std::move(found->second);
  reports_.erase(found);
  return outcome;
}

}  // namespace actions
