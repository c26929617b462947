// The binary change decoder: every byte string either decodes or is refused, and what decodes
// encodes again to a change that decodes to the same thing.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/check.hpp"
#include "runtime/persist/change.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto decoded = persist::decode_change(bytes);
  FUZZ_CHECK(persist::hash_change(bytes) == persist::hash_change(bytes));
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().empty());
    return 0;
  }
  FUZZ_CHECK(!decoded->actors.empty());
  const auto encoded = persist::encode_change(*decoded);
  const auto again = persist::decode_change(encoded);
  FUZZ_CHECK(again.has_value());
  // Compared as bytes: a float value may be NaN, which is not equal to itself.
  FUZZ_CHECK(persist::encode_change(*again) == encoded);
  FUZZ_CHECK(again->actors == decoded->actors && again->deps == decoded->deps);
  FUZZ_CHECK(again->ops.size() == decoded->ops.size());
  return 0;
}
