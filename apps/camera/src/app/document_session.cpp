#include "apps/camera/src/app/document_session.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace camera {
namespace {

// Keeps the records of a stored document beside its changes. The change is already durable
// when this runs; a history row that cannot be written costs the history, not the change.
class StoreHistory final : public actions::RecordHistory {
 public:
  explicit StoreHistory(persist::Store& store) : store_(store) {}
  void record_action(actions::TypedActionEntry entry) override {
    persist::ActorId actor{};
    std::copy_n(entry.actor.begin(), std::min(entry.actor.size(), actor.size()), actor.begin());
    if (auto kept = store_.record_action(entry.kind, entry.record_json, entry.heads_before, entry.heads_after, actor);
        !kept) {
      std::cerr << "camera: could not keep the action history: " << kept.error() << "\n";
    }
  }

 private:
  persist::Store& store_;
};

}  // namespace

DocumentSession::DocumentSession(std::unique_ptr<persist::Store> store)
    : store_(std::move(store)), document_(&store_->document()), history_(std::make_unique<StoreHistory>(*store_)) {}

DocumentSession::DocumentSession(std::unique_ptr<persist::Document> memory)
    : memory_(std::move(memory)),
      document_(memory_.get()),
      history_(std::make_unique<actions::MemoryRecordHistory>()) {}

DocumentSession::~DocumentSession() = default;

std::unique_ptr<DocumentSession> DocumentSession::in_memory() {
  return std::make_unique<DocumentSession>(persist::new_memory_document());
}

std::unique_ptr<DocumentSession> DocumentSession::on_disk() {
  auto store = persist::open_default(kAppId);
  if (!store) {
    // What cannot be written may still be read: the settings and history are shown as stored.
    std::error_code missing;
    if (const auto path = persist::default_path(kAppId); path && std::filesystem::is_regular_file(*path, missing)) {
      if (auto readable = persist::open_read_only(*path)) {
        for (const std::string& warning : (*readable)->warnings()) std::cerr << "camera: " << warning << "\n";
        auto session = std::make_unique<DocumentSession>(std::move(*readable));
        session->read_only_reason_ = std::move(store.error());
        std::cerr << "camera: settings and history will not be saved this session: " << *session->read_only_reason_
                  << "\n";
        return session;
      }
    }
    std::cerr << "camera: settings will not be kept this session: " << store.error() << "\n";
    return in_memory();
  }
  for (const std::string& warning : (*store)->warnings()) std::cerr << "camera: " << warning << "\n";
  return std::make_unique<DocumentSession>(std::move(*store));
}

}  // namespace camera
