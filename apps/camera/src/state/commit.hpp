#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "apps/camera/src/state/records.hpp"
#include "runtime/actions/bound_dispatch.hpp"
#include "runtime/actions/context.hpp"
#include "runtime/actions/record.hpp"
#include "runtime/actions/registry.hpp"
#include "runtime/persist/document.hpp"

namespace camera {

inline constexpr std::string_view kRecordKind = "camera.action";
inline constexpr std::string_view kApplicationId = "org.zuvo.Camera";
inline constexpr std::string_view kApplicationName = "Camera";

// A CameraAction as the action framework holds it. Camera records are never undone (a later
// record supersedes them) and always belong to the document's history.
class CameraActionRecord final : public actions::ActionRecord {
 public:
  explicit CameraActionRecord(CameraAction action) : action_(std::move(action)) {}

  const CameraAction& action() const { return action_; }

  std::string debug_description() const override;
  std::expected<void, std::string> apply(persist::Transaction& transaction,
                                         const persist::Document& document) const override;
  bool is_undoable() const override { return false; }
  bool is_persistent() const override { return true; }

 private:
  CameraAction action_;
};

// Makes stored "camera.action" JSON decodable back into records. Fails only when the kind
// is already registered.
std::expected<void, actions::ActionError> register_record_kind(actions::ActionRegistry& registry);

// The context a commit dispatches with: the camera as application, the record's variant
// name made readable as title ("Update" for JSON that is not a one-member object), the JSON.
actions::ActionContext commit_context(std::string_view record_json);

// Applies a record this program made to the document through the action framework and, once
// applied, hands it to the history with the heads before and after. With `invoking`, the
// change is made on behalf of that action and dispatched with its context, enriched by the
// record's. The error is the sentence for the user; a refused record changes nothing and is
// not kept in the history.
std::expected<void, std::string> commit(persist::Document& document, actions::RecordHistory& history,
                                        const CameraAction& action, const actions::ActionContext* invoking = nullptr);

}  // namespace camera
