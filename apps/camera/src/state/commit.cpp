/*
 * Connects camera actions to the shared action runtime. A record type wraps a CameraAction, and a
 * decoder is registered for its record kind. commit turns an action into JSON, dispatches it onto
 * the document through a local transport, and reports the change to the record history. The
 * record's apply and its description forward to the camera's own functions.
 */
#include "apps/camera/src/state/commit.hpp"

#include <nlohmann/json.hpp>

#include "runtime/actions/executor.hpp"
#include "runtime/actions/humanize.hpp"

namespace camera {

std::string CameraActionRecord::debug_description() const { return camera::debug_description(action_); }

std::expected<void, std::string> CameraActionRecord::apply(persist::Transaction& transaction,
                                                           const persist::Document& document) const {
  return camera::apply(action_, transaction, document);
}

// The decoder registered under kRecordKind turns stored JSON back into a record. Decode errors are
// passed on as strings.
std::expected<void, actions::ActionError> register_record_kind(actions::ActionRegistry& registry) {
  return registry.register_kind(
      std::string(kRecordKind),
      [](std::string_view json) -> std::expected<std::unique_ptr<actions::ActionRecord>, std::string> {
        auto action = decode_action(json);
        if (!action) return std::unexpected(std::move(action.error()));
        return std::make_unique<CameraActionRecord>(std::move(*action));
      });
}

// The JSON is parsed with exceptions off, so bad JSON becomes a discarded value, which is not an
// object. An object with exactly one key takes its title from that key through
// humanize_identifier. Anything else is titled "Update".
actions::ActionContext commit_context(std::string_view record_json) {
  const auto json = nlohmann::json::parse(record_json.begin(), record_json.end(), nullptr, false);
  const bool single = json.is_object() && json.size() == 1;
  return actions::ActionContext{
      .application_id = std::string(kApplicationId),
      .application_name = std::string(kApplicationName),
      .title = single ? actions::humanize_identifier(json.begin().key()) : std::string("Update"),
      .payload_json = std::string(record_json),
  };
}

std::expected<void, std::string> commit(persist::Document& document, actions::RecordHistory& history,
                                        const CameraAction& action, const actions::ActionContext* invoking) {
  const std::string json = to_json(action);
  const actions::ActionContext context = commit_context(json);

  // The starting heads come from typed_action_before when it has a value for this context, and
  // otherwise from the document's current heads. Together with the heads after dispatch, they
  // bound the change reported to history.
  const std::vector<persist::ChangeHash> before =
      actions::bound_dispatch::typed_action_before(context).value_or(document.heads());
  const persist::ActorId actor = document.actor();

  actions::LocalTransport transport(document);
  auto record = std::make_unique<CameraActionRecord>(action);
  // When another action invoked this one, its context is enriched with this one's before dispatch.
  // In both branches the record's ownership moves into the dispatch.
  const auto dispatched = invoking
                              ? actions::executor::dispatch_by_with_context(kRecordKind, std::move(record), transport,
                                                                            actor, invoking->enriched_by(context))
                              : actions::executor::dispatch_by(kRecordKind, std::move(record), transport, actor);
  // On failure the error is returned as text and nothing is reported to history.
  if (!dispatched) return std::unexpected(dispatched.error().display());

  const std::vector<persist::ChangeHash> after = document.heads();
  actions::bound_dispatch::report_typed_action(history, kRecordKind, json, before, after, actor);
  return {};
}

}  // namespace camera
