/*
 * Exercises the blob store and its hash helpers through public calls only, each store test working
 * in a fresh temporary folder that StoreTest opens under "store" and removes afterwards. Tests
 * damage or replace files on disk directly through blob_file, which rebuilds the documented
 * <shard>/<hash> layout. They then check how get, verify and put react: refusing bad hash texts,
 * non-regular files and oversized reads, repairing damaged blobs, ignoring temporaries, and
 * staying consistent under concurrent puts. DefaultDir changes the process environment and
 * restores it at the end, so it must not run alongside other code that reads HOME or
 * XDG_DATA_HOME.
 */
#include "runtime/blobs/blobs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace blobs {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named folder made by mkdtemp under the system temporary folder and deletes it
// with all its contents when destroyed; copying is deleted so two owners never remove the same
// folder.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing six X characters in place, so the pattern must be a writable
    // buffer, which std::string::data provides.
    std::string pattern = (fs::temp_directory_path() / "blobs-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Deterministic pseudo-random bytes from a xorshift generator, so the same size and seed always
// give the same content; byte i is the low 8 bits of the state after i+1 rounds of shift-and-xor.
// Seed 0 starts from state 1, which matters because xorshift stays at zero forever from a zero
// state.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Views the text's characters as bytes without copying; the span is valid only while the text's
// storage lives.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Converts through unsigned char before toupper because passing a negative char value is undefined
// behavior.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every file below the folder, relative to it.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(entry.path(), dir));
  // Sorted because directory iteration order is unspecified; folders are listed too, so a store
  // holding one blob yields its shard folder and then the shard/hash file.
  std::ranges::sort(out);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
  Store open_store() {
    auto store = Store::open(temp_.path() / "store");
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::move(*store);
  }
  // Rebuilds the documented layout independently of the store, so a hash starting "ab12" maps to
  // <temp>/store/ab/ab12….
  fs::path blob_file(const std::string& hash) const { return temp_.path() / "store" / hash.substr(0, 2) / hash; }

  TempDir temp_;
};

// Fixes the BLAKE3 digests of empty input and of "abc", then checks that verify accepts either
// case of the hash but refuses different bytes or a 63-digit text.
TEST(Hash, KnownValuesAndCanonicalText) {
  EXPECT_EQ(hash_hex({}), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  const std::string abc = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";
  EXPECT_EQ(hash_hex(as_bytes("abc")), abc);
  EXPECT_TRUE(verify(abc, as_bytes("abc")));
  EXPECT_TRUE(verify(upper(abc), as_bytes("abc")));
  EXPECT_FALSE(verify(abc, as_bytes("abd")));
  EXPECT_FALSE(verify(abc.substr(1), as_bytes("abc")));

  EXPECT_EQ(normalize_hash(upper(abc)), abc);
  // Mixed digits and both letter cases are lowered; the 22 leading characters plus 42 zeros make
  // exactly 64 digits.
  EXPECT_EQ(normalize_hash("0123456789ABCDEFabcdef" + std::string(42, '0')),
            "0123456789abcdefabcdef" + std::string(42, '0'));
}

// Texts that must never become a path: each is refused as "not a blob hash" by every call.
TEST_F(StoreTest, BadHashTextsAreRefusedBeforeAnyPathIsBuilt) {
  const Store store = open_store();
  // A file a path-joining implementation could reach from inside the store.
  const fs::path outside = temp_.path() / "outside";
  std::ofstream(outside) << "secret";

  // The cases cover wrong lengths (63 and 65), a non-hex digit, a trailing space, parent steps and
  // slashes, a 0x prefix, and an embedded NUL that a C string would cut to 10 digits.
  const std::string hex63(63, 'a');
  std::string with_nul(64, 'a');
  with_nul[10] = '\0';
  const std::string cases[] = {
      "",
      hex63,
      hex63 + "aa",
      hex63 + "g",
      hex63 + " ",
      "../" + std::string(61, 'a'),
      "..//../" + std::string(50, '/') + "outside",
      "../../outside",
      "aa/" + std::string(61, 'a'),
      with_nul,
      "0x" + std::string(62, 'a'),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(normalize_hash(text));
    // A 1 MiB limit keeps the size check from being the reason a text is refused.
    EXPECT_EQ(store.get(text, 1 << 20).error(), "not a blob hash");
    EXPECT_EQ(store.verify(text).error(), "not a blob hash");
    EXPECT_FALSE(verify(text, as_bytes("secret")));
  }
  // Neither get nor verify created anything under the store for any of the path-like texts.
  EXPECT_TRUE(tree(store.dir()).empty());
}

TEST_F(StoreTest, PutGetVerifyRoundTrip) {
  const Store store = open_store();
  // Sizes around BLAKE3's 1 KiB chunk and the store's 1 MiB read buffer.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{1025}, std::size_t{1} << 20,
                           (std::size_t{1} << 20) + 7, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const auto bytes = pattern_bytes(size, static_cast<std::uint32_t>(size));
    const auto hash = store.put(bytes);
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_EQ(*hash, hash_hex(bytes));

    // A limit equal to the size is accepted, while the check below refuses size - 1, so the bound
    // is inclusive.
    const auto back = store.get(*hash, size);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
    EXPECT_TRUE(store.verify(*hash)) << store.verify(*hash).error();

    // The same blob under the upper-case spelling of its name.
    EXPECT_EQ(store.get(upper(*hash), size).value(), bytes);
    EXPECT_TRUE(store.verify(upper(*hash)));

    // Size 0 has no smaller limit to try.
    if (size > 0) {
      EXPECT_EQ(store.get(*hash, size - 1).error(), "blob is larger than " + std::to_string(size - 1) + " bytes");
    }
  }
  // Sixty-four 'e' digits form a valid hash that names no stored blob, separating "no blob" from
  // "not a blob hash".
  const std::string absent(64, 'e');
  EXPECT_EQ(store.get(absent, 10).error(), "no blob with that hash");
  EXPECT_EQ(store.verify(absent).error(), "no blob with that hash");
}

TEST_F(StoreTest, PuttingStoredBytesAgainWritesNothing) {
  const Store store = open_store();
  const auto bytes = pattern_bytes(100'000);
  const std::string hash = store.put(bytes).value();
  struct stat before;
  ASSERT_EQ(::stat(blob_file(hash).c_str(), &before), 0);

  EXPECT_EQ(store.put(bytes).value(), hash);
  struct stat after;
  ASSERT_EQ(::stat(blob_file(hash).c_str(), &after), 0);
  // Same inode and same modification nanoseconds show the second put neither renamed a new file
  // into place nor rewrote the old one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // The tree holding only the shard and the blob shows no temporary was left behind.
  EXPECT_EQ(tree(store.dir()), (std::vector<std::string>{hash.substr(0, 2), hash.substr(0, 2) + "/" + hash}));
}

// A blob whose file was damaged on disk fails verification, and putting its bytes again
// repairs it.
TEST_F(StoreTest, DamagedBlobFailsVerifyAndPutRepairsIt) {
  const Store store = open_store();
  const auto bytes = pattern_bytes(5000);
  // Each damage is applied to a freshly put 5000-byte blob; the next put must notice the mismatch
  // and replace the file.
  struct Damage {
    const char* name;
    void (*apply)(const fs::path&);
  };
  const Damage damages[] = {
      {"flipped byte",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4000);
         // XOR with a nonzero value always changes the byte at offset 4000; the bytes are
         // regenerated because a lambda converted to a function pointer cannot capture.
         f.put('\x55' ^ static_cast<char>(pattern_bytes(5000)[4000]));
       }},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 4999); }},
      {"extended", [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << 'x'; }},
      {"replaced by a link",
       [](const fs::path& p) {
         fs::remove(p);
         // A link to an endless device is never opened, so verify fails on the file type instead
         // of reading forever.
         fs::create_symlink("/dev/zero", p);
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Each round starts with put, so the previous round's repaired blob is the intact starting
    // point for this round's damage.
    const std::string hash = store.put(bytes).value();
    damage.apply(blob_file(hash));
    EXPECT_FALSE(store.verify(hash));

    EXPECT_EQ(store.put(bytes).value(), hash);
    EXPECT_TRUE(store.verify(hash));
    EXPECT_EQ(store.get(hash, 5000).value(), bytes);
  }
}

// Something other than a file under a blob's name is refused without being opened for a
// blocking read (a FIFO would hang the reader for good) and is replaced by the next put.
TEST_F(StoreTest, NonRegularFileUnderABlobsNameIsRefusedAndReplacedByPut) {
  const Store store = open_store();
  const auto bytes = pattern_bytes(3000);
  const fs::path elsewhere = temp_.path() / "elsewhere";
  std::ofstream(elsewhere, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 3000);
  struct Case {
    const char* name;
    void (*make)(const fs::path& blob, const fs::path& elsewhere);
  };
  // The link points at a file holding exactly the right bytes, showing that the refusal depends on
  // the file type, not the content.
  const Case cases[] = {
      {"fifo", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to the right bytes", [](const fs::path& p, const fs::path& target) { fs::create_symlink(target, p); }},
      {"folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hash = store.put(bytes).value();
    fs::remove(blob_file(hash));
    c.make(blob_file(hash), elsewhere);

    EXPECT_EQ(store.get(hash, 1 << 20).error(), "blob is not a regular file");
    EXPECT_EQ(store.verify(hash).error(), "blob is not a regular file");

    if (fs::is_directory(blob_file(hash))) fs::remove(blob_file(hash));  // rename cannot replace a folder
    EXPECT_EQ(store.put(bytes).value(), hash);
    // symlink_status does not follow links, so this confirms that put replaced the name itself
    // rather than writing through it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(blob_file(hash))));
    EXPECT_EQ(store.get(hash, 1 << 20).value(), bytes);
  }
}

TEST_F(StoreTest, LeftoverTemporaryIsNotABlobAndIsSweptWhenStale) {
  const Store store = open_store();
  const auto bytes = pattern_bytes(70'000);
  const std::string hash = hash_hex(bytes);
  // What a writer killed before its rename leaves behind: all the bytes, under another name.
  const fs::path shard = store.dir() / hash.substr(0, 2);
  fs::create_directories(shard);
  // Hidden names in the shard where the blob would live; their digits carry no meaning.
  const fs::path stale = shard / ".put-0000000000000001";
  const fs::path fresh = shard / ".put-0000000000000002";
  for (const auto& p : {stale, fresh})
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 70'000);
  // Backdated two hours so it falls past the one-hour threshold used below, while the other file,
  // just written, does not.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));

  // A temporary holding the complete bytes still does not answer get or verify; only the final
  // name counts.
  EXPECT_EQ(store.get(hash, 1 << 20).error(), "no blob with that hash");
  EXPECT_EQ(store.verify(hash).error(), "no blob with that hash");

  EXPECT_EQ(store.remove_stale_temporaries(std::chrono::hours(1)), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));

  EXPECT_EQ(store.put(bytes).value(), hash);
  EXPECT_TRUE(store.verify(hash));
}

TEST_F(StoreTest, ConcurrentPutsOfTheSameBytes) {
  const Store store = open_store();
  // 2 << 20 is 2 MiB, so each put writes long enough for the four threads to overlap.
  const auto bytes = pattern_bytes(2 << 20);
  std::vector<std::expected<std::string, std::string>> results(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own result slot, so no lock is needed; reference capture holds
  // because all threads are joined before results and bytes go out of scope.
  for (auto& result : results) threads.emplace_back([&] { result = store.put(bytes); });
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result.value(), hash_hex(bytes));
  const std::string hash = hash_hex(bytes);
  EXPECT_TRUE(store.verify(hash));
  // Whatever interleaving happened, no temporary is left behind.
  EXPECT_EQ(tree(store.dir()), (std::vector<std::string>{hash.substr(0, 2), hash.substr(0, 2) + "/" + hash}));
}

TEST_F(StoreTest, OpenRefusesAFile) {
  std::ofstream(temp_.path() / "file") << "x";
  // Opening below a regular file fails as well, since no folder can be created under a file.
  EXPECT_FALSE(Store::open(temp_.path() / "file"));
  EXPECT_FALSE(Store::open(temp_.path() / "file" / "below"));
}

TEST(DefaultDir, FollowsXdgDataHome) {
  // The values are copied into strings because later setenv calls may invalidate the pointers
  // getenv returned; both are restored at the end.
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  ::setenv("HOME", "/home/ann", 1);
  struct Case {
    const char* xdg;
    const char* expected;
  };
  for (const Case& c :
       {Case{"/data", "/data/so.zuvo.camera/blobs"}, Case{"relative", "/home/ann/.local/share/so.zuvo.camera/blobs"},
        Case{nullptr, "/home/ann/.local/share/so.zuvo.camera/blobs"}}) {
    // A relative XDG_DATA_HOME is treated like an unset one, falling back to HOME/.local/share.
    c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(default_dir("so.zuvo.camera").value(), fs::path(c.expected));
  }
  // Empty, dot, dot-dot, slashed and absolute folder names are refused, since each would place the
  // store somewhere other than one folder below the data home.
  for (const char* bad : {"", ".", "..", "a/b", "/abs"}) EXPECT_FALSE(default_dir(bad)) << bad;
  old_xdg ? ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace blobs
