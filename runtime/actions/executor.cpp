/*
 * Carries typed action records to a document. The executor functions check a dispatch and hand it
 * to a Transport, and LocalTransport applies it inside one document transaction. TypedDispatch
 * only borrows the kind, record and context for the duration of deliver.
 */
#include "runtime/actions/executor.hpp"

#include <algorithm>

#include "runtime/persist/document.hpp"

namespace actions {

std::expected<void, ActionError> LocalTransport::deliver(const TypedDispatch& dispatch) {
  const persist::ActorId own = document_.actor();
  // The actors are compared byte by byte. A mismatch is refused before any transaction opens, so
  // nothing is written.
  if (!std::ranges::equal(dispatch.actor, own)) {
    return std::unexpected(
        ActionError{"actions.actor_mismatch", "the change was made for another copy of the document"});
  }
  // When begin fails, its error text becomes the message of "actions.document_busy".
  auto transaction = document_.begin();
  if (!transaction) return std::unexpected(ActionError{"actions.document_busy", std::move(transaction.error())});
  if (auto applied = dispatch.record.apply(**transaction, document_); !applied) {
    // Dropping the transaction unwinds any writes apply made before it failed.
    return std::unexpected(ActionError{"actions.apply_failed", std::move(applied.error())});
  }
  // Commit is attempted only after apply succeeds. A failed commit is reported separately as
  // "actions.commit_failed".
  if (auto committed = (*transaction)->commit(); !committed) {
    return std::unexpected(ActionError{"actions.commit_failed", std::move(committed.error())});
  }
  return {};
}

namespace executor {

namespace {
// Both public entry points share this path; context stays null when none is given. The record is
// owned here and destroyed when this returns, so a transport must not keep the reference past
// deliver.
std::expected<void, ActionError> dispatch(std::string_view kind, std::unique_ptr<ActionRecord> record,
                                          Transport& transport, std::span<const std::uint8_t> actor,
                                          const ActionContext* context) {
  // Checked before any transport is touched, so a bad dispatch never reaches the document.
  if (kind.empty() || !record) {
    return std::unexpected(ActionError{"actions.invalid_dispatch", "an action needs a kind and a record"});
  }
  return transport.deliver(TypedDispatch{kind, *record, actor, context});
}
}  // namespace

std::expected<void, ActionError> dispatch_by(std::string_view kind, std::unique_ptr<ActionRecord> record,
                                             Transport& transport, std::span<const std::uint8_t> actor) {
  return dispatch(kind, std::move(record), transport, actor, nullptr);
}

std::expected<void, ActionError> dispatch_by_with_context(std::string_view kind, std::unique_ptr<ActionRecord> record,
                                                          Transport& transport, std::span<const std::uint8_t> actor,
                                                          const ActionContext& context) {
  return dispatch(kind, std::move(record), transport, actor, &context);
}

}  // namespace executor
}  // namespace actions
