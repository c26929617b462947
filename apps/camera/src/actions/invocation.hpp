#pragma once

// An invocation from another program, read and checked against the catalogue before
// anything runs: the address, the action it names, its availability and the payload's shape.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "runtime/actions/catalog.hpp"

namespace camera {

// An encoded action address, with or without the search entries' prefix.
// Fails with "actions.invalid_address".
std::expected<actions::ActionAddress, actions::ActionError> read_action_address(std::string_view address);

struct CheckedInvocation {
  const actions::ActionSpec* spec = nullptr;  // points into the resource it was checked against
  nlohmann::json payload;                     // the catalogue's own, or the sender's of the same shape
};

// Finds the action and checks the payload sent with it, if any. Fails with
// "actions.unknown_action", the action's unavailability, or "camera.invalid_payload" (too
// long, not JSON) and the framework's type errors for a payload of another shape.
std::expected<CheckedInvocation, actions::ActionError> check_invocation(const actions::Resource& root,
                                                                        const actions::ActionAddress& target,
                                                                        std::optional<std::string_view> payload_json);

}  // namespace camera
