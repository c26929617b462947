#pragma once

// The application's document kept in an SQLite database, together with the record history of
// the action framework.
//
// Every commit (and every merge of changes from other replicas) is written in its own SQLite
// transaction, in WAL mode with synchronous=FULL, before it returns: a change that was reported
// committed survives the process being killed and the machine losing power. Opening replays the
// stored changes.
//
// Each opened store writes as a new actor. Two processes that open the same database therefore
// never produce clashing changes; what each of them committed merges when the database is opened
// again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/persist/document.hpp"

namespace persist {

// One entry of the record history: a record applied to the document, with the document's heads
// around it.
struct RecordedAction {
  std::int64_t id = 0;  // increases with every entry
  std::string kind;     // e.g. "camera.action"
  std::string record;   // the record's JSON text
  std::vector<ChangeHash> heads_before;
  std::vector<ChangeHash> heads_after;
  ActorId actor{};
  std::int64_t time_ms = 0;  // when it was recorded, milliseconds since the Unix epoch
  friend bool operator==(const RecordedAction&, const RecordedAction&) = default;
};

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Lives as long as the store; its commits are durable when they return.
  Document& document();
  const std::filesystem::path& path() const;

  std::expected<void, std::string> record_action(std::string_view kind, std::string_view record,
                                                 std::span<const ChangeHash> heads_before,
                                                 std::span<const ChangeHash> heads_after, const ActorId& actor);
  std::expected<std::vector<RecordedAction>, std::string> recorded_actions() const;

  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);  // made by open()

 private:
  std::unique_ptr<Impl> impl_;
};

// $XDG_DATA_HOME/so.zuvo.camera/camera.sqlite3, or ~/.local/share/so.zuvo.camera/camera.sqlite3.
std::expected<std::filesystem::path, std::string> default_path();

// Opens the application's document, creating the database and its folder when missing. A file
// that is not a readable database is moved aside as "<name>.corrupt-<UTC time>" (with its -wal
// and -shm files), a warning goes to standard error and a fresh document starts; nothing is
// ever deleted. A database that is only busy, unreadable for lack of permission or made by a
// newer version is an error and is left alone.
std::expected<std::unique_ptr<Store>, std::string> open();
std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& path);

// For inspection tools: never creates, changes or moves anything; commits and records fail.
std::expected<std::unique_ptr<Store>, std::string> open_read_only(const std::filesystem::path& path);

}  // namespace persist
