/*
 * Tests for the SQLite-backed document store. Each test opens stores in its own temporary folder,
 * edits their documents through committed transactions, and then reopens the file. The checks
 * cover what a reopen replays, what survives a writer killed mid-commit, which damaged or foreign
 * files are moved aside, and which unwritable or newer files are left untouched with an error.
 * Helpers reach the files through plain SQLite connections and raw byte writes, so the store meets
 * databases it did not make itself.
 */
#include "runtime/persist/store.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "runtime/persist/change.hpp"
#include "runtime/persist/json.hpp"
#include "runtime/test_support/permissions.hpp"

namespace persist {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, made by mkdtemp and removed with everything in it when the object
// goes out of scope; copying is deleted so two owners never remove the same folder.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "persist-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX inside the buffer itself, which is why the pattern is a
    // mutable string whose data() is passed.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Records a test failure carrying the store's message instead of aborting, and returns null in
// that case, so callers that need the store follow it with ASSERT_TRUE.
std::unique_ptr<Store> must_open(const fs::path& path) {
  auto store = open(path);
  EXPECT_TRUE(store) << store.error();
  return store ? std::move(*store) : nullptr;
}

// The ASSERTs here return only from this helper: a failed begin or commit marks the test failed,
// but the caller keeps running.
void edit(Document& doc, const std::function<void(Transaction&)>& f) {
  auto t = doc.begin();
  ASSERT_TRUE(t) << t.error();
  f(**t);
  auto committed = (*t)->commit();
  ASSERT_TRUE(committed) << committed.error();
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The result is sorted, so the front of the list is deterministic when a test looks at the first
// match, for example the first ".corrupt-" file.
std::vector<fs::path> files_named(const fs::path& dir, std::string_view part) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(part) != std::string::npos) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs statements through a separate plain connection, as another program would, without the
// store's checks; the connection is closed before returning, so the next open sees the result.
void sql(const fs::path& db_path, const char* statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Settings, a nested map, a list with deletions: what the application keeps.
void write_sample(Document& doc) {
  // Seven commits in all: this one sets up the root keys, five each insert a scan at the front of
  // the list (the fourth also deletes index 2), and a last one changes mode; the replay test
  // counts on exactly seven.
  edit(doc, [](Transaction& t) {
    (void)t.put(kRoot, "mode", std::string("photo"));
    const ObjId settings = *t.put_object(kRoot, "settings", ObjType::Map);
    (void)t.put(settings, "grid", true);
    (void)t.put(settings, "timer", std::int64_t{3});
    (void)t.put_object(kRoot, "scans", ObjType::List);
  });
  // The list's id is read back from the committed document, because the ObjId made inside the
  // first transaction is not kept outside it.
  const ObjId scans = std::get<ObjectRef>(*doc.get(kRoot, "scans")).id;
  for (int i = 0; i < 5; ++i) {
    edit(doc, [&](Transaction& t) {
      const ObjId scan = *t.insert_object(scans, 0, ObjType::Map);
      (void)t.put(scan, "raw", "code " + std::to_string(i));
      (void)t.put(scan, "ts", std::int64_t{1000 + i});
      if (i == 3) (void)t.delete_at(scans, 2);
    });
  }
  edit(doc, [](Transaction& t) { (void)t.put(kRoot, "mode", std::string("video")); });
}

TEST(Store, ReopeningReplaysTheSameDocument) {
  TempDir dir;
  const fs::path path = dir / "sub" / "camera.sqlite3";
  std::string json;
  std::vector<ChangeHash> heads;
  ActorId first_actor{};
  {
    auto store = must_open(path);
    ASSERT_TRUE(store);
    write_sample(store->document());
    json = to_json(store->document());
    heads = store->document().heads();
    first_actor = store->document().actor();
  }
  // The first store's scope has ended, so its connection is closed before this open replays the
  // file.
  auto store = must_open(path);
  ASSERT_TRUE(store);
  Document& doc = store->document();
  EXPECT_EQ(to_json(doc), json);
  EXPECT_EQ(doc.heads(), heads);
  EXPECT_EQ(doc.changes().size(), 7u);
  EXPECT_NE(doc.actor(), first_actor) << "every opened store writes as its own actor";

  // The new change is the new actor's first, so its seq is 1 and its deps are exactly the heads
  // the replay produced.
  edit(doc, [](Transaction& t) { (void)t.put(kRoot, "facing", std::string("front")); });
  auto last = decode_change(doc.changes().back().bytes);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->deps, heads) << "the new change builds on what was replayed";
  EXPECT_EQ(last->seq, 1u);
  json = to_json(doc);
  heads = doc.heads();
  // Resetting before reopening closes the connection, so the second replay reads everything the
  // new actor committed.
  store.reset();
  store = must_open(path);
  EXPECT_EQ(to_json(store->document()), json);
  EXPECT_EQ(store->document().heads(), heads);
}

// Each store writes as its own actor, so the root gets "who" plus one key per actor. After left
// and right trade changes, the root holds "who" and two actor keys, hence a length of 3.
TEST(Store, ConcurrentStoresMerge) {
  TempDir dir;
  // Two databases that trade changes, and two stores writing the same database file.
  auto left = must_open(dir / "left.sqlite3");
  auto right = must_open(dir / "right.sqlite3");
  auto shared_a = must_open(dir / "shared.sqlite3");
  auto shared_b = must_open(dir / "shared.sqlite3");
  for (Store* s : {left.get(), right.get(), shared_a.get(), shared_b.get()}) {
    edit(s->document(), [s](Transaction& t) {
      (void)t.put(kRoot, "who", to_hex(s->document().actor()));
      (void)t.put(kRoot, to_hex(s->document().actor()), true);
    });
  }
  // The merged changes go through the store as well; the reopened left and right below only match
  // because the merges were stored.
  ASSERT_TRUE(right->document().apply_changes(left->document().changes()));
  ASSERT_TRUE(left->document().apply_changes(right->document().changes()));
  const std::string merged = to_json(left->document());
  EXPECT_EQ(to_json(right->document()), merged);
  EXPECT_EQ(left->document().length(kRoot), 3u);

  left.reset();
  right.reset();
  shared_a.reset();
  shared_b.reset();
  auto left_again = must_open(dir / "left.sqlite3");
  auto right_again = must_open(dir / "right.sqlite3");
  EXPECT_EQ(to_json(left_again->document()), merged);
  EXPECT_EQ(right_again->document().heads(), left_again->document().heads());
  // The shared file holds both writers' changes, and neither builds on the other, so the replay
  // has two heads and the same three root keys.
  auto shared = must_open(dir / "shared.sqlite3");
  EXPECT_EQ(shared->document().length(kRoot), 3u) << to_json(shared->document());
  EXPECT_EQ(shared->document().heads().size(), 2u);
}

// A trigger added from outside aborts every insert into changes, like a failing disk. The commit
// must fail with the trigger's message, and the document must stay at its earlier heads.
TEST(Store, AFailedWriteIsReportedAndUndone) {
  TempDir dir;
  const fs::path path = dir / "camera.sqlite3";
  auto store = must_open(path);
  Document& doc = store->document();
  edit(doc, [](Transaction& t) { (void)t.put(kRoot, "grid", false); });
  const std::string json = to_json(doc);
  const auto heads = doc.heads();

  auto other = new_memory_document();
  edit(*other, [](Transaction& t) { (void)t.put(kRoot, "other", true); });

  sql(path, "CREATE TRIGGER refuse BEFORE INSERT ON changes BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  {
    auto t = std::move(*doc.begin());
    ASSERT_TRUE(t->put(kRoot, "grid", true));
    auto committed = t->commit();
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().find("disk full"), std::string::npos) << committed.error();
  }
  // Storing the merged changes hits the same trigger, so the merge fails and leaves the in-memory
  // document unchanged.
  EXPECT_FALSE(doc.apply_changes(other->changes()));
  EXPECT_EQ(to_json(doc), json);
  EXPECT_EQ(doc.heads(), heads);

  // Once the trigger is dropped, the same edit and the merge succeed and survive a reopen.
  sql(path, "DROP TRIGGER refuse;");
  edit(doc, [](Transaction& t) { (void)t.put(kRoot, "grid", true); });
  ASSERT_TRUE(doc.apply_changes(other->changes()));
  const std::string after = to_json(doc);
  store.reset();
  store = must_open(path);
  EXPECT_EQ(to_json(store->document()), after);
}

// Each round forks a writer that commits increasing numbers and reports each one through a pipe
// only after its commit returns. The writer is killed with SIGKILL at a random moment, and the
// reopened store must hold every reported number.
TEST(Store, CommittedChangesSurviveKill) {
  TempDir dir;
  const fs::path path = dir / "camera.sqlite3";
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 rng(11);
  std::set<std::int64_t> reported;
  for (std::int64_t round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      auto store = open(path);
      if (!store) ::_exit(3);
      Document& doc = (*store)->document();
      // Each round starts its numbers at round times one million, so values from different rounds
      // never collide in the shared log.
      for (std::int64_t i = round * 1'000'000;; ++i) {
        auto t = std::move(*doc.begin());
        auto log = doc.get(kRoot, "log");
        // The first transaction that finds no log creates the list; later ones reuse the list from
        // the replayed document.
        const ObjId list = log ? std::get<ObjectRef>(*log).id : *t->put_object(kRoot, "log", ObjType::List);
        // Distinct exit codes mark where the writer gave up; any normal exit fails the WIFSIGNALED
        // assertion in the parent.
        if (!t->insert(list, doc.length(list), i) || !t->put(kRoot, "last", i) || !t->commit()) ::_exit(4);
        // Written only after commit returned, so every number in the pipe is one the store
        // reported committed.
        if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(5);
      }
    }
    ::close(fds[1]);
    std::int64_t value = 0;
    // Even rounds kill amid the commits, odd ones possibly while the store is still opening.
    if (round % 2 == 0 && ::read(fds[0], &value, sizeof value) == sizeof value) reported.insert(value);
    // Sleeps up to 60 ms, then kills the child and drains the pipe. The parent closed its own
    // write end above, so the read loop ends once the dead child's end is gone.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60'000));
    ::kill(pid, SIGKILL);
    while (::read(fds[0], &value, sizeof value) == sizeof value) reported.insert(value);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);

    // Reopening after a kill must print nothing to stderr; anything the user should hear arrives
    // as warnings, and those must be empty too.
    testing::internal::CaptureStderr();
    auto store = must_open(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the store leaves speaking to its caller";
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->warnings().empty()) << store->warnings().front();
    const Document& doc = store->document();
    // When no number was reported yet, the log list may not exist, so there is nothing to compare.
    if (reported.empty()) continue;
    const ObjId log = std::get<ObjectRef>(*doc.get(kRoot, "log")).id;
    std::set<std::int64_t> stored;
    for (std::size_t i = 0; i < doc.length(log); ++i) {
      stored.insert(std::get<std::int64_t>(std::get<Scalar>(*doc.get_at(log, i))));
    }
    for (std::int64_t r : reported) ASSERT_TRUE(stored.contains(r)) << r << " was reported committed but is lost";
  }
  // More than ten reported numbers across the rounds shows the writers got far enough for the
  // check to mean something.
  EXPECT_GT(reported.size(), 10u);
  // No kill may ever look like damage and send the file aside.
  EXPECT_TRUE(files_named(dir.path(), "corrupt").empty());
}

// A database in WAL mode whose last commits are still only in its -wal, as a crash leaves it.
void write_with_log(const fs::path& path, const char* statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // With the checkpoint on close turned off, the commits stay only in -wal; the assertion at the
  // end confirms the log is not empty.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);
}

std::int64_t pragma_int(const fs::path& path, const char* pragma) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

constexpr std::int64_t kMark = 0x5A43414D;  // "ZCAM"

// Our tables, as a store written before stores were marked had them.
constexpr const char* kOurTables =
    "CREATE TABLE changes (id INTEGER PRIMARY KEY, hash BLOB NOT NULL UNIQUE, data BLOB NOT NULL);"
    "CREATE TABLE actions (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, record TEXT NOT NULL,"
    " heads_before BLOB NOT NULL, heads_after BLOB NOT NULL, actor BLOB NOT NULL, time_ms INTEGER NOT NULL);";

// Creates a marked store holding the seven sample commits and closes it when the store goes out of
// scope.
void write_store_with_settings(const fs::path& path) {
  auto store = must_open(path);
  ASSERT_TRUE(store);
  write_sample(store->document());
}

// Each case damages the file in its own way. Opening must move the file, and its -wal when there
// is one, aside byte for byte, start an empty document and give exactly one warning. A second open
// must then find the fresh store marked, with no warning and no further moved file.
TEST(Store, UnreadableDatabaseIsMovedAsideAndAFreshOneStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path& p) {
         // 8192 random bytes do not start with the SQLite header, so the store rejects them before
         // SQLite opens the file; the stale -wal must travel along unchanged.
         std::string garbage(8192, '\0');
         std::mt19937 rng(3);
         for (char& c : garbage) c = static_cast<char>(rng());
         write_file(p, garbage);
         write_file(p.string() + "-wal", "stale log");
       }},
      {"damaged pages",
       [](const fs::path& p) {
         {
           auto store = must_open(p);
           for (int i = 0; i < 100; ++i) {
             edit(store->document(),
                  [i](Transaction& t) { (void)t.put(kRoot, "k" + std::to_string(i), std::string(200, 'x')); });
           }
         }
         std::string bytes = bytes_of(p);
         ASSERT_GT(bytes.size(), 3 * 4096u);
         // Overwrites every seventh byte from offset 4096 onward and leaves the first 4096 bytes,
         // which hold the header, as they were. The file still looks like a database, and
         // quick_check has to find the damage.
         for (std::size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
         write_file(p, bytes);
       }},
      {"another program's database",
       [](const fs::path& p) { sql(p, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"); }},
      {"another program's database that also has our tables",
       [](const fs::path& p) {
         // Our tables next to a foreign one still fail, because the table list must match exactly.
         sql(p, kOurTables);
         sql(p, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);");
       }},
      {"our tables under another application's mark",
       [](const fs::path& p) {
         sql(p, kOurTables);
         // A non-zero application_id other than our mark is rejected however the tables look.
         sql(p, "PRAGMA application_id = 42;");
       }},
      {"a table with other columns",
       [](const fs::path& p) {
         // changes lacks its data column and time_ms lacks NOT NULL; either one alone fails the
         // column comparison.
         sql(p,
             "CREATE TABLE changes (id INTEGER PRIMARY KEY, hash BLOB NOT NULL UNIQUE);"
             "CREATE TABLE actions (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, record TEXT NOT NULL,"
             " heads_before BLOB NOT NULL, heads_after BLOB NOT NULL, actor BLOB NOT NULL, time_ms INTEGER);");
       }},
      {"our mark on other columns",
       [](const fs::path& p) {
         write_store_with_settings(p);
         // Marked, but with one column too many: the mark alone does not make a file ours.
         sql(p, "ALTER TABLE actions ADD COLUMN extra TEXT;");
       }},
      {"a stored change that fails its hash",
       [](const fs::path& p) {
         write_store_with_settings(p);
         // Change the encoded bytes of one change in the middle of the history.
         sql(p, "UPDATE changes SET data = data || x'00' WHERE id = 3;");
       }},
      {"a stored change with a cut hash",
       [](const fs::path& p) {
         write_store_with_settings(p);
         // A hash cut to 20 bytes fails the 32-byte size check that a writable open treats as
         // damage.
         sql(p, "UPDATE changes SET hash = substr(hash, 1, 20) WHERE id = 2;");
       }},
      {"a stale log from another database",
       [](const fs::path& p) {
         write_store_with_settings(p);
         const fs::path other = p.parent_path() / "other.sqlite3";
         // The other database's -wal and -shm are placed beside ours, so SQLite would read its log
         // as ours. Removing them from the other file leaves only the copies.
         write_with_log(other,
                        "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                        "INSERT INTO notes (text) VALUES ('mine');");
         fs::copy_file(other.string() + "-wal", p.string() + "-wal");
         fs::copy_file(other.string() + "-shm", p.string() + "-shm");
         fs::remove(other.string() + "-wal");
         fs::remove(other.string() + "-shm");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "camera.sqlite3";
    c.damage(path);
    // bytes_of yields an empty string for a missing -wal; had_wal decides whether that comparison
    // is made.
    const std::string original = bytes_of(path);
    const std::string original_wal = bytes_of(path.string() + "-wal");
    const bool had_wal = fs::exists(path.string() + "-wal");

    auto store = must_open(path);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->document().heads().empty());
    ASSERT_EQ(store->warnings().size(), 1u);
    EXPECT_NE(store->warnings()[0].find("moved it to"), std::string::npos) << store->warnings()[0];

    const auto moved = files_named(dir.path(), ".corrupt-");
    ASSERT_FALSE(moved.empty());
    const std::string name = moved.front().filename().string();
    // camera.sqlite3.corrupt-20261212T130501Z
    EXPECT_EQ(name.size(), std::string("camera.sqlite3.corrupt-20261212T130501Z").size()) << name;
    EXPECT_EQ(name.back(), 'Z');
    EXPECT_EQ(bytes_of(moved.front()), original) << "moved aside as it was, with nothing written into it";
    if (had_wal) {
      EXPECT_EQ(bytes_of(moved.front().string() + "-wal"), original_wal);
    }

    edit(store->document(), [](Transaction& t) { (void)t.put(kRoot, "fresh", true); });
    store.reset();
    auto again = must_open(path);
    EXPECT_EQ(to_json(again->document()), R"({"fresh":true})");
    EXPECT_TRUE(again->warnings().empty());
    // The fresh file carries the mark, read back through a separate read-only connection.
    EXPECT_EQ(pragma_int(path, "PRAGMA application_id"), kMark);
    EXPECT_EQ(files_named(dir.path(), ".corrupt-").size(), moved.size());
  }
}

// What today's version wrote before stores were marked is the user's document: kept, marked.
TEST(Store, AnUnmarkedStoreWithOurTablesIsKeptAndMarked) {
  TempDir dir;
  const fs::path path = dir / "camera.sqlite3";
  std::string json;
  {
    auto store = must_open(path);
    write_sample(store->document());
    json = to_json(store->document());
  }
  EXPECT_EQ(pragma_int(path, "PRAGMA application_id"), kMark);
  EXPECT_EQ(pragma_int(path, "PRAGMA user_version"), 1);
  // Clearing the mark through a plain connection makes the file look like one written before
  // marking. Its tables are unchanged, so the open must keep the document and mark it again.
  sql(path, "PRAGMA application_id = 0;");

  auto store = must_open(path);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->warnings().empty());
  EXPECT_EQ(to_json(store->document()), json);
  EXPECT_TRUE(files_named(dir.path(), "corrupt").empty());
  EXPECT_EQ(pragma_int(path, "PRAGMA application_id"), kMark);
}

using test_support::with_permission_checks;

// A store that cannot be written is one clear error saying so, and nothing appears beside it
// (SQLite would leave -wal and -shm files with the read-only mode of the database).
TEST(Store, AStoreThatCannotBeWrittenIsAnErrorThatSaysSo) {
  // The file and folder modes are applied after the store exists; existing false means the folder
  // turns read-only before any store is made.
  struct Case {
    const char* name;
    fs::perms file;
    fs::perms folder;
    bool existing;
  };
  const Case cases[] = {
      {"read-only file", fs::perms(0444), fs::perms(0755), true},
      {"read-only folder", fs::perms(0644), fs::perms(0555), true},
      {"read-only folder, no store yet", fs::perms(0644), fs::perms(0555), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "data";
    const fs::path path = folder / "camera.sqlite3";
    fs::create_directory(folder);
    if (c.existing) {
      auto store = must_open(path);
      edit(store->document(), [](Transaction& t) { (void)t.put(kRoot, "grid", true); });
    }
    const std::string original = c.existing ? bytes_of(path) : "";
    if (c.existing) fs::permissions(path, c.file);
    fs::permissions(folder, c.folder);

    with_permission_checks([&] {
      auto store = open(path);
      ASSERT_FALSE(store);
      EXPECT_TRUE(store.error().starts_with("couldn't write " + path.string())) << store.error();
    });
    // The folder is made writable again so its files can be listed and TempDir can remove it.
    fs::permissions(folder, fs::perms(0755));
    const auto files = files_named(folder, "camera");
    // Only the database itself may remain, with its bytes unchanged: no -wal or -shm file appears
    // beside it.
    EXPECT_EQ(files, c.existing ? std::vector<fs::path>{path} : std::vector<fs::path>{});
    if (c.existing) {
      EXPECT_EQ(bytes_of(path), original);
    }
  }
}

// Both are what makes a reported commit survive a power cut; nothing else would notice them gone.
TEST(Store, TheConnectionSyncsEveryCommitInWalMode) {
  // An auto-extension runs for every connection opened while it is registered, so the callback
  // captures the store's connection handle. It is cancelled right after the open so later
  // connections do not replace it.
  static sqlite3* last = nullptr;
  using Entry = void (*)();
  // The unary plus turns the captureless lambda into a plain function pointer, which the cast to
  // Entry needs.
  const auto remember = +[](sqlite3* db, char**, const sqlite3_api_routines*) {
    last = db;
    return SQLITE_OK;
  };
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<Entry>(remember)), SQLITE_OK);
  TempDir dir;
  auto store = must_open(dir / "camera.sqlite3");
  sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(remember));
  ASSERT_TRUE(store);
  ASSERT_NE(last, nullptr);
  auto value = [](const char* pragma) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(last, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  };
  EXPECT_EQ(value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(value("PRAGMA synchronous"), "2") << "2 is FULL";
}

TEST(Store, LeavesADatabaseOfANewerVersionAlone) {
  TempDir dir;
  const fs::path path = dir / "camera.sqlite3";
  // Creates a marked store and closes it at once.
  must_open(path).reset();
  // On a marked file, a user_version above the schema's version is reported as newer, without the
  // damaged flag, so nothing is moved and the bytes stay as they were.
  sql(path, "PRAGMA user_version = 99;");
  const std::string original = bytes_of(path);
  auto store = open(path);
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("newer"), std::string::npos) << store.error();
  EXPECT_EQ(bytes_of(path), original);
  EXPECT_TRUE(files_named(dir.path(), "corrupt").empty());
}

// Records two actions, each with the heads around its edit, then reads them back through a
// read-only open.
TEST(Store, KeepsTheRecordHistory) {
  TempDir dir;
  const fs::path path = dir / "camera.sqlite3";
  std::vector<RecordedAction> expected;
  {
    auto store = must_open(path);
    Document& doc = store->document();
    for (const char* record : {R"({"SetGrid":{"on":true}})", R"({"SetTimer":{"timer":"S3"}})"}) {
      RecordedAction a;
      a.kind = "camera.action";
      a.record = record;
      a.heads_before = doc.heads();
      edit(doc, [](Transaction& t) { (void)t.put(kRoot, "n", std::int64_t{1}); });
      a.heads_after = doc.heads();
      a.actor = doc.actor();
      ASSERT_TRUE(store->record_action(a.kind, a.record, a.heads_before, a.heads_after, a.actor));
      expected.push_back(a);
    }
  }
  auto store = open_read_only(path);
  ASSERT_TRUE(store) << store.error();
  auto actions = (*store)->recorded_actions();
  ASSERT_TRUE(actions) << actions.error();
  ASSERT_EQ(actions->size(), 2u);
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (std::size_t i = 0; i < 2; ++i) {
    RecordedAction got = (*actions)[i];
    // id and time_ms are set by the store, so they are checked loosely and then zeroed before the
    // field-by-field comparison.
    EXPECT_LT(std::abs(got.time_ms - now), 60'000);
    EXPECT_GT(got.id, i == 0 ? 0 : (*actions)[0].id);
    got.id = 0;
    got.time_ms = 0;
    EXPECT_EQ(got, expected[i]);
  }
  // The first action's heads_before is empty because the store was new.
  EXPECT_TRUE(expected[0].heads_before.empty());
  EXPECT_EQ(expected[1].heads_before, expected[0].heads_after);
}

TEST(Store, ReadOnlyOpeningChangesNothing) {
  TempDir dir;
  const fs::path path = dir / "camera.sqlite3";
  // A read-only open of a missing path fails and must not create the file.
  EXPECT_FALSE(open_read_only(path));
  EXPECT_FALSE(fs::exists(path));
  {
    auto store = must_open(path);
    edit(store->document(), [](Transaction& t) { (void)t.put(kRoot, "grid", true); });
  }
  auto store = open_read_only(path);
  ASSERT_TRUE(store) << store.error();
  Document& doc = (*store)->document();
  EXPECT_EQ(to_json(doc), R"({"grid":true})");
  // A transaction can still be made and edited, but its commit fails; the document stays as it
  // was, and recording an action fails too.
  auto t = std::move(*doc.begin());
  ASSERT_TRUE(t->put(kRoot, "grid", false));
  EXPECT_FALSE(t->commit());
  EXPECT_EQ(to_json(doc), R"({"grid":true})");
  EXPECT_FALSE((*store)->record_action("k", "{}", {}, {}, doc.actor()));
}

// HOME and XDG_DATA_HOME are set for each case and restored at the end. A relative, empty or unset
// XDG_DATA_HOME falls back to .local/share under HOME.
TEST(Store, DefaultPathFollowsXdgDataHome) {
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", "/home/ann", 1);
  struct Case {
    const char* xdg;
    const char* expected;
  };
  const Case cases[] = {
      {"/data", "/data/so.zuvo.camera/camera.sqlite3"},
      {"relative/data", "/home/ann/.local/share/so.zuvo.camera/camera.sqlite3"},
      {"", "/home/ann/.local/share/so.zuvo.camera/camera.sqlite3"},
      {nullptr, "/home/ann/.local/share/so.zuvo.camera/camera.sqlite3"},
  };
  for (const auto& c : cases) {
    if (c.xdg) {
      ::setenv("XDG_DATA_HOME", c.xdg, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(default_path("so.zuvo.camera"), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
  // Restores both variables to their earlier state, unsetting the ones that were not set.
  old_xdg ? ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace persist
