#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/actions/bound_dispatch.hpp"
#include "runtime/persist/document.hpp"
#include "runtime/persist/store.hpp"

namespace camera {

// The application id; also the folder under the XDG data home where the document and the
// blob store live.
inline constexpr std::string_view kAppId = "so.zuvo.camera";

// The camera document and the history its records go to: on disk for a normal run, in
// memory for headless shots so that they stay reproducible.
class DocumentSession {
 public:
  static std::unique_ptr<DocumentSession> in_memory();
  // Opens the stored document; what opening had to do (a file moved aside) goes to stderr. A
  // store that exists but cannot be written (a read-only data folder, say) is opened
  // read-only: what it holds is shown, nothing is saved, and read_only_reason() says why. A
  // store that cannot be opened at all leaves the run on an in-memory document, with the
  // reason on stderr, once.
  static std::unique_ptr<DocumentSession> on_disk();
  explicit DocumentSession(std::unique_ptr<persist::Store> store);
  explicit DocumentSession(std::unique_ptr<persist::Document> memory);
  ~DocumentSession();

  persist::Document& document() { return *document_; }
  actions::RecordHistory& history() { return *history_; }
  // Why changes cannot be saved, for a stored document opened read-only.
  const std::optional<std::string>& read_only_reason() const { return read_only_reason_; }

 private:
  std::unique_ptr<persist::Store> store_;
  std::unique_ptr<persist::Document> memory_;
  persist::Document* document_;
  std::unique_ptr<actions::RecordHistory> history_;
  std::optional<std::string> read_only_reason_;
};

}  // namespace camera
