// The document store against SQLite alone, with the same durability settings (WAL,
// synchronous=FULL) on the same disk:
//   - committing one settings change vs inserting the same bytes;
//   - opening a document of 10,000 stored changes vs reading the same rows.
// The databases live beside the benchmark binary, so that fsync hits the build's disk (not a
// tmpfs /tmp).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/persist/change.hpp"
#include "runtime/persist/store.hpp"

namespace {

namespace fs = std::filesystem;

fs::path fresh_path(const char* name) {
  const fs::path path =
      fs::read_symlink("/proc/self/exe").parent_path() / ("persist-bench-" + std::to_string(::getpid()) + "-" + name);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  return path;
}

void remove_db(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

persist::ObjId settings_map(persist::Document& doc) {
  if (auto v = doc.get(persist::kRoot, "settings")) return std::get<persist::ObjectRef>(*v).id;
  auto t = std::move(*doc.begin());
  auto id = *t->put_object(persist::kRoot, "settings", persist::ObjType::Map);
  (void)t->commit();
  return id;
}

void BM_CommitSetting(benchmark::State& state) {
  const fs::path path = fresh_path("commit.sqlite3");
  {
    auto store = std::move(*persist::open(path));
    persist::Document& doc = store->document();
    const persist::ObjId settings = settings_map(doc);
    bool on = false;
    std::size_t bytes = 0;
    for (auto _ : state) {
      auto t = std::move(*doc.begin());
      (void)t->put(settings, "grid", on = !on);
      if (!t->commit()) state.SkipWithError("commit failed");
    }
    for (const auto& c : doc.changes()) bytes += c.bytes.size();
    state.counters["bytes_per_change"] = static_cast<double>(bytes) / static_cast<double>(doc.changes().size());
  }
  remove_db(path);
}
BENCHMARK(BM_CommitSetting)->Unit(benchmark::kMicrosecond);

// The reference: one autocommitted INSERT of a typical change's bytes into the same table, with
// synchronous=FULL (what the store uses) and, to show what durability costs, NORMAL.
void BM_SqliteInsertSameBytes(benchmark::State& state) {
  const bool full = state.range(0) == 2;
  const fs::path path = fresh_path("insert.sqlite3");
  // A real settings change (with one dependency, like every change after the first).
  std::vector<std::uint8_t> bytes;
  {
    auto doc = persist::new_memory_document();
    const persist::ObjId settings = settings_map(*doc);
    auto t = std::move(*doc->begin());
    (void)t->put(settings, "grid", true);
    (void)t->commit();
    bytes = doc->changes().back().bytes;
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE changes (id INTEGER PRIMARY KEY, hash BLOB NOT NULL UNIQUE, data BLOB NOT NULL);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO changes (hash, data) VALUES (?, ?)", -1, &insert, nullptr);
  std::uint64_t n = 0;
  for (auto _ : state) {
    persist::ChangeHash hash{};
    ++n;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&n), sizeof n, hash.begin());
    sqlite3_bind_blob(insert, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  state.counters["bytes_per_change"] = static_cast<double>(bytes.size());
  sqlite3_finalize(insert);
  sqlite3_close(db);
  remove_db(path);
}
BENCHMARK(BM_SqliteInsertSameBytes)->ArgName("synchronous")->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

// A lifetime of use: settings flipped back and forth, and every tenth change a scan recorded at
// the top of a history trimmed to 24 entries (which leaves thousands of deleted list elements).
class LifetimeDb {
 public:
  LifetimeDb() : path_(fresh_path("lifetime.sqlite3")) {
    auto store = std::move(*persist::open(path_));
    persist::Document& doc = store->document();
    const persist::ObjId settings = settings_map(doc);
    persist::ObjId scans;
    {
      auto t = std::move(*doc.begin());
      scans = *t->put_object(persist::kRoot, "scans", persist::ObjType::List);
      (void)t->commit();
    }
    static const char* const kKeys[] = {"grid", "level", "hdr", "geotag", "mirror_front"};
    for (int i = 2; i < 10'000; ++i) {
      auto t = std::move(*doc.begin());
      if (i % 10 == 0) {
        const auto scan = *t->insert_object(scans, 0, persist::ObjType::Map);
        (void)t->put(scan, "raw", "https://example.org/item/" + std::to_string(i));
        (void)t->put(scan, "ts", std::int64_t{1'700'000'000} + i);
        if (doc.length(scans) >= 25) (void)t->delete_at(scans, doc.length(scans) - 1);
      } else {
        (void)t->put(settings, kKeys[i % 5], (i / 5) % 2 == 0);
      }
      (void)t->commit();
    }
  }
  ~LifetimeDb() { remove_db(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& lifetime_db() {
  static const LifetimeDb db;
  return db.path();
}

void BM_Open10kChanges(benchmark::State& state) {
  const fs::path& path = lifetime_db();
  for (auto _ : state) {
    auto store = persist::open(path);
    if (!store || (*store)->document().changes().size() != 10'000) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_Open10kChanges)->Unit(benchmark::kMillisecond);

// The reference: connect and copy the same rows out with SQLite alone.
void BM_SqliteRead10kRows(benchmark::State& state) {
  const fs::path& path = lifetime_db();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT hash, data FROM changes ORDER BY id", -1, &rows, nullptr);
    std::vector<persist::Change> changes;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      persist::Change c;
      const auto* h = static_cast<const std::uint8_t*>(sqlite3_column_blob(rows, 0));
      std::copy_n(h, c.hash.size(), c.hash.begin());
      const auto* d = static_cast<const std::uint8_t*>(sqlite3_column_blob(rows, 1));
      c.bytes.assign(d, d + sqlite3_column_bytes(rows, 1));
      changes.push_back(std::move(c));
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    if (changes.size() != 10'000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_SqliteRead10kRows)->Unit(benchmark::kMillisecond);

// Part of opening: the integrity check that finds damage before a later write trips over it.
void BM_SqliteQuickCheck10k(benchmark::State& state) {
  const fs::path& path = lifetime_db();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "PRAGMA quick_check", nullptr, nullptr, nullptr);
  }
  state.counters["db_bytes"] = static_cast<double>(fs::file_size(path));
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteQuickCheck10k)->Unit(benchmark::kMillisecond);

}  // namespace
