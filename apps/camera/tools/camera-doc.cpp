// camera-doc: looks into the camera's document database without changing it.
//
//   camera-doc dump [DB]      the document as JSON
//   camera-doc actions [DB]   the recorded actions with the heads around each
//
// DB defaults to the camera's own database. The database is only read, so a store in a
// read-only folder or one that belongs to another user can be looked at too.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include "runtime/persist/change.hpp"
#include "runtime/persist/json.hpp"
#include "runtime/persist/store.hpp"
#include "runtime/text/standard_output.hpp"

namespace {

// The camera's data folder under the XDG data home.
constexpr std::string_view kDataFolder = "so.zuvo.camera";

int usage() {
  std::cerr << "usage: camera-doc dump [DB]\n"
               "       camera-doc actions [DB]\n";
  return 2;
}

std::string heads_text(const std::vector<persist::ChangeHash>& heads) {
  if (heads.empty()) return "(none)";
  std::string out;
  for (const auto& head : heads) {
    if (!out.empty()) out += ' ';
    out += persist::to_hex(head);
  }
  return out;
}

// The database must be a regular file: a FIFO or a device is refused without waiting on it,
// as the camera refuses one it is asked to read (opened non-blocking, its type read from
// the open file). A missing file is left to the store, which says so.
bool check_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    std::cerr << "camera-doc: could not open " << path.string() << ": " << std::strerror(errno) << '\n';
    return false;
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) std::cerr << "camera-doc: " << path.string() << " is not a regular file\n";
  return regular;
}

std::string utc_time(std::int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  const std::string command = argv[1];
  if (command != "dump" && command != "actions") return usage();

  std::filesystem::path path;
  if (argc == 3) {
    path = argv[2];
  } else {
    auto found = persist::default_path(kDataFolder);
    if (!found) {
      std::cerr << "camera-doc: " << found.error() << '\n';
      return 1;
    }
    path = *found;
  }
  if (!check_regular_file(path)) return 1;
  auto store = persist::open_read_only(path);
  if (!store) {
    std::cerr << "camera-doc: " << store.error() << '\n';
    return 1;
  }
  for (const std::string& warning : (*store)->warnings()) {
    std::cerr << "camera-doc: " << path.string() << ": " << warning << '\n';
  }

  if (command == "dump") {
    std::cout << persist::to_json((*store)->document(), 2) << '\n';
    return 0;
  }
  auto actions = (*store)->recorded_actions();
  if (!actions) {
    std::cerr << "camera-doc: " << actions.error() << '\n';
    return 1;
  }
  for (const auto& action : *actions) {
    std::cout << '#' << action.id << ' ' << utc_time(action.time_ms) << ' ' << action.kind << '\n'
              << "  record: " << action.record << '\n'
              << "  actor:  " << persist::to_hex(action.actor) << '\n'
              << "  before: " << heads_text(action.heads_before) << '\n'
              << "  after:  " << heads_text(action.heads_after) << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return text::finish_standard_output("camera-doc", run(argc, argv)); }
