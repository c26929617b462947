#pragma once

#include <expected>
#include <string>

namespace persist {
class Document;
class Transaction;
}  // namespace persist

namespace actions {

// A typed record: one serialisable change that the executor applies to a document.
class ActionRecord {
 public:
  ActionRecord() = default;
  ActionRecord(const ActionRecord&) = delete;
  ActionRecord& operator=(const ActionRecord&) = delete;
  virtual ~ActionRecord() = default;

  // For logs and test failures only; never shown to users.
  virtual std::string debug_description() const = 0;

  // Called inside an open transaction; `document` reads see the transaction's own writes.
  // The error is the user-facing sentence. The transport rolls back whatever was written
  // when this fails.
  virtual std::expected<void, std::string> apply(persist::Transaction& transaction,
                                                 const persist::Document& document) const = 0;

  // Whether the record could be reverted by an inverse record of its own. Records that
  // answer false are only ever superseded by later records, never undone.
  virtual bool is_undoable() const = 0;

  // Whether the change belongs to the document's history: a persistent record is kept,
  // as JSON with the heads before and after it, by the record history.
  virtual bool is_persistent() const = 0;
};

}  // namespace actions
