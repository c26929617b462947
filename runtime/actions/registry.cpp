/*
 * Maps action kind names to their decoders, refusing empty or repeated registrations and wrapping
 * decoder failures in ActionError.
 */
#include "runtime/actions/registry.hpp"

namespace actions {

std::expected<void, ActionError> ActionRegistry::register_kind(std::string kind, RecordDecoder decoder) {
  if (kind.empty() || !decoder) {
    return std::unexpected(ActionError{"actions.invalid_kind", "an action kind needs a name and a decoder"});
  }
  // The first registration of a kind stays; a later one with the same name is refused rather than
  // replacing it.
  if (decoders_.contains(kind)) {
    return std::unexpected(ActionError{"actions.duplicate_kind", "action kind \"" + kind + "\" is already registered"});
  }
  decoders_.emplace(std::move(kind), std::move(decoder));
  return {};
}

// The std::less<> comparator lets a string_view be looked up without building a std::string.
bool ActionRegistry::has_kind(std::string_view kind) const { return decoders_.find(kind) != decoders_.end(); }

std::expected<std::unique_ptr<ActionRecord>, ActionError> ActionRegistry::decode(std::string_view kind,
                                                                                 std::string_view json) const {
  const auto found = decoders_.find(kind);
  if (found == decoders_.end()) {
    return std::unexpected(
        ActionError{"actions.unknown_kind", "action kind \"" + std::string(kind) + "\" is not registered"});
  }
  auto record = found->second(json);
  if (!record) return std::unexpected(ActionError{"actions.decode_failed", std::move(record.error())});
  // A decoder that succeeds but returns a null pointer still counts as a failure, so a successful
  // decode never yields a null record.
  if (!*record) return std::unexpected(ActionError{"actions.decode_failed", "the decoder returned no record"});
  return std::move(*record);
}

}  // namespace actions
