// Saves that are killed, and saves onto a disk that fills up or fails: whatever the code
// reported saved is whole and verifies against its blob, nothing half-written carries a final
// name, the document opens and points only at bytes that are there.
//
// The saves run in camera_save_loop, a child that goes through the application's own code and
// reports each save on a pipe. CAMERA_KILL_ROUNDS sets the rounds of each kill loop and
// CAMERA_KILL_SEED replays the random delays of a failed run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/camera/src/app/document_session.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/src/state/history.hpp"
#include "runtime/blobs/blobs.hpp"
#include "runtime/image/file_io.hpp"
#include "runtime/image/image.hpp"
#include "runtime/persist/store.hpp"
#include "runtime/test_support/process.hpp"
#include "runtime/test_support/scoped_env.hpp"

extern char** environ;

namespace camera {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- The child -------------------------------------------------------------------------

struct Line {
  std::string verb;  // ready, begin, saved, failed
  std::vector<std::string> words;
  std::string rest;  // everything after the verb
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

class Child {
 public:
  Child(const std::string& mode, const fs::path& folder, const std::vector<std::string>& extra_args,
        const std::vector<std::string>& extra_env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> args = {CAMERA_SAVE_LOOP, mode, folder.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, CAMERA_SAVE_LOOP, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) ::close(read_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads what has arrived, waiting at most `wait`; false at the end of the output.
  bool pump(std::chrono::milliseconds wait) {
    pollfd p{read_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      Line line;
      const std::size_t space = text.find(' ');
      line.verb = text.substr(0, space);
      line.rest = space == std::string::npos ? "" : text.substr(space + 1);
      line.words = split(line.rest);
      lines_.push_back(std::move(line));
    }
    return true;
  }

  // Waits for the "ready" line; false when the child ended or took over a minute.
  bool wait_ready() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      for (const Line& l : lines_)
        if (l.verb == "ready") return true;
      if (!pump(std::chrono::milliseconds(50))) return false;
    }
    return false;
  }

  void sleep_reading(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (!pump(std::max(left, std::chrono::milliseconds(1)))) break;
    }
  }

  // SIGKILL, then everything it managed to report. Returns the wait status.
  int kill_and_collect() {
    ::kill(pid_, SIGKILL);
    return finish();
  }

  // Waits for the child to end on its own (at most two minutes), then collects.
  int wait_and_collect() {
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (Clock::now() < deadline && pump(std::chrono::milliseconds(100))) {
    }
    return finish();
  }

  const std::vector<Line>& lines() const { return lines_; }

 private:
  int finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (pump(std::chrono::milliseconds(0))) {
    }
    return status;
  }

  pid_t pid_ = -1;
  int read_fd_ = -1;
  std::string pending_;
  std::vector<Line> lines_;
};

// ---- Whole files -----------------------------------------------------------------------

std::string hex_hash(const Bytes& bytes) { return blobs::hash_hex(bytes); }

std::optional<Bytes> read_all(const fs::path& path) {
  auto bytes = image::read_file(path, std::uint64_t{256} << 20);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool ends_with(const Bytes& bytes, std::initializer_list<std::uint8_t> tail) {
  return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - tail.size());
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool fourcc(const Bytes& b, std::size_t at, const char* code) {
  return at + 4 <= b.size() && std::memcmp(b.data() + at, code, 4) == 0;
}

// An empty string when the photo is whole, else what is wrong with it.
std::string photo_problem(const fs::path& path, const Bytes& bytes) {
  const bool png = path.extension() == ".png";
  if (png && !ends_with(bytes, {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82})) return "no PNG end chunk";
  if (!png && !ends_with(bytes, {0xFF, 0xD9})) return "no JPEG end marker";
  if (auto decoded = image::decode(bytes); !decoded) return "does not decode: " + decoded.error();
  return "";
}

// The clip's RIFF structure from end to end: sizes, the frame chunks the index names, each a
// whole JPEG, the first of which decodes.
std::string clip_problem(const Bytes& b) {
  if (b.size() < 12 || !fourcc(b, 0, "RIFF") || !fourcc(b, 8, "AVI ")) return "not a RIFF AVI";
  if (le32(b, 4) != b.size() - 8) return "RIFF size does not match the file";
  std::size_t at = 12;
  std::optional<std::size_t> movi;
  std::optional<std::size_t> idx1;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = le32(b, at + 4);
    if (fourcc(b, at, "LIST") && fourcc(b, at + 8, "movi")) movi = at + 8;
    if (fourcc(b, at, "idx1")) idx1 = at;
    at += 8 + size + (size & 1);
  }
  if (at != b.size()) return "chunks overrun the file";
  if (!movi || !idx1) return "no movi list or no index";
  const std::uint32_t entries = le32(b, *idx1 + 4) / 16;
  if (entries == 0) return "empty index";
  bool first_decoded = false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = *idx1 + 8 + 16 * i;
    const std::size_t chunk = *movi + le32(b, entry + 8);
    const std::uint32_t size = le32(b, entry + 12);
    // Sound chunks, where the clip has sound, are whole and lie inside the file.
    if (fourcc(b, entry, "01wb")) {
      if (!fourcc(b, chunk, "01wb") || le32(b, chunk + 4) != size || chunk + 8 + size > b.size()) {
        return "index entry " + std::to_string(i) + " points at no sound";
      }
      continue;
    }
    if (!fourcc(b, chunk, "00dc") || le32(b, chunk + 4) != size || chunk + 8 + size > b.size()) {
      return "index entry " + std::to_string(i) + " points at no frame";
    }
    const Bytes frame(b.begin() + static_cast<std::ptrdiff_t>(chunk + 8),
                      b.begin() + static_cast<std::ptrdiff_t>(chunk + 8 + size));
    if (frame.size() < 4 || frame[0] != 0xFF || frame[1] != 0xD8 || !ends_with(frame, {0xFF, 0xD9})) {
      return "frame " + std::to_string(i) + " is not a whole JPEG";
    }
    if (!first_decoded) {
      if (auto decoded = image::decode(frame); !decoded) return "first frame does not decode: " + decoded.error();
      first_decoded = true;
    }
  }
  return "";
}

std::string pdf_problem(const fs::path& path, const Bytes& bytes) {
  static constexpr char kHead[] = "%PDF-1.7\n";
  static constexpr char kTail[] = "%%EOF\n";
  if (bytes.size() < 64 || std::memcmp(bytes.data(), kHead, sizeof kHead - 1) != 0 ||
      std::memcmp(bytes.data() + bytes.size() - (sizeof kTail - 1), kTail, sizeof kTail - 1) != 0) {
    return "no PDF header or end";
  }
  const auto check = test_support::run_command("qpdf --check '" + path.string() + "' 2>&1");
  if (check.status != 0) return "qpdf --check: " + check.output;
  return "";
}

// ---- What is on disk -------------------------------------------------------------------

bool is_hex(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct Folders {
  fs::path root;     // everything the saves touch lies below it (canonical)
  fs::path library;  // photo library, or the export folder
  fs::path data;     // the application's data folder: document and blob store
  fs::path blobs() const { return data / "blobs"; }
  fs::path document() const { return data / "camera.sqlite3"; }
};

enum class Op { Photo, Clip, Blob, Document, Pdf };

const char* op_name(Op op) {
  switch (op) {
    case Op::Photo: return "photo";
    case Op::Clip: return "clip";
    case Op::Blob: return "blob";
    case Op::Document: return "document";
    case Op::Pdf: return "pdf";
  }
  return "";
}

// Everything the children reported, over all rounds, and what the checks learnt.
struct Ledger {
  std::vector<Line> saved;               // in order
  std::set<std::string> begun;           // keys of begun saves (blob hashes, scan texts, PDF hashes)
  std::vector<std::string> begun_order;  // those keys in the order they were first begun
  // Keys begun since the last save reported (the PDFs repeat, so order alone cannot tell).
  std::set<std::string> begun_since_saved;
  std::map<std::string, std::string> checked;  // final-named file -> its hash when found whole
  std::size_t kills = 0;
  std::size_t kills_mid_save = 0;  // the last save begun had not been reported
  std::size_t kills_before_ready = 0;
  std::size_t temporaries_seen = 0;

  void take(const std::vector<Line>& lines) {
    for (const Line& l : lines) {
      if (l.verb == "saved") {
        saved.push_back(l);
        begun_since_saved.clear();
      }
      if (l.verb == "begin" && !l.words.empty()) {
        if (begun.insert(l.words[0]).second) begun_order.push_back(l.words[0]);
        begun_since_saved.insert(l.words[0]);
      }
    }
  }
};

class Checker {
 public:
  Checker(Op op, Folders folders) : op_(op), f_(std::move(folders)) {}

  // Every invariant, after a child ended whichever way. `full` hashes every file again rather
  // than only the ones not seen before.
  void check(Ledger& ledger, bool full) {
    SCOPED_TRACE(std::string("after round with ") + std::to_string(ledger.saved.size()) + " saves reported");
    check_blob_store(full);
    if (op_ == Op::Photo || op_ == Op::Clip) check_library(ledger, full);
    if (op_ == Op::Pdf) check_export(ledger);
    check_document(ledger);
    if (op_ == Op::Blob) check_reported_blobs(ledger, full);
  }

  std::size_t temporaries() const { return temporaries_; }

 private:
  blobs::Store store() const {
    auto store = blobs::Store::open(f_.blobs());
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
  }

  void count_temporary(const fs::path& path, std::string_view prefix) {
    const std::string name = path.filename().string();
    EXPECT_TRUE(name.starts_with(prefix)) << "unexpected hidden file " << path;
    ++temporaries_;
  }

  // Every stored blob is whole: its bytes hash to its name.
  void check_blob_store(bool full) {
    if (!fs::exists(f_.blobs())) return;
    const auto s = store();
    for (const auto& shard : fs::directory_iterator(f_.blobs())) {
      const std::string shard_name = shard.path().filename().string();
      ASSERT_TRUE(shard.is_directory() && shard_name.size() == 2 && is_hex(shard_name)) << shard.path();
      for (const auto& entry : fs::directory_iterator(shard.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
          count_temporary(entry.path(), ".put-");
          continue;
        }
        ASSERT_TRUE(name.size() == 64 && is_hex(name) && name.starts_with(shard_name)) << entry.path();
        if (!full && verified_blobs_.contains(name)) continue;
        const auto verified = s.verify(name);
        EXPECT_TRUE(verified) << "blob " << name << ": " << verified.error();
        verified_blobs_.insert(name);
      }
    }
  }

  void check_reported_blobs(const Ledger& ledger, bool full) {
    const auto s = store();
    for (std::size_t i = full ? 0 : reported_checked_; i < ledger.saved.size(); ++i) {
      const Line& l = ledger.saved[i];
      ASSERT_GE(l.words.size(), 2u);
      const auto bytes = load_portable(s, l.words[0]);
      ASSERT_TRUE(bytes) << "reported blob " << l.words[0] << " cannot be loaded";
      EXPECT_EQ(std::to_string(bytes->size()), l.words[1]);
    }
    reported_checked_ = ledger.saved.size();
  }

  // Final names hold whole captures; every reported capture is there and matches its blob.
  void check_library(Ledger& ledger, bool full) {
    if (fs::exists(f_.library)) {
      for (const auto& entry : fs::directory_iterator(f_.library)) {
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        if (name.starts_with(".")) {
          count_temporary(path, ".write-");
          continue;
        }
        const bool photo = op_ == Op::Photo;
        ASSERT_TRUE(name.starts_with(photo ? "IMG_" : "VID_")) << path;
        const auto known = ledger.checked.find(name);
        if (!full && known != ledger.checked.end()) continue;  // hashed again on full checks
        const auto bytes = read_all(path);
        ASSERT_TRUE(bytes) << path;
        const std::string hash = hex_hash(*bytes);
        if (known != ledger.checked.end()) {
          EXPECT_EQ(known->second, hash) << path << " changed after it was complete";
          continue;
        }
        const std::string problem = photo ? photo_problem(path, *bytes) : clip_problem(*bytes);
        EXPECT_EQ(problem, "") << path << " carries a final name but is not whole";
        ledger.checked[name] = hash;
      }
    }
    const auto s = store();
    for (std::size_t i = full ? 0 : reported_checked_; i < ledger.saved.size(); ++i) {
      const Line& l = ledger.saved[i];
      ASSERT_EQ(l.words.size(), 2u);
      const fs::path path = f_.library / l.words[0];
      const auto bytes = read_all(path);
      ASSERT_TRUE(bytes) << "reported capture " << path << " is missing";
      EXPECT_EQ(std::string(kPortableMediaPrefix) + hex_hash(*bytes), l.words[1]) << path;
      EXPECT_TRUE(load_portable(s, l.words[1])) << "the blob of " << path << " cannot be loaded";
    }
    reported_checked_ = ledger.saved.size();
  }

  // The export folder holds the PDF and temporaries only; the PDF is the last one reported or
  // one begun after it, and qpdf finds nothing wrong with it.
  void check_export(const Ledger& ledger) {
    const fs::path pdf = f_.library / "Scanned document.pdf";
    for (const auto& entry : fs::directory_iterator(f_.library)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) {
        count_temporary(entry.path(), ".write-");
      } else {
        EXPECT_EQ(entry.path(), pdf);
      }
    }
    if (!fs::exists(pdf)) {
      EXPECT_TRUE(ledger.saved.empty()) << "a reported export is missing";
      return;
    }
    const auto bytes = read_all(pdf);
    ASSERT_TRUE(bytes);
    const std::string hash = hex_hash(*bytes);
    EXPECT_TRUE(ledger.begun.contains(hash)) << "the PDF is none of the files written";
    if (!ledger.saved.empty()) {
      const std::string& last = ledger.saved.back().words.at(0);
      EXPECT_TRUE(hash == last || ledger.begun_since_saved.contains(hash)) << "an export reported saved was lost";
    }
    if (hash != last_pdf_hash_) {
      EXPECT_EQ(pdf_problem(pdf, *bytes), "");
      last_pdf_hash_ = hash;
    }
  }

  // The document opens as it is, without being moved aside, and points at bytes that are there.
  void check_document(const Ledger& ledger) {
    if (!fs::exists(f_.document())) return;
    for (const auto& entry : fs::directory_iterator(f_.data)) {
      EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos)
          << "the document was moved aside: " << entry.path();
    }
    auto opened = persist::open(f_.document());
    ASSERT_TRUE(opened) << opened.error();
    const persist::Store& stored = **opened;
    EXPECT_TRUE(stored.warnings().empty()) << stored.warnings().front();
    const persist::Document& document = (*opened)->document();

    if (op_ == Op::Photo || op_ == Op::Clip) {
      const auto recent = read_recent_capture(document);
      if (!ledger.saved.empty()) {
        ASSERT_TRUE(recent) << "the reported captures are not in the document";
      }
      if (!recent) return;
      EXPECT_TRUE(load_portable(store(), recent->media_id)) << "the recent capture's bytes are missing";
      const auto bytes = read_all(f_.library / recent->id);
      ASSERT_TRUE(bytes) << "the recent capture's file is missing: " << recent->id;
      EXPECT_EQ(std::string(kPortableMediaPrefix) + hex_hash(*bytes), recent->media_id);
      if (!ledger.saved.empty()) {
        // The last reported capture, or one saved after it whose report the kill cut off.
        const std::string& last = ledger.saved.back().words.at(0);
        const bool reported = std::any_of(ledger.saved.begin(), ledger.saved.end(),
                                          [&](const Line& l) { return l.words.at(0) == recent->id; });
        if (reported) {
          EXPECT_EQ(recent->id, last) << "the document went back to an earlier capture";
        } else {
          EXPECT_GT(recent->id, last) << "the document holds a capture older than the last reported";
        }
      }
    }

    if (op_ == Op::Document) {
      // Newest first: only begun scans, in the order they were begun, and every reported scan
      // that is newer than the oldest one kept.
      const auto scans = read_scan_history(document);
      std::map<std::string, std::size_t> order;
      for (std::size_t i = 0; i < ledger.begun_order.size(); ++i) order[ledger.begun_order[i]] = i;
      for (std::size_t i = 0; i < scans.size(); ++i) {
        ASSERT_TRUE(order.contains(scans[i].raw)) << "unknown scan " << scans[i].raw;
        if (i > 0) {
          EXPECT_LT(order[scans[i].raw], order[scans[i - 1].raw]) << "scans out of order";
        }
      }
      std::set<std::string> kept;
      for (const auto& s : scans) kept.insert(s.raw);
      const std::size_t oldest_kept = scans.empty() ? 0 : order[scans.back().raw];
      const bool full = scans.size() >= kScanHistoryLength;
      for (const Line& l : ledger.saved) {
        const std::string& raw = l.words.at(0);
        if (full && order[raw] < oldest_kept) continue;
        EXPECT_TRUE(kept.contains(raw)) << "the reported scan " << raw << " was lost";
      }
    }
  }

  Op op_;
  Folders f_;
  std::set<std::string> verified_blobs_;
  std::size_t reported_checked_ = 0;
  std::string last_pdf_hash_;
  std::size_t temporaries_ = 0;
};

class FaultTest : public ::testing::Test {
 protected:
  FaultTest() {
    folders_.root = fs::canonical(home_.path());
    folders_.library = folders_.root / "library";
    folders_.data = folders_.root / "data" / std::string(kAppId);
    fs::create_directories(folders_.library);
  }

  test_support::ScratchHome home_{"faults"};
  Folders folders_;
  // The child's paths as the failing storage sees them, with no link on the way.
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", (fs::canonical(home_.path()) / "data").string()};
};

// A photo or clip synced into a library folder that the save itself created is only as durable
// as the folders leading to it: each new folder must be synced into its parent.
TEST_F(FaultTest, NewLibraryFoldersAreSyncedIntoTheirParents) {
  for (const Op op : {Op::Photo, Op::Clip}) {
    SCOPED_TRACE(op_name(op));
    const fs::path top = folders_.root / op_name(op);
    const fs::path library = top / "Pictures" / "Camera";
    const fs::path log = folders_.root / (std::string(op_name(op)) + "-syncs.log");
    Child child(op_name(op), library, {"--once", "--tag", "1"}, {"CAMERA_SYNC_LOG=" + log.string()});
    const int status = child.wait_and_collect();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(
        std::any_of(child.lines().begin(), child.lines().end(), [](const Line& l) { return l.verb == "saved"; }));
    std::set<std::string> synced;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) synced.insert(line);
    for (const fs::path& folder : {folders_.root, top, top / "Pictures", library}) {
      EXPECT_TRUE(synced.contains(folder.string())) << folder << " was not synced after a folder was made in it";
    }
  }
}

// ---- Kill loops ------------------------------------------------------------------------

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(value, nullptr, 10));
}

struct KillLoop {
  Op op;
  std::size_t rounds;  // by default; CAMERA_KILL_ROUNDS overrides
  int max_delay_ms;    // a kill comes this long after "ready" at most
};

// Test names and failure messages show the operation rather than the bytes of the case.
void PrintTo(const KillLoop& loop, std::ostream* out) { *out << op_name(loop.op); }

class KillLoopTest : public FaultTest, public ::testing::WithParamInterface<KillLoop> {
 protected:
  // Gives every temporary left in `folder` (and its shards, for the blob store) an age of two
  // hours, and puts beside them a fresh one and a file of another program; returns the paths
  // that must survive a sweep.
  // Gives every temporary left below `folder` an age of two hours; returns how many there were.
  static std::size_t age_temporaries(const fs::path& folder, std::string_view prefix) {
    std::size_t aged = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || !entry.path().filename().string().starts_with(prefix)) continue;
      EXPECT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), two_hours_ago().data(), 0), 0);
      ++aged;
    }
    return aged;
  }
  static std::array<timespec, 2> two_hours_ago() {
    const time_t then = ::time(nullptr) - 7200;
    return {timespec{then, 0}, timespec{then, 0}};
  }
};

TEST_P(KillLoopTest, KilledSavesLoseNothing) {
  const KillLoop loop = GetParam();
  const std::size_t rounds = env_number("CAMERA_KILL_ROUNDS", loop.rounds);
  const std::uint64_t seed = env_number("CAMERA_KILL_SEED", std::random_device{}());
  std::cout << "[kill loop] " << op_name(loop.op) << ": " << rounds << " rounds, CAMERA_KILL_SEED=" << seed
            << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);

  Checker checker(loop.op, folders_);
  Ledger ledger;
  for (std::size_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    Child child(op_name(loop.op), folders_.library, {"--tag", std::to_string(round + 1)}, {});
    ASSERT_TRUE(child.started());
    // One kill in eight comes while the child is still starting: opening the document, the
    // store, sweeping.
    if (random() % 8 == 0) {
      child.sleep_reading(std::chrono::milliseconds(random() % 120));
      const bool ready =
          std::any_of(child.lines().begin(), child.lines().end(), [](const Line& l) { return l.verb == "ready"; });
      if (!ready) ++ledger.kills_before_ready;
    } else {
      ASSERT_TRUE(child.wait_ready()) << "the child did not start";
      child.sleep_reading(std::chrono::milliseconds(random() % static_cast<std::uint64_t>(loop.max_delay_ms)));
    }
    const int status = child.kill_and_collect();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    ++ledger.kills;
    for (const Line& l : child.lines()) {
      EXPECT_NE(l.verb, "failed") << "a save failed without a fault: " << l.rest;
    }
    const auto last_begin =
        std::find_if(child.lines().rbegin(), child.lines().rend(), [](const Line& l) { return l.verb == "begin"; });
    if (last_begin != child.lines().rend() &&
        std::none_of(child.lines().rbegin(), last_begin, [](const Line& l) { return l.verb == "saved"; })) {
      ++ledger.kills_mid_save;
    }
    ledger.take(child.lines());
    checker.check(ledger, round % 16 == 15 || round + 1 == rounds);
    if (HasFatalFailure() || HasFailure()) break;
  }
  ledger.temporaries_seen = checker.temporaries();

  // The temporaries the kills left are cleared on the next start once they are old, and
  // nothing else is.
  // Beside them: a temporary of a write that may still be under way, and for the library a
  // hidden file of another program's.
  std::size_t aged = 0;
  std::vector<fs::path> keep;
  if (loop.op == Op::Photo || loop.op == Op::Clip || loop.op == Op::Pdf) {
    aged = age_temporaries(folders_.library, ".write-");
    keep = {folders_.library / ".write-1-2-3.tmp", folders_.library / ".write-notes.txt"};
    std::ofstream(keep[0]) << "a write under way";
    std::ofstream(keep[1]) << "someone else's";
    EXPECT_EQ(::utimensat(AT_FDCWD, keep[1].c_str(), two_hours_ago().data(), 0), 0);
  } else if (loop.op == Op::Blob && fs::exists(folders_.blobs())) {
    aged = age_temporaries(folders_.blobs(), ".put-");
    const fs::path shard = *fs::directory_iterator(folders_.blobs());
    keep = {shard / ".put-0123456789abcdef"};
    std::ofstream(keep[0]) << "a write under way";
  }
  {
    Child child(op_name(loop.op), folders_.library, {"--once", "--tag", "0"}, {});
    const int status = child.wait_and_collect();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ledger.take(child.lines());
  }
  for (const fs::path& path : keep) EXPECT_TRUE(fs::exists(path)) << path << " was swept";
  for (const fs::path& path : keep) fs::remove(path);
  const fs::path swept = loop.op == Op::Blob ? folders_.blobs() : folders_.library;
  if (fs::exists(swept)) {
    for (const auto& entry : fs::recursive_directory_iterator(swept)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".write-") || name.starts_with(".put-")) << entry.path() << " was left";
    }
  }
  checker.check(ledger, true);

  std::cout << "[kill loop] " << op_name(loop.op) << ": " << ledger.kills << " kills (" << ledger.kills_mid_save
            << " with a save under way, " << ledger.kills_before_ready << " while starting), " << ledger.saved.size()
            << " saves reported and found whole, " << aged << " stale temporaries swept on restart" << std::endl;
}

// Defaults keep each loop near a minute on a loaded two-core machine under the sanitizers.
INSTANTIATE_TEST_SUITE_P(Saves, KillLoopTest,
                         ::testing::Values(KillLoop{Op::Photo, 120, 400}, KillLoop{Op::Clip, 100, 600},
                                           KillLoop{Op::Blob, 120, 250}, KillLoop{Op::Document, 150, 200},
                                           KillLoop{Op::Pdf, 80, 800}),
                         [](const auto& param) { return std::string(op_name(param.param.op)); });

// ---- Failing storage -------------------------------------------------------------------

enum class Where { Library, Blobs, Document, Everything };

struct Failing {
  const char* name;
  Op op;
  const char* fault;  // CAMERA_FAULT
  Where where;
  const char* says;     // what the failure must start with
  const char* because;  // and contain
};

void PrintTo(const Failing& c, std::ostream* out) { *out << c.name; }

class FailingStorageTest : public FaultTest, public ::testing::WithParamInterface<Failing> {
 protected:
  fs::path under(Where where) const {
    switch (where) {
      case Where::Library: return folders_.library;
      case Where::Blobs: return folders_.blobs();
      case Where::Document: return folders_.document();  // with its -wal and -shm
      case Where::Everything: break;
    }
    return folders_.root;
  }
};

TEST_P(FailingStorageTest, FailureIsReportedAndNothingPartialIsLeft) {
  const Failing c = GetParam();
  Checker checker(c.op, folders_);
  Ledger ledger;

  // One save that works, then one onto the failing storage, then one more once it works again.
  {
    Child child(op_name(c.op), folders_.library, {"--once", "--tag", "1"}, {});
    const int status = child.wait_and_collect();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ledger.take(child.lines());
    ASSERT_EQ(ledger.saved.size(), 1u);
  }
  Child child(op_name(c.op), folders_.library, {"--once", "--tag", "2"},
              {std::string("CAMERA_FAULT=") + c.fault, "CAMERA_FAULT_UNDER=" + under(c.where).string()});
  const int status = child.wait_and_collect();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> failures;
  std::size_t saved_after = 0;
  for (const Line& l : child.lines()) {
    if (l.verb == "failed") failures.push_back(l.rest);
    if (l.verb == "saved") ++saved_after;
  }
  ASSERT_EQ(failures.size(), 1u) << "the save on failing storage was not reported failed";
  EXPECT_TRUE(failures[0].starts_with(c.says)) << failures[0];
  EXPECT_NE(failures[0].find(c.because), std::string::npos) << failures[0];
  std::cout << "[failing storage] " << c.name << ": \"" << failures[0] << "\"" << std::endl;
  // Once the storage works again, so does the next save: nothing the failure left is in its way.
  EXPECT_EQ(saved_after, 1u) << "the save after the fault lifted failed";
  const auto last = std::find_if(child.lines().rbegin(), child.lines().rend(),
                                 [](const Line& l) { return l.verb == "saved" || l.verb == "failed"; });
  EXPECT_TRUE(last != child.lines().rend() && last->verb == "saved") << "the failure came after the fault lifted";
  ledger.take(child.lines());
  checker.check(ledger, true);
  // A failure leaves no temporary behind, and an earlier export keeps its content (checked
  // above: the PDF is the one reported saved).
  EXPECT_EQ(checker.temporaries(), 0u);
}

constexpr const char* kNoSpace = "No space left on device";
constexpr const char* kIoError = "Input/output error";

INSTANTIATE_TEST_SUITE_P(
    Saves, FailingStorageTest,
    ::testing::Values(
        Failing{"photo_library_full", Op::Photo, "write:ENOSPC:0", Where::Library, "Save failed: could not write ",
                kNoSpace},
        Failing{"photo_library_fills_midway", Op::Photo, "write:ENOSPC:9000", Where::Library,
                "Save failed: could not write ", kNoSpace},
        Failing{"photo_library_sync_fails", Op::Photo, "sync:EIO:0", Where::Library, "Save failed: could not write ",
                kIoError},
        Failing{"photo_library_rename_fails", Op::Photo, "rename:EIO:0", Where::Library,
                "Save failed: could not write ", kIoError},
        Failing{"photo_blob_store_full", Op::Photo, "write:ENOSPC:0", Where::Blobs,
                "Save failed: ", "couldn't verify portable media bytes"},
        Failing{"photo_document_full", Op::Photo, "write:ENOSPC:0", Where::Document, "Save failed: ", "full"},
        Failing{"photo_document_fills_midway", Op::Photo, "write:ENOSPC:3000", Where::Document,
                "Save failed: ", "full"},
        Failing{"clip_blob_store_full", Op::Clip, "write:ENOSPC:0", Where::Blobs,
                "Save failed: ", "couldn't verify portable clip bytes"},
        Failing{"clip_library_full", Op::Clip, "write:ENOSPC:0", Where::Library, "Save failed: could not write ",
                kNoSpace},
        Failing{"clip_disk_sync_fails", Op::Clip, "sync:EIO:0", Where::Everything,
                "Save failed: ", "couldn't verify portable clip bytes"},
        Failing{"clip_document_sync_fails", Op::Clip, "sync:EIO:0", Where::Document, "Save failed: ", "I/O"},
        Failing{"blob_store_fills_midway", Op::Blob, "write:ENOSPC:100", Where::Blobs, "couldn't store", ""},
        Failing{"blob_store_sync_fails", Op::Blob, "sync:EIO:0", Where::Blobs, "couldn't store", ""},
        Failing{"blob_store_rename_fails", Op::Blob, "rename:EIO:0", Where::Blobs, "couldn't store", ""},
        Failing{"document_full", Op::Document, "write:ENOSPC:0", Where::Document, "Couldn't save change: ", "full"},
        Failing{"document_fills_midway", Op::Document, "write:ENOSPC:2000", Where::Document,
                "Couldn't save change: ", "full"},
        Failing{"document_sync_fails", Op::Document, "sync:EIO:0", Where::Document, "Couldn't save change: ", "I/O"},
        Failing{"pdf_folder_full", Op::Pdf, "write:ENOSPC:0", Where::Library,
                "Could not save document: could not write ", kNoSpace},
        Failing{"pdf_folder_fills_midway", Op::Pdf, "write:ENOSPC:5000", Where::Library,
                "Could not save document: could not write ", kNoSpace},
        Failing{"pdf_sync_fails", Op::Pdf, "sync:EIO:0", Where::Library, "Could not save document: could not write ",
                kIoError},
        Failing{"pdf_rename_fails", Op::Pdf, "rename:EIO:0", Where::Library,
                "Could not save document: could not write ", kIoError}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace camera
