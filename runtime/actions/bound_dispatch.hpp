#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/actions/context.hpp"
#include "runtime/persist/document.hpp"

namespace actions {

// One typed action as it is kept in the history: the record's JSON with the document heads
// before and after its change and the actor that made it.
struct TypedActionEntry {
  std::string kind;
  std::string record_json;
  std::vector<persist::ChangeHash> heads_before;
  std::vector<persist::ChangeHash> heads_after;
  std::vector<std::uint8_t> actor;

  friend bool operator==(const TypedActionEntry&, const TypedActionEntry&) = default;
};

// Keeps applied typed actions (the document store does this for a stored document). A sink
// that cannot keep an entry deals with that itself: the change is already in the document.
class RecordHistory {
 public:
  virtual ~RecordHistory() = default;
  virtual void record_action(TypedActionEntry entry) = 0;
};

// For in-memory documents and tests.
class MemoryRecordHistory final : public RecordHistory {
 public:
  void record_action(TypedActionEntry entry) override { entries_.push_back(std::move(entry)); }
  const std::vector<TypedActionEntry>& entries() const { return entries_; }

 private:
  std::vector<TypedActionEntry> entries_;
};

namespace bound_dispatch {

// The heads the toolkit saw when it routed this action to the application, if it tracks
// them; otherwise the caller reads the document's own heads. This toolkit routes typed
// actions straight to the application and so never has any.
std::optional<std::vector<persist::ChangeHash>> typed_action_before(const ActionContext& context);

// Hands an applied typed action to the history.
void report_typed_action(RecordHistory& history, std::string_view kind, std::string_view record_json,
                         std::span<const persist::ChangeHash> heads_before,
                         std::span<const persist::ChangeHash> heads_after, std::span<const std::uint8_t> actor);

}  // namespace bound_dispatch
}  // namespace actions
