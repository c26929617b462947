/*
 * Never knows any routed heads. It copies an applied typed action into an owned TypedActionEntry
 * and passes that entry to the history.
 */
#include "runtime/actions/bound_dispatch.hpp"

namespace actions::bound_dispatch {

std::optional<std::vector<persist::ChangeHash>> typed_action_before(const ActionContext&) { return std::nullopt; }

void report_typed_action(RecordHistory& history, std::string_view kind, std::string_view record_json,
                         std::span<const persist::ChangeHash> heads_before,
                         std::span<const persist::ChangeHash> heads_after, std::span<const std::uint8_t> actor) {
  // Copying the spans into vectors lets the entry outlive the caller's buffers.
  history.record_action(TypedActionEntry{
      .kind = std::string(kind),
      .record_json = std::string(record_json),
      .heads_before = {heads_before.begin(), heads_before.end()},
      .heads_after = {heads_after.begin(), heads_after.end()},
      .actor = {actor.begin(), actor.end()},
  });
}

}  // namespace actions::bound_dispatch
