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
  // What opening had to do or skip that the user should hear about (a file moved aside,
  // stored changes a read-only look could not use), one sentence each, for the caller to show.
  const std::vector<std::string>& warnings() const;

  std::expected<void, std::string> record_action(std::string_view kind, std::string_view record,
                                                 std::span<const ChangeHash> heads_before,
                                                 std::span<const ChangeHash> heads_after, const ActorId& actor);
  std::expected<std::vector<RecordedAction>, std::string> recorded_actions() const;

  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);  // made by open()

 private:
  std::unique_ptr<Impl> impl_;
};

// $XDG_DATA_HOME/<data_folder>/camera.sqlite3, or ~/.local/share/<data_folder>/camera.sqlite3;
// data_folder is the application's own folder name.
std::expected<std::filesystem::path, std::string> default_path(std::string_view data_folder);

// Opens the document, creating the database and its folder when missing; a new database is
// marked as a store (application_id and user_version). A database is ours when it carries that
// mark, or carries none but has exactly our tables and columns (it is then marked). Anything
// else is unreadable: another program's database, a table with other columns, a stored change
// that fails its hash, damaged pages, a stale -wal that turns the file into something else.
// Such a file is moved aside as "<name>.corrupt-<UTC time>" with its -wal and -shm files, a
// warning says so and a fresh document starts; nothing is ever deleted. A database that is
// only busy, that cannot be written (read-only file or folder: nothing is created beside it),
// or that a newer version made is an error and is left alone.
std::expected<std::unique_ptr<Store>, std::string> open_default(std::string_view data_folder);
std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& path);

// For inspection tools: never creates, changes or moves anything, so it also reads a store in
// a read-only folder or one that belongs to another user; commits and records fail. A
// database that is not a store is an error.
std::expected<std::unique_ptr<Store>, std::string> open_read_only(const std::filesystem::path& path);

}  // namespace persist
