#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/persist/change.hpp"
#include "runtime/persist/json.hpp"
#include "runtime/persist/store.hpp"

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "camera-doc-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    // Another user must reach the store inside.
    fs::permissions(path_, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755), ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Runs camera-doc with the arguments. as_other_user: as root, the child becomes "nobody" first,
// so neither the store nor its folder are its own and permission bits hold. A tool that does
// not end within 20 seconds (waiting on a FIFO, say) is stopped by SIGALRM.
ToolRun camera_doc(std::vector<std::string> args, bool as_other_user = false, const char* data_home = nullptr,
                   const char* program = CAMERA_DOC_PROGRAM) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    if (as_other_user && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    }
    if (data_home != nullptr) ::setenv("XDG_DATA_HOME", data_home, 1);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::alarm(20);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ToolRun run;
  run.err = read_all(err[0]);  // the tool writes little: reading one pipe after the other is safe
  run.out = read_all(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A store with settings and two recorded actions.
std::unique_ptr<persist::Store> write_fixture(const fs::path& path) {
  auto store = persist::open(path);
  EXPECT_TRUE(store) << store.error();
  if (!store) return nullptr;
  persist::Document& doc = (*store)->document();
  for (const char* record : {R"({"SetGrid":{"on":true}})", R"({"SetTimer":{"timer":"S3"}})"}) {
    const auto before = doc.heads();
    auto t = std::move(*doc.begin());
    (void)t->put(persist::kRoot, "grid", true);
    (void)t->put(persist::kRoot, "timer", std::string(record).find("S3") != std::string::npos ? 3 : 0);
    EXPECT_TRUE(t->commit());
    EXPECT_TRUE((*store)->record_action("camera.action", record, before, doc.heads(), doc.actor()));
  }
  return std::move(*store);
}

TEST(CameraDoc, DumpsAndListsAStoreWithoutChangingIt) {
  struct Case {
    const char* name;
    bool read_only_folder;
    bool writer_still_open;  // its last commits may be only in the -wal, read through the -shm
  };
  const Case cases[] = {
      {"closed store", false, false},
      {"read-only folder of another user", true, false},
      {"read-only folder of another user, writer running", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "data";
    const fs::path path = folder / "camera.sqlite3";
    fs::create_directory(folder);
    auto writer = write_fixture(path);
    ASSERT_TRUE(writer);
    const std::string json = persist::to_json(writer->document(), 2) + "\n";
    const std::string actor = persist::to_hex(writer->document().actor());
    if (!c.writer_still_open) writer.reset();
    if (c.read_only_folder) fs::permissions(folder, fs::perms(0555));
    const auto before = listing(folder);
    // "nobody" runs a copy in the scratch folder: the build folder may be closed to other users
    // (a checkout in /root, or in a 0700 temporary folder).
    const fs::path program = dir / "camera-doc";
    fs::copy_file(CAMERA_DOC_PROGRAM, program);
    fs::permissions(program, fs::perms(0755));
    if (c.read_only_folder && ::geteuid() == 0 && camera_doc({}, true, nullptr, program.c_str()).status == 127) {
      GTEST_SKIP() << "the user nobody cannot reach " << program << "; its folder is closed to other users";
    }

    const ToolRun dump = camera_doc({"dump", path.string()}, c.read_only_folder, nullptr, program.c_str());
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    EXPECT_EQ(dump.out, json);

    const ToolRun actions = camera_doc({"actions", path.string()}, c.read_only_folder, nullptr, program.c_str());
    EXPECT_EQ(actions.status, 0) << actions.err;
    EXPECT_EQ(actions.err, "");
    EXPECT_NE(actions.out.find(" camera.action\n  record: {\"SetGrid\":{\"on\":true}}\n  actor:  " + actor +
                               "\n"
                               "  before: (none)\n"),
              std::string::npos)
        << actions.out;
    EXPECT_NE(actions.out.find("#2 "), std::string::npos) << actions.out;
    EXPECT_NE(actions.out.find("record: {\"SetTimer\":{\"timer\":\"S3\"}}"), std::string::npos) << actions.out;

    EXPECT_EQ(listing(folder), before) << "nothing is created or left beside the store";
  }
}

TEST(CameraDoc, ReadsTheDefaultStore) {
  TempDir dir;
  {
    auto writer = write_fixture(dir / "so.zuvo.camera" / "camera.sqlite3");
    ASSERT_TRUE(writer);
  }
  const std::string data_home = (dir / "").string();
  const ToolRun dump = camera_doc({"dump"}, false, data_home.c_str());
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "{\n  \"grid\": true,\n  \"timer\": 3\n}\n");
}

// What it cannot read is said under its own name, and left as it was.
TEST(CameraDoc, FailuresCarryItsNameAndChangeNothing) {
  TempDir dir;
  const fs::path foreign = dir / "foreign.sqlite3";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text TEXT);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::ofstream(dir / "text.sqlite3") << "not a database at all, but long enough to have a header";
  // Neither is waited on or opened as a database.
  ASSERT_EQ(::mkfifo((dir / "fifo.sqlite3").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.sqlite3");
  for (const char* name : {"missing.sqlite3", "foreign.sqlite3", "text.sqlite3", "fifo.sqlite3", "folder.sqlite3"}) {
    SCOPED_TRACE(name);
    const auto before = listing(dir / "");
    for (const char* command : {"dump", "actions"}) {
      const ToolRun run = camera_doc({command, (dir / name).string()});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(run.err.starts_with("camera-doc: ")) << run.err;
      EXPECT_EQ(run.err.find("camera:"), std::string::npos) << run.err;
    }
    EXPECT_EQ(listing(dir / ""), before);
  }
}

// Output that does not reach its file (a full disk) fails the run rather than leaving an
// empty dump behind a success.
TEST(CameraDoc, AWriteErrorOnItsOutputFails) {
  TempDir dir;
  const fs::path path = dir / "camera.sqlite3";
  ASSERT_TRUE(write_fixture(path));
  for (const char* command : {"dump", "actions"}) {
    SCOPED_TRACE(command);
    const std::string line = std::string(CAMERA_DOC_PROGRAM) + " " + command + " " + path.string() + " 2>&1 >/dev/full";
    FILE* pipe = ::popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) err.append(buf, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_TRUE(err.starts_with("camera-doc: could not write to standard output")) << err;
  }
}

}  // namespace
