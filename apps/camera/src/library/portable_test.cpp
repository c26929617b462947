#include "apps/camera/src/library/portable.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include "apps/camera/src/state/history.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern_bytes(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 0x9e3779b9u ^ static_cast<std::uint32_t>(size);
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

class PortableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "portable-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    auto store = blobs::Store::open(root_ / "blobs");
    ASSERT_TRUE(store) << store.error();
    store_.emplace(std::move(*store));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write_file(const std::string& name, const Bytes& bytes) const {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // A file of the given length that takes no disk space and reads as zeros.
  fs::path sparse_file(const std::string& name, std::uintmax_t size) const {
    const fs::path path = root_ / name;
    std::ofstream{path};
    fs::resize_file(path, size);
    return path;
  }
  fs::path blob_file(std::string_view id) const {
    const std::string hash(id.substr(kPortableMediaPrefix.size()));
    return store_->dir() / hash.substr(0, 2) / hash;
  }

  fs::path root_;
  std::optional<blobs::Store> store_;
};

TEST_F(PortableTest, RegisterAndLoadRoundTrip) {
  const Bytes bytes = pattern_bytes(300'000);
  const auto id = register_portable(*store_, bytes);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "media:blake3:" + blobs::hash_hex(bytes));
  EXPECT_TRUE(is_portable_media_id(*id));
  EXPECT_EQ(load_portable(*store_, *id), bytes);

  // The file route yields the same id for the same content.
  EXPECT_EQ(register_portable_file(*store_, write_file("photo.jpg", bytes)), id);

  // Hex digits of either case name the same capture; the prefix is exact.
  std::string shouted = *id;
  for (std::size_t i = kPortableMediaPrefix.size(); i < shouted.size(); ++i) {
    shouted[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shouted[i])));
  }
  EXPECT_EQ(load_portable(*store_, shouted), bytes);
  const std::string hash = id->substr(kPortableMediaPrefix.size());
  for (const std::string& bad : {hash, "MEDIA:blake3:" + hash, "media:sha256:" + hash, "media:blake3:" + hash + "0",
                                 "media:blake3:" + hash.substr(1), "media:blake3:../" + hash.substr(3)}) {
    EXPECT_FALSE(load_portable(*store_, bad)) << bad;
  }
  EXPECT_FALSE(load_portable(*store_, "media:blake3:" + std::string(64, 'c')));
}

TEST_F(PortableTest, SizeBounds) {
  EXPECT_FALSE(register_portable(*store_, {}));
  EXPECT_FALSE(register_portable(*store_, Bytes(kMaxPortableBytes + 1, 7)));
  EXPECT_TRUE(fs::is_empty(store_->dir()));

  EXPECT_TRUE(register_portable(*store_, Bytes{42}));
  const auto at_limit = register_portable_file(*store_, sparse_file("at-limit", kMaxPortableBytes));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(load_portable(*store_, *at_limit)->size(), kMaxPortableBytes);
}

TEST_F(PortableTest, UnreadableOrOversizedFilesAreNotRegistered) {
  fs::create_directory(root_ / "folder");
  const struct {
    const char* name;
    fs::path path;
  } cases[] = {
      {"missing", root_ / "missing.jpg"},
      {"folder", root_ / "folder"},
      {"empty", write_file("empty.jpg", {})},
      {"one byte over", sparse_file("over.jpg", kMaxPortableBytes + 1)},
      // Reading this one to the end would need a terabyte of memory: only its size is looked at.
      {"a terabyte", sparse_file("huge.jpg", std::uintmax_t{1} << 40)},
      // Endless, and not a regular file.
      {"device", "/dev/zero"},
  };
  for (const auto& c : cases) EXPECT_FALSE(register_portable_file(*store_, c.path)) << c.name;
  EXPECT_TRUE(fs::is_empty(store_->dir()));
}

// Stored bytes that no longer match their name are never served, and the blob is left alone.
TEST_F(PortableTest, DamagedBlobIsNotLoaded) {
  const Bytes bytes = pattern_bytes(10'000);
  const struct {
    const char* name;
    void (*damage)(const fs::path&);
  } cases[] = {
      {"flipped byte",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         const auto original = static_cast<char>(f.seekg(1234).get());
         f.seekp(1234).put(static_cast<char>(original ^ 1));
       }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 9'999); }},
      {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }},
      // Reading it all would need a terabyte of memory.
      {"grown to a terabyte", [](const fs::path& p) { fs::resize_file(p, std::uintmax_t{1} << 40); }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = register_portable(*store_, bytes);
    ASSERT_TRUE(id);
    c.damage(blob_file(*id));
    const bool existed = fs::exists(blob_file(*id));
    const auto size = existed ? fs::file_size(blob_file(*id)) : 0;

    EXPECT_FALSE(load_portable(*store_, *id));
    EXPECT_EQ(fs::exists(blob_file(*id)), existed);
    if (existed) {
      EXPECT_EQ(fs::file_size(blob_file(*id)), size);
    }
  }
}

// A blob the store accepted but cannot serve back must not get an id. Under umask 0777 the
// store writes a file its writer may not read: put succeeds, only the read-back can notice.
// Root reads any file, so the child that does this runs as nobody when the test is root.
TEST_F(PortableTest, RegisteringReadsTheStoredBlobBack) {
  const Bytes bytes = pattern_bytes(5'000);
  const auto id = register_portable(*store_, bytes);
  ASSERT_TRUE(id);
  const fs::path blob = blob_file(*id);
  fs::remove(blob);  // the folder it sits in stays
  fs::permissions(root_, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(blob.parent_path(), fs::perms::all);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    ::umask(0777);
    if (!store_->put(bytes)) ::_exit(11);
    ::_exit(register_portable(*store_, bytes) ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become nobody, 11: put failed, 12: registered anyway";
}

}  // namespace
}  // namespace camera
