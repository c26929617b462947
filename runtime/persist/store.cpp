#include "runtime/persist/store.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <system_error>

#include "runtime/dirs/dirs.hpp"
#include "runtime/persist/change.hpp"
#include "runtime/persist/replica.hpp"

namespace persist {
namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS changes (
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL UNIQUE,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS actions (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  record TEXT NOT NULL,
  heads_before BLOB NOT NULL,
  heads_after BLOB NOT NULL,
  actor BLOB NOT NULL,
  time_ms INTEGER NOT NULL
);
PRAGMA user_version = 1;
)sql";

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// An SQLite failure, and whether it says that the file itself is damaged (the only case in which
// the file is moved aside; busy, locked, permission and I/O errors are not the file's fault).
struct DbError {
  std::string message;
  bool damaged = false;
};

DbError db_error(sqlite3* db, int rc, std::string_view what) {
  const int primary = rc & 0xff;
  std::string message(what);
  message += ": ";
  message += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return {std::move(message), primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB};
}

std::expected<void, DbError> exec(sqlite3* db, const char* sql) {
  if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return std::unexpected(db_error(db, rc, "couldn't read the database"));
  }
  return {};
}

std::expected<Stmt, DbError> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr); rc != SQLITE_OK) {
    return std::unexpected(db_error(db, rc, "couldn't read the database"));
  }
  return Stmt(stmt);
}

// The first column of the first row as text ("" when there is none).
std::expected<std::string, DbError> query_text(sqlite3* db, const char* sql) {
  auto stmt = prepare(db, sql);
  if (!stmt) return std::unexpected(stmt.error());
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) return std::unexpected(db_error(db, rc, "couldn't read the database"));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
  return std::string(text != nullptr ? text : "");
}

std::span<const std::uint8_t> column_blob(sqlite3_stmt* stmt, int column) {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  if (data == nullptr || size <= 0) return {};
  return {data, static_cast<std::size_t>(size)};
}

std::vector<std::uint8_t> heads_blob(std::span<const ChangeHash> heads) {
  std::vector<std::uint8_t> out;
  out.reserve(heads.size() * 32);
  for (const auto& h : heads) out.insert(out.end(), h.begin(), h.end());
  return out;
}

std::vector<ChangeHash> heads_of(std::span<const std::uint8_t> blob) {
  std::vector<ChangeHash> out(blob.size() / 32);
  for (std::size_t i = 0; i < out.size(); ++i) std::copy_n(blob.begin() + 32 * i, 32, out[i].begin());
  return out;
}

bool bind_blob(sqlite3_stmt* stmt, int column, std::span<const std::uint8_t> bytes) {
  // A zero-length blob still needs a non-null pointer, or SQLite stores NULL.
  static constexpr std::uint8_t kEmpty = 0;
  return sqlite3_bind_blob64(stmt, column, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_STATIC) ==
         SQLITE_OK;
}

bool bind_text(sqlite3_stmt* stmt, int column, std::string_view text) {
  return sqlite3_bind_text64(stmt, column, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) == SQLITE_OK;
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames the database and its side files to "<name>.corrupt-<time>[-n]<suffix>". Nothing is
// deleted; a file that cannot be moved stops the whole operation.
std::expected<fs::path, std::string> move_aside(const fs::path& path) {
  const std::string base = path.string() + ".corrupt-" + utc_stamp();
  std::error_code ec;
  std::string target = base;
  for (int n = 2; fs::exists(target, ec) || fs::exists(target + "-wal", ec); ++n)
    target = base + "-" + std::to_string(n);
  fs::rename(path, target, ec);
  if (ec) return std::unexpected("couldn't move " + path.string() + " aside: " + ec.message());
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path side = path.string() + suffix;
    if (!fs::exists(side, ec)) continue;
    fs::rename(side, target + suffix, ec);
    if (ec) return std::unexpected("couldn't move " + side.string() + " aside: " + ec.message());
  }
  return fs::path(target);
}

// SQLite must not see a file that is not a database at all: closing such a connection deletes
// the -wal file beside it, which may hold the last commits.
bool foreign_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size == 0) return false;                   // missing or new: SQLite starts it
  static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
  char header[sizeof kMagic] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;                             // unreadable: let SQLite say why
  if (!in.read(header, sizeof header)) return true;  // shorter than any database
  return std::memcmp(header, kMagic, sizeof kMagic) != 0;
}

struct Opened {
  Db db;
  std::vector<Change> changes;
  std::vector<std::string> warnings;
};

std::expected<Opened, DbError> open_db(const fs::path& path, bool read_only) {
  if (foreign_file(path)) return std::unexpected(DbError{"file is not a database", true});
  sqlite3* raw = nullptr;
  const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db.get(), rc, "couldn't open " + path.string()));
  sqlite3_extended_result_codes(db.get(), 1);
  // Another process may be writing; wait for it rather than fail.
  sqlite3_busy_timeout(db.get(), 5000);

  if (!read_only) {
    auto mode = query_text(db.get(), "PRAGMA journal_mode=WAL");
    if (!mode) return std::unexpected(mode.error());
    if (*mode != "wal") return std::unexpected(DbError{"couldn't switch the database to WAL mode", false});
    // NORMAL would skip the sync at each commit and can lose the last commits on power loss.
    if (auto ok = exec(db.get(), "PRAGMA synchronous=FULL"); !ok) return std::unexpected(ok.error());
  }
  auto version = query_text(db.get(), "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  if (std::atoi(version->c_str()) > kSchemaVersion) {
    return std::unexpected(DbError{path.string() + " was written by a newer version of Camera", false});
  }
  // Reading the rows below only visits the table's pages; this also finds damage in the rest of
  // the file before a later write trips over it.
  auto check = query_text(db.get(), "PRAGMA quick_check");
  if (!check) return std::unexpected(check.error());
  if (*check != "ok") return std::unexpected(DbError{"the database is damaged: " + *check, true});

  if (!read_only && std::atoi(version->c_str()) < kSchemaVersion) {
    // A new database (or one that another process is creating right now: the statements are
    // idempotent). Skipped otherwise, as every write transaction costs a sync.
    if (auto ok = exec(db.get(), "BEGIN IMMEDIATE"); !ok) return std::unexpected(ok.error());
    if (auto ok = exec(db.get(), kSchema); !ok) {
      exec(db.get(), "ROLLBACK");
      return std::unexpected(ok.error());
    }
    if (auto ok = exec(db.get(), "COMMIT"); !ok) return std::unexpected(ok.error());
  } else if (read_only) {
    auto table = query_text(db.get(), "SELECT name FROM sqlite_master WHERE type='table' AND name='changes'");
    if (!table) return std::unexpected(table.error());
    if (table->empty()) return Opened{std::move(db), {}, {}};
  }

  Opened out{std::move(db), {}, {}};
  auto rows = prepare(out.db.get(), "SELECT id, hash, data FROM changes ORDER BY id");
  if (!rows) return std::unexpected(rows.error());
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(rows->get())) == SQLITE_ROW) {
    auto hash = column_blob(rows->get(), 1);
    auto data = column_blob(rows->get(), 2);
    if (hash.size() != 32) {
      out.warnings.push_back("skipped stored change " + std::to_string(sqlite3_column_int64(rows->get(), 0)) +
                             ": its hash is damaged");
      continue;
    }
    Change change;
    std::copy(hash.begin(), hash.end(), change.hash.begin());
    change.bytes.assign(data.begin(), data.end());
    out.changes.push_back(std::move(change));
  }
  if (step != SQLITE_DONE) return std::unexpected(db_error(out.db.get(), step, "couldn't read the database"));
  return out;
}

}  // namespace

struct Store::Impl {
  fs::path path;
  bool read_only = false;
  Db db;
  Stmt insert_change;
  Stmt insert_action;
  std::unique_ptr<Replica> doc;  // last: its sink writes through the statements above

  std::expected<void, std::string> store(std::span<const Change> changes) {
    if (read_only) return std::unexpected("the document is open read-only");
    const bool batch = changes.size() > 1;
    if (batch && sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(std::string("couldn't save the change: ") + sqlite3_errmsg(db.get()));
    }
    sqlite3_stmt* stmt = insert_change.get();
    for (const Change& change : changes) {
      bool ok = bind_blob(stmt, 1, change.hash) && bind_blob(stmt, 2, change.bytes);
      ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
      std::string error = ok ? "" : sqlite3_errmsg(db.get());
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      if (!ok) {
        if (batch) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected("couldn't save the change: " + error);
      }
    }
    if (batch && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::string error = sqlite3_errmsg(db.get());
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      return std::unexpected("couldn't save the change: " + error);
    }
    return {};
  }
};

namespace {

std::expected<std::unique_ptr<Store>, std::string> open_store(const fs::path& path, bool read_only) {
  if (!read_only && path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("couldn't create " + path.parent_path().string() + ": " + ec.message());
  }
  auto opened = open_db(path, read_only);
  if (!opened && opened.error().damaged && !read_only) {
    auto moved = move_aside(path);
    if (!moved) return std::unexpected(opened.error().message + "; " + moved.error());
    std::cerr << "camera: " << path.string() << " could not be read (" << opened.error().message << "); moved it to "
              << moved->string() << " and started a fresh document\n";
    opened = open_db(path, read_only);
  }
  if (!opened) return std::unexpected(opened.error().message);

  auto impl = std::make_unique<Store::Impl>();
  impl->path = path;
  impl->read_only = read_only;
  impl->db = std::move(opened->db);
  if (!read_only) {
    auto change = prepare(impl->db.get(), "INSERT OR IGNORE INTO changes (hash, data) VALUES (?, ?)");
    auto action = prepare(impl->db.get(),
                          "INSERT INTO actions (kind, record, heads_before, heads_after, actor, time_ms)"
                          " VALUES (?, ?, ?, ?, ?, ?)");
    if (!change) return std::unexpected(change.error().message);
    if (!action) return std::unexpected(action.error().message);
    impl->insert_change = std::move(*change);
    impl->insert_action = std::move(*action);
  }
  impl->doc = new_replica(random_actor());
  std::vector<std::string> warnings = std::move(opened->warnings);
  for (std::string& warning : impl->doc->load(opened->changes)) warnings.push_back(std::move(warning));
  for (const std::string& warning : warnings) std::cerr << "camera: " << path.string() << ": " << warning << '\n';
  impl->doc->set_sink([impl = impl.get()](std::span<const Change> changes) { return impl->store(changes); });
  return std::make_unique<Store>(std::move(impl));
}

}  // namespace

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

Document& Store::document() { return *impl_->doc; }
const fs::path& Store::path() const { return impl_->path; }

std::expected<void, std::string> Store::record_action(std::string_view kind, std::string_view record,
                                                      std::span<const ChangeHash> heads_before,
                                                      std::span<const ChangeHash> heads_after, const ActorId& actor) {
  if (impl_->read_only) return std::unexpected("the document is open read-only");
  const auto time_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto before = heads_blob(heads_before);
  const auto after = heads_blob(heads_after);
  sqlite3_stmt* stmt = impl_->insert_action.get();
  bool ok = bind_text(stmt, 1, kind) && bind_text(stmt, 2, record) && bind_blob(stmt, 3, before) &&
            bind_blob(stmt, 4, after) && bind_blob(stmt, 5, actor) && sqlite3_bind_int64(stmt, 6, time_ms) == SQLITE_OK;
  ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
  std::string error = ok ? "" : sqlite3_errmsg(impl_->db.get());
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (!ok) return std::unexpected("couldn't record the action: " + error);
  return {};
}

std::expected<std::vector<RecordedAction>, std::string> Store::recorded_actions() const {
  std::vector<RecordedAction> out;
  sqlite3* db = impl_->db.get();
  auto table = query_text(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='actions'");
  if (!table) return std::unexpected(table.error().message);
  if (table->empty()) return out;  // a read-only look at a database that never had one
  auto stmt =
      prepare(db, "SELECT id, kind, record, heads_before, heads_after, actor, time_ms FROM actions ORDER BY id");
  if (!stmt) return std::unexpected(stmt.error().message);
  sqlite3_stmt* s = stmt->get();
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    RecordedAction action;
    action.id = sqlite3_column_int64(s, 0);
    const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    const auto* record = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    action.kind = kind != nullptr ? kind : "";
    action.record = record != nullptr ? record : "";
    action.heads_before = heads_of(column_blob(s, 3));
    action.heads_after = heads_of(column_blob(s, 4));
    if (auto actor = column_blob(s, 5); actor.size() == action.actor.size()) {
      std::copy(actor.begin(), actor.end(), action.actor.begin());
    }
    action.time_ms = sqlite3_column_int64(s, 6);
    out.push_back(std::move(action));
  }
  if (step != SQLITE_DONE) return std::unexpected(db_error(db, step, "couldn't read the recorded actions").message);
  return out;
}

std::expected<fs::path, std::string> default_path() {
  const auto data = dirs::data_home();
  if (!data) return std::unexpected("couldn't find the home directory for the camera's data");
  return *data / "so.zuvo.camera" / "camera.sqlite3";
}

std::expected<std::unique_ptr<Store>, std::string> open() {
  auto path = default_path();
  if (!path) return std::unexpected(path.error());
  return open(*path);
}

std::expected<std::unique_ptr<Store>, std::string> open(const fs::path& path) { return open_store(path, false); }

std::expected<std::unique_ptr<Store>, std::string> open_read_only(const fs::path& path) {
  return open_store(path, true);
}

}  // namespace persist
