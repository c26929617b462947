#include "runtime/persist/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <system_error>

#include "runtime/dirs/dirs.hpp"
#include "runtime/persist/change.hpp"
#include "runtime/persist/replica.hpp"

namespace persist {
namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 1;
// "ZCAM" in the database header: this file is a document store, whoever else reads SQLite.
constexpr std::int64_t kApplicationId = 0x5A43414D;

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
PRAGMA application_id = 1514357069;
PRAGMA user_version = 1;
)sql";
static_assert(kApplicationId == 1514357069);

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
  // The folder or file refused a write: saying "couldn't read" would send the user looking for
  // damage that is not there.
  std::string message(primary == SQLITE_READONLY ? std::string_view("couldn't write the database") : what);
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

// Which of our stores a database is, as far as its header and schema tell.
enum class Kind {
  Empty,     // no tables and no mark: new, or being created by another process right now
  Marked,    // carries our mark and our schema
  Unmarked,  // our exact schema without the mark (written before stores were marked)
};

struct Opened {
  Db db;
  Kind kind = Kind::Empty;
  std::vector<Change> changes;
  std::vector<std::string> warnings;
};

std::expected<std::int64_t, DbError> query_int(sqlite3* db, const char* sql) {
  auto text = query_text(db, sql);
  if (!text) return std::unexpected(text.error());
  return std::strtoll(text->c_str(), nullptr, 10);
}

struct Column {
  std::string_view name;
  std::string_view type;
  bool not_null;
  int primary_key;  // position in the primary key, 0 when not part of it
  friend bool operator==(const Column&, const Column&) = default;
};

// The columns kSchema creates, in order.
bool schema_matches(sqlite3* db, const std::vector<std::string>& tables, std::expected<void, DbError>& error) {
  static const std::pair<std::string_view, std::vector<Column>> kTables[] = {
      {"actions",
       {{"id", "INTEGER", false, 1},
        {"kind", "TEXT", true, 0},
        {"record", "TEXT", true, 0},
        {"heads_before", "BLOB", true, 0},
        {"heads_after", "BLOB", true, 0},
        {"actor", "BLOB", true, 0},
        {"time_ms", "INTEGER", true, 0}}},
      {"changes", {{"id", "INTEGER", false, 1}, {"hash", "BLOB", true, 0}, {"data", "BLOB", true, 0}}},
  };
  if (tables.size() != std::size(kTables)) return false;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    if (tables[t] != kTables[t].first) return false;
    auto stmt = prepare(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid");
    if (!stmt) {
      error = std::unexpected(stmt.error());
      return false;
    }
    if (!bind_text(stmt->get(), 1, tables[t])) return false;
    std::vector<std::string> names, types;
    std::vector<Column> columns;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt->get())) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 1));
      names.emplace_back(name != nullptr ? name : "");
      types.emplace_back(type != nullptr ? type : "");
      columns.push_back({{}, {}, sqlite3_column_int(stmt->get(), 2) != 0, sqlite3_column_int(stmt->get(), 3)});
    }
    if (step != SQLITE_DONE) {
      error = std::unexpected(db_error(db, step, "couldn't read the database"));
      return false;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      columns[c].name = names[c];
      columns[c].type = types[c];
    }
    if (columns != kTables[t].second) return false;
  }
  return true;
}

// Decides from the header marks and the schema whether the database is ours, before anything
// is written to it. A reason that is not ours is reported as damage, so the file is moved aside.
std::expected<Kind, DbError> classify(sqlite3* db, const fs::path& path) {
  auto application = query_int(db, "PRAGMA application_id");
  if (!application) return std::unexpected(application.error());
  auto version = query_int(db, "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());

  auto list = prepare(db,
                      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                      " ORDER BY name");
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> tables;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(list->get())) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list->get(), 0));
    tables.emplace_back(name != nullptr ? name : "");
  }
  if (step != SQLITE_DONE) return std::unexpected(db_error(db, step, "couldn't read the database"));

  const bool marked = *application == kApplicationId;
  if (!marked && *application != 0) return std::unexpected(DbError{"it is another application's database", true});
  if (!marked && tables.empty() && *version == 0) return Kind::Empty;
  // A newer version may have changed the tables: what it wrote is left for it to read.
  if (*version > kSchemaVersion && (marked || !tables.empty())) {
    std::expected<void, DbError> error;
    if (marked || schema_matches(db, tables, error)) {
      return std::unexpected(DbError{path.string() + " was written by a newer version", false});
    }
    if (!error) return std::unexpected(error.error());
  }
  std::expected<void, DbError> error;
  const bool ours = schema_matches(db, tables, error);
  if (!error) return std::unexpected(error.error());
  if (!ours) return std::unexpected(DbError{"its tables are not the document's", true});
  return marked ? Kind::Marked : Kind::Unmarked;
}

// The stored changes as rows; a row whose hash cannot even be a hash is damage.
std::expected<std::vector<Change>, DbError> read_changes(sqlite3* db, std::vector<std::string>* skipped) {
  std::vector<Change> out;
  auto rows = prepare(db, "SELECT id, hash, data FROM changes ORDER BY id");
  if (!rows) return std::unexpected(rows.error());
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(rows->get())) == SQLITE_ROW) {
    auto hash = column_blob(rows->get(), 1);
    auto data = column_blob(rows->get(), 2);
    if (hash.size() != 32) {
      std::string problem =
          "stored change " + std::to_string(sqlite3_column_int64(rows->get(), 0)) + " has a damaged hash";
      if (skipped == nullptr) return std::unexpected(DbError{std::move(problem), true});
      skipped->push_back(std::move(problem));
      continue;
    }
    Change change;
    std::copy(hash.begin(), hash.end(), change.hash.begin());
    change.bytes.assign(data.begin(), data.end());
    out.push_back(std::move(change));
  }
  if (step != SQLITE_DONE) return std::unexpected(db_error(db, step, "couldn't read the database"));
  return out;
}

// Why the store cannot write at path, checked before SQLite runs: SQLite would open the file
// read-only without a word, create -wal and -shm files with the file's read-only mode, and
// report the folder's refusal as a failure to read.
std::optional<std::string> unwritable(const fs::path& path) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) {
    return "couldn't write " + path.string() + ": the folder " + dir.string() + " is not writable (" +
           std::strerror(errno) + ")";
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + suffix;
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
      return "couldn't write " + file + ": " + std::strerror(errno);
    }
  }
  return std::nullopt;
}

// An SQLite URI for the path: %, ? and # would otherwise end the file name.
std::string file_uri(const fs::path& path, std::string_view query) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  std::string out = "file:";
  for (const unsigned char c : (ec ? path : absolute).string()) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '?';
  out += query;
  return out;
}

std::expected<Db, DbError> open_connection(const fs::path& path, bool read_only) {
  sqlite3* raw = nullptr;
  int rc;
  if (read_only) {
    // Without a -wal file everything is in the database file, and immutable=1 reads it without
    // creating, locking or writing anything, even in a read-only folder. A -wal file must be
    // read through its -shm, which mode=ro uses as it finds it.
    std::error_code ec;
    const auto wal_size = fs::file_size(path.string() + "-wal", ec);
    const bool wal = !ec && wal_size > 0;
    rc = sqlite3_open_v2(file_uri(path, wal ? "mode=ro" : "immutable=1").c_str(), &raw,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  } else {
    rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db.get(), rc, "couldn't open " + path.string()));
  sqlite3_extended_result_codes(db.get(), 1);
  // Another process may be writing; wait for it rather than fail.
  sqlite3_busy_timeout(db.get(), 5000);
  // Closing the last connection folds the -wal into the file and deletes it. Until the file
  // has proved to be ours, that would write a stale log from another database into it, and a
  // file that is moved aside must keep its log beside it.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return db;
}

std::expected<Opened, DbError> open_db(const fs::path& path, bool read_only) {
  if (foreign_file(path)) return std::unexpected(DbError{"file is not a database", true});
  if (!read_only) {
    if (auto why = unwritable(path)) return std::unexpected(DbError{std::move(*why), false});
  }
  auto db = open_connection(path, read_only);
  if (!db) return std::unexpected(db.error());
  if (!read_only && sqlite3_db_readonly(db->get(), "main") == 1) {
    return std::unexpected(DbError{"couldn't write " + path.string() + ": the file is read-only", false});
  }

  Opened out{std::move(*db), Kind::Empty, {}, {}};
  auto kind = classify(out.db.get(), path);
  if (!kind) return std::unexpected(kind.error());
  out.kind = *kind;
  // Reading the rows below only visits the table's pages; this also finds damage in the rest of
  // the file before a later write trips over it.
  auto check = query_text(out.db.get(), "PRAGMA quick_check");
  if (!check) return std::unexpected(check.error());
  if (*check != "ok") return std::unexpected(DbError{"the database is damaged: " + *check, true});
  if (out.kind == Kind::Empty) return out;

  // A read-only look shows what it can; the writer treats any unusable change as damage.
  auto changes = read_changes(out.db.get(), read_only ? &out.warnings : nullptr);
  if (!changes) return std::unexpected(changes.error());
  out.changes = std::move(*changes);
  return out;
}

// Makes the opened database a store that commits durably: WAL, a sync at every commit, the
// tables and the marks.
std::expected<void, DbError> prepare_for_writing(sqlite3* db, Kind kind) {
  auto mode = query_text(db, "PRAGMA journal_mode=WAL");
  if (!mode) return std::unexpected(mode.error());
  if (*mode != "wal") return std::unexpected(DbError{"couldn't switch the database to WAL mode", false});
  // NORMAL would skip the sync at each commit and can lose the last commits on power loss.
  if (auto ok = exec(db, "PRAGMA synchronous=FULL"); !ok) return std::unexpected(ok.error());
  if (kind != Kind::Marked) {
    // A new database (or one that another process is creating right now: the statements are
    // idempotent), or one written before stores were marked. Skipped otherwise, as every write
    // transaction costs a sync.
    if (auto ok = exec(db, "BEGIN IMMEDIATE"); !ok) return std::unexpected(ok.error());
    if (auto ok = exec(db, kSchema); !ok) {
      exec(db, "ROLLBACK");
      return std::unexpected(ok.error());
    }
    if (auto ok = exec(db, "COMMIT"); !ok) return std::unexpected(ok.error());
  }
  // Proved ours: closing may fold the log into the file again.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return {};
}

}  // namespace

struct Store::Impl {
  fs::path path;
  bool read_only = false;
  Db db;
  Stmt insert_change;
  Stmt insert_action;
  std::vector<std::string> warnings;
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

// One attempt at opening: the database, its replayed document and its statements.
std::expected<std::unique_ptr<Store::Impl>, DbError> open_once(const fs::path& path, bool read_only) {
  auto opened = open_db(path, read_only);
  if (!opened) return std::unexpected(opened.error());

  auto impl = std::make_unique<Store::Impl>();
  impl->path = path;
  impl->read_only = read_only;
  impl->warnings = std::move(opened->warnings);
  impl->doc = new_replica(random_actor());
  auto problems = impl->doc->load(opened->changes);
  if (!problems.empty() && !read_only) {
    // Replaying past a bad change would lose every later one and then overwrite the settings
    // with defaults inside the same file.
    std::string message = problems.front();
    if (problems.size() > 1) message += " (and " + std::to_string(problems.size() - 1) + " more)";
    return std::unexpected(DbError{std::move(message), true});
  }
  for (std::string& problem : problems) impl->warnings.push_back(std::move(problem));

  impl->db = std::move(opened->db);
  if (!read_only) {
    if (auto ready = prepare_for_writing(impl->db.get(), opened->kind); !ready) return std::unexpected(ready.error());
    auto change = prepare(impl->db.get(), "INSERT OR IGNORE INTO changes (hash, data) VALUES (?, ?)");
    auto action = prepare(impl->db.get(),
                          "INSERT INTO actions (kind, record, heads_before, heads_after, actor, time_ms)"
                          " VALUES (?, ?, ?, ?, ?, ?)");
    if (!change) return std::unexpected(change.error());
    if (!action) return std::unexpected(action.error());
    impl->insert_change = std::move(*change);
    impl->insert_action = std::move(*action);
  }
  impl->doc->set_sink([impl = impl.get()](std::span<const Change> changes) { return impl->store(changes); });
  return impl;
}

std::expected<std::unique_ptr<Store>, std::string> open_store(const fs::path& path, bool read_only) {
  if (!read_only && path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("couldn't create " + path.parent_path().string() + ": " + ec.message());
  }
  auto impl = open_once(path, read_only);
  std::string moved_warning;
  if (!impl && impl.error().damaged) {
    if (read_only) return std::unexpected(path.string() + " could not be read: " + impl.error().message);
    // The failed attempt's connection is closed by now, without folding the log into the file.
    auto moved = move_aside(path);
    if (!moved) return std::unexpected(impl.error().message + "; " + moved.error());
    moved_warning = path.string() + " could not be read (" + impl.error().message + "); moved it to " +
                    moved->string() + " and started a fresh document";
    impl = open_once(path, read_only);
  }
  if (!impl) return std::unexpected(impl.error().message);
  if (!moved_warning.empty()) (*impl)->warnings.insert((*impl)->warnings.begin(), std::move(moved_warning));
  return std::make_unique<Store>(std::move(*impl));
}

}  // namespace

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

Document& Store::document() { return *impl_->doc; }
const fs::path& Store::path() const { return impl_->path; }
const std::vector<std::string>& Store::warnings() const { return impl_->warnings; }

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

std::expected<fs::path, std::string> default_path(std::string_view data_folder) {
  const auto folder = dirs::app_data_dir(data_folder);
  if (!folder) return std::unexpected("no folder for the document: " + folder.error());
  return *folder / "camera.sqlite3";
}

std::expected<std::unique_ptr<Store>, std::string> open_default(std::string_view data_folder) {
  auto path = default_path(data_folder);
  if (!path) return std::unexpected(path.error());
  return open(*path);
}

std::expected<std::unique_ptr<Store>, std::string> open(const fs::path& path) { return open_store(path, false); }

std::expected<std::unique_ptr<Store>, std::string> open_read_only(const fs::path& path) {
  return open_store(path, true);
}

}  // namespace persist
