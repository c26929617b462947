#pragma once

// Actions of other applications that this one invokes: a binding names the target's resource
// and action and keeps the invocations made through it until the toolkit delivers them.

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/actions/context.hpp"

namespace actions {

// The arguments of an invocation: a JSON object, read leniently.
class ActionArgs {
 public:
  ActionArgs() = default;
  // Anything but an object counts as no arguments.
  explicit ActionArgs(nlohmann::json object) : object_(object.is_object() ? std::move(object) : nlohmann::json::object()) {}

  ActionArgs with_text(std::string key, std::string value) &&;
  // The text under the key; nothing when it is missing or not a text.
  std::optional<std::string_view> text(std::string_view key) const;
  const nlohmann::json& json() const { return object_; }

  friend bool operator==(const ActionArgs&, const ActionArgs&) = default;

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

// One request queued for another application.
struct ControlInvocation {
  std::string resource;
  std::string action;
  ActionArgs arguments;
  friend bool operator==(const ControlInvocation&, const ControlInvocation&) = default;
};

struct ActionBindingError {
  enum class Kind : std::uint8_t { InvalidTarget };
  Kind kind = Kind::InvalidTarget;
  std::string message;
};

class ActionBinding {
 public:
  // Queued invocations beyond this evict the oldest.
  static constexpr std::size_t kQueueCapacity = 64;
  static constexpr std::string_view kBacklogWarning = "control invocation backlog full; evicting oldest intent";

  // A binding to `action` on the resource `resource` of another application. Refused for
  // identifiers that are empty, overlong or hold spaces or control characters.
  static std::expected<ActionBinding, ActionBindingError> unit_for(std::string resource, std::string action);

  const std::string& resource() const { return resource_; }
  const std::string& action() const { return action_; }
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }

  // Queues an invocation with these arguments; a disabled binding queues nothing and is not
  // an error. A full queue loses its oldest invocation and says so through `warn`.
  std::expected<void, ActionError> invoke(ActionArgs arguments,
                                          const std::function<void(std::string_view)>& warn = {});

  const std::deque<ControlInvocation>& queued() const { return queue_; }
  // Everything queued, oldest first, for the toolkit to deliver.
  std::deque<ControlInvocation> take_queued() { return std::exchange(queue_, {}); }

 private:
  ActionBinding(std::string resource, std::string action) : resource_(std::move(resource)), action_(std::move(action)) {}

  std::string resource_;
  std::string action_;
  bool enabled_ = true;
  std::deque<ControlInvocation> queue_;
};

}  // namespace actions
