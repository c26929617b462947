// Opening a database file as the document store: the input is the file. Opening for a look
// and opening for writing both either give a document or an error; a file that cannot be used
// is moved aside with its bytes intact, never deleted, and a document that opened read-only
// without a warning opens for writing with the same contents.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "runtime/persist/json.hpp"
#include "runtime/persist/store.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  static const fs::path path = [] {
    // Memory-backed where there is such a folder: the store syncs at every commit.
    std::error_code ec;
    fs::path dir = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / ("camera-persist-store-fuzz-" + std::to_string(::getpid()));
  }();
  return path;
}

std::vector<char> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  fs::remove_all(folder());
  fs::create_directories(folder());
  const fs::path path = folder() / "camera.sqlite3";
  const std::vector<char> bytes(data, data + size);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
  }

  std::string looked;
  bool clean_look = false;
  if (auto store = persist::open_read_only(path)) {
    looked = persist::to_json((*store)->document());
    clean_look = (*store)->warnings().empty();
    (void)(*store)->recorded_actions();
    FUZZ_CHECK(!(*store)->record_action("fuzz", "{}", {}, {}, persist::ActorId{}).has_value());
  }
  // A look changes nothing.
  FUZZ_CHECK(read_all(path) == bytes);

  if (auto store = persist::open(path)) {
    if (clean_look) FUZZ_CHECK(persist::to_json((*store)->document()) == looked);
    (void)(*store)->recorded_actions();
  }
  // Whatever happened, the original bytes are still somewhere in the folder, unless the store
  // took the file as its own (then only SQLite has written to it).
  if (size > 0 && (!fs::exists(path) || read_all(path) != bytes)) {
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename().string().starts_with("camera.sqlite3.corrupt-") && read_all(entry.path()) == bytes) {
        kept = true;
      }
    }
    FUZZ_CHECK(kept || clean_look);
  }
  fs::remove_all(folder());
  return 0;
}
