// The blob store on 64 MiB, the largest capture it takes:
//   - hashing in memory, the bound for everything else;
//   - put of new bytes (write, fsync, rename, fsync of the folder) and of bytes already stored;
//   - verify of a stored blob (read and hash) and get followed by a hash check of the result.
// The store lives beside the benchmark binary, so that fsync hits the build's disk. With
// BLOBS_BENCH_STORE and BLOBS_BENCH_HASH set, BM_Verify checks that blob instead of its own:
// scripts/bench.sh uses this to time it on the very file it gives b3sum.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/blobs/blobs.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlobBytes = std::size_t{64} << 20;

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

// A fresh store beside the binary, removed with everything in it at the end of the benchmark.
class BenchStore {
 public:
  explicit BenchStore(const char* name)
      : dir_(fs::read_symlink("/proc/self/exe").parent_path() /
             ("blobs-bench-" + std::to_string(::getpid()) + "-" + name)),
        store_(*blobs::Store::open(dir_)) {}
  ~BenchStore() { fs::remove_all(dir_); }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;

  const blobs::Store& store() const { return store_; }
  fs::path file(const std::string& hash) const { return dir_ / hash.substr(0, 2) / hash; }

 private:
  fs::path dir_;
  blobs::Store store_;
};

void count_bytes(benchmark::State& state, std::size_t per_iteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(per_iteration));
}

void BM_HashHex(benchmark::State& state) {
  const auto bytes = random_bytes(kBlobBytes, 1);
  for (auto _ : state) benchmark::DoNotOptimize(blobs::hash_hex(bytes));
  count_bytes(state, kBlobBytes);
}
BENCHMARK(BM_HashHex)->Unit(benchmark::kMillisecond);

void BM_PutNew(benchmark::State& state) {
  const BenchStore bench("put");
  auto bytes = random_bytes(kBlobBytes, 2);
  std::uint64_t serial = 0;
  for (auto _ : state) {
    ++serial;
    std::memcpy(bytes.data(), &serial, sizeof serial);  // new content, so a real write each time
    const auto hash = bench.store().put(bytes);
    if (!hash) {
      state.SkipWithError(hash.error().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(bench.file(*hash));
    state.ResumeTiming();
  }
  count_bytes(state, kBlobBytes);
}
BENCHMARK(BM_PutNew)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PutStored(benchmark::State& state) {
  const BenchStore bench("put-stored");
  const auto bytes = random_bytes(kBlobBytes, 3);
  (void)bench.store().put(bytes);
  for (auto _ : state) {
    if (!bench.store().put(bytes)) {
      state.SkipWithError("put failed");
      break;
    }
  }
  count_bytes(state, kBlobBytes);
}
BENCHMARK(BM_PutStored)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Verify(benchmark::State& state) {
  const char* given_dir = std::getenv("BLOBS_BENCH_STORE");
  const char* given_hash = std::getenv("BLOBS_BENCH_HASH");
  const BenchStore own("verify");
  std::optional<blobs::Store> given;
  std::string hash;
  if (given_dir != nullptr && given_hash != nullptr) {
    given = *blobs::Store::open(given_dir);
    hash = given_hash;
  } else {
    hash = *own.store().put(random_bytes(kBlobBytes, 4));
  }
  const blobs::Store& store = given ? *given : own.store();
  const auto size = store.get(hash, SIZE_MAX).value_or(std::vector<std::uint8_t>{}).size();
  for (auto _ : state) {
    if (auto ok = store.verify(hash); !ok) {
      state.SkipWithError(ok.error().c_str());
      break;
    }
  }
  count_bytes(state, size);
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAndCheck(benchmark::State& state) {
  const BenchStore bench("get");
  const std::string hash = *bench.store().put(random_bytes(kBlobBytes, 5));
  for (auto _ : state) {
    const auto bytes = bench.store().get(hash, kBlobBytes);
    if (!bytes || !blobs::verify(hash, *bytes)) {
      state.SkipWithError("get failed");
      break;
    }
  }
  count_bytes(state, kBlobBytes);
}
BENCHMARK(BM_GetAndCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
