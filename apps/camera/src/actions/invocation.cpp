/*
 * Turns an address and an optional payload from another program into an invocation checked against
 * a given action tree. read_action_address strips the search prefix when present and decodes the
 * rest. check_invocation finds the action, refuses it with its own unavailability, then checks any
 * payload sent.
 */
#include "apps/camera/src/actions/invocation.hpp"

#include "runtime/ui/desktop/search.hpp"

namespace camera {

std::expected<actions::ActionAddress, actions::ActionError> read_action_address(std::string_view address) {
  if (address.starts_with(ui::kActionAddressPrefix)) address.remove_prefix(ui::kActionAddressPrefix.size());
  auto target = actions::ActionAddress::decode(address);
  if (!target)
    return std::unexpected(actions::ActionError{"actions.invalid_address", "The action address is not valid"});
  return std::move(*target);
}

std::expected<CheckedInvocation, actions::ActionError> check_invocation(const actions::Resource& root,
                                                                        const actions::ActionAddress& target,
                                                                        std::optional<std::string_view> payload_json) {
  const actions::ActionSpec* spec = root.find(target.resource, target.action);
  if (!spec) return std::unexpected(actions::ActionError{"actions.unknown_action", "Camera has no such action"});
  // Availability is checked before the payload, so an unavailable action reports its own reason
  // even when the payload is also bad.
  if (const auto& unavailable = spec->unavailability()) {
    return std::unexpected(actions::ActionError{unavailable->code, unavailable->message});
  }
  // With no payload sent, the catalogue's own payload is used.
  if (!payload_json) return CheckedInvocation{spec, spec->payload()};

  // The length is checked before parsing, so an oversized text is never parsed.
  if (payload_json->size() > actions::kMaxPayloadBytes) {
    return std::unexpected(actions::ActionError{"camera.invalid_payload", "The payload is too long"});
  }
  nlohmann::json payload = nlohmann::json::parse(*payload_json, nullptr, false);
  if (payload.is_discarded()) {
    return std::unexpected(actions::ActionError{"camera.invalid_payload", "The payload is not valid JSON"});
  }
  // The sent payload must have the input shape derived from the catalogue's own payload.
  if (auto checked = actions::enforce_operation_type(actions::derive_input(spec->payload()), payload); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return CheckedInvocation{spec, std::move(payload)};
}

}  // namespace camera
