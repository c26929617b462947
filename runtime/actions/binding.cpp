/*
 * Checks binding targets and queues invocations for another application, dropping the oldest one
 * when the queue is full. It also sets and reads text values in an ActionArgs JSON object.
 */
#include "runtime/actions/binding.hpp"

#include <algorithm>

#include "runtime/actions/catalog.hpp"

namespace actions {
namespace {

// Only bytes from '!' to '~' pass, whether char is signed or unsigned, so non-ASCII identifiers
// are refused.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdentifierBytes) return false;
  return std::ranges::all_of(id, [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

// Callable only on an rvalue, so it can be chained on temporaries; an existing value under the key
// is replaced.
ActionArgs ActionArgs::with_text(std::string key, std::string value) && {
  object_[std::move(key)] = std::move(value);
  return std::move(*this);
}

std::optional<std::string_view> ActionArgs::text(std::string_view key) const {
  const auto found = object_.find(key);
  // A key holding a number or any other non-string value gives nothing.
  if (found == object_.end() || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

std::expected<ActionBinding, ActionBindingError> ActionBinding::unit_for(std::string resource, std::string action) {
  if (!valid_identifier(resource) || !valid_identifier(action)) {
    return std::unexpected(ActionBindingError{ActionBindingError::Kind::InvalidTarget,
                                              "a binding needs a resource and an action identifier"});
  }
  return ActionBinding(std::move(resource), std::move(action));
}

std::expected<void, ActionError> ActionBinding::invoke(ActionArgs arguments,
                                                       const std::function<void(std::string_view)>& warn) {
  // A disabled binding drops the arguments and still reports success.
  if (!enabled_) return {};
  ControlInvocation invocation{resource_, action_, std::move(arguments)};
  // With a capacity of 64, the 65th queued invoke evicts the first, so the queue never grows past
  // 64.
  if (queue_.size() >= kQueueCapacity) {
    // The newest intent is the one the user is waiting for; the oldest has waited longest
    // and is the one to give up.
    queue_.pop_front();
    if (warn) warn(kBacklogWarning);
  }
  queue_.push_back(std::move(invocation));
  return {};
}

}  // namespace actions
