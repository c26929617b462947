// Loading stored changes into a document, as opening a store replays its rows. The input is a
// list of changes, each a 2-byte little-endian length and that many bytes; a length with its
// top bit set stands for a row whose stored hash does not match its bytes.
//
// Whatever is accepted must give a document that a second replica, fed the first one's change
// list, reproduces exactly: replay and merge are deterministic.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "fuzz/check.hpp"
#include "runtime/persist/change.hpp"
#include "runtime/persist/document.hpp"
#include "runtime/persist/json.hpp"
#include "runtime/persist/replica.hpp"

namespace {

std::vector<persist::Change> split_changes(std::span<const std::uint8_t> input) {
  std::vector<persist::Change> changes;
  std::size_t at = 0;
  while (at + 2 <= input.size()) {
    const std::size_t header = input[at] | std::size_t{input[at + 1]} << 8;
    at += 2;
    const std::size_t length = std::min(header & 0x7fff, input.size() - at);
    persist::Change change;
    change.bytes.assign(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + length));
    change.hash = persist::hash_change(change.bytes);
    if ((header & 0x8000) != 0) change.hash[0] ^= 1;
    changes.push_back(std::move(change));
    at += length;
  }
  return changes;
}

persist::ActorId actor(std::uint8_t last) {
  persist::ActorId id{};
  id[15] = last;
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto changes = split_changes({data, size});
  if (changes.size() > 64) return 0;

  auto first = persist::new_replica(actor(1));
  const auto skipped = first->load(changes);
  const std::string json = persist::to_json(*first);
  const auto applied = first->changes();
  FUZZ_CHECK(applied.size() + skipped.size() <= changes.size());
  for (const auto& change : applied) FUZZ_CHECK(persist::hash_change(change.bytes) == change.hash);

  auto second = persist::new_memory_document(actor(2));
  const auto replayed = second->apply_changes(applied);
  FUZZ_CHECK(replayed.has_value());
  FUZZ_CHECK(persist::to_json(*second) == json);
  auto heads = first->heads();
  auto second_heads = second->heads();
  std::sort(heads.begin(), heads.end());
  std::sort(second_heads.begin(), second_heads.end());
  FUZZ_CHECK(second_heads == heads);

  // Changes arriving in any order converge: those that come before their dependencies wait.
  auto third = persist::new_memory_document(actor(3));
  const std::vector<persist::Change> reversed(applied.rbegin(), applied.rend());
  const auto converged = third->apply_changes(reversed);
  if (!converged) std::fprintf(stderr, "reversed: %s\n", converged.error().c_str());
  FUZZ_CHECK(converged.has_value());
  FUZZ_CHECK(persist::to_json(*third) == json);

  // The document stays writable after whatever it loaded.
  auto transaction = first->begin();
  FUZZ_CHECK(transaction.has_value());
  FUZZ_CHECK((*transaction)->put(persist::kRoot, "fuzz", std::int64_t{1}).has_value());
  FUZZ_CHECK((*transaction)->commit().has_value());
  return 0;
}
