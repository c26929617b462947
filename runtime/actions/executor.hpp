#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "runtime/actions/context.hpp"
#include "runtime/actions/record.hpp"

namespace persist {
class Document;
}

namespace actions {

// One typed action on its way to being applied.
struct TypedDispatch {
  std::string_view kind;
  const ActionRecord& record;
  std::span<const std::uint8_t> actor;  // the actor the change is made as
  const ActionContext* context = nullptr;
};

// Where a dispatch is carried out.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<void, ActionError> deliver(const TypedDispatch& dispatch) = 0;
};

// Applies records to a document in this process, synchronously: one transaction per record,
// committed when apply succeeds and rolled back when it fails, so a refused record leaves
// nothing behind. Changes can only be made as the document's own actor.
class LocalTransport final : public Transport {
 public:
  explicit LocalTransport(persist::Document& document) : document_(document) {}
  std::expected<void, ActionError> deliver(const TypedDispatch& dispatch) override;

 private:
  persist::Document& document_;
};

namespace executor {

// Error codes: "actions.invalid_dispatch" (no kind or no record), "actions.actor_mismatch",
// "actions.document_busy" (a transaction is already open), "actions.apply_failed" (the
// record's own text is the message), "actions.commit_failed".
std::expected<void, ActionError> dispatch_by(std::string_view kind, std::unique_ptr<ActionRecord> record,
                                             Transport& transport, std::span<const std::uint8_t> actor);

std::expected<void, ActionError> dispatch_by_with_context(std::string_view kind, std::unique_ptr<ActionRecord> record,
                                                          Transport& transport, std::span<const std::uint8_t> actor,
                                                          const ActionContext& context);

}  // namespace executor
}  // namespace actions
