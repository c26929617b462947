/*
 * Writes ChangeData in the frozen format-1 byte layout and parses it back with full checks, and
 * also provides the BLAKE3 hash and hex form. Writer appends bytes, LEB128 varints,
 * length-prefixed text and op refs. Reader mirrors it with a sticky error: after the first fault
 * every read yields zero, so decode_change can read a whole section and test ok() once. Scalars
 * travel as a tag byte plus payload, written by a variant visitor and read by a switch. Decoding
 * bounds every count by the bytes left before allocating, limits counters, checks actor indexes
 * against the table and refuses trailing bytes.
 */
#include "runtime/persist/change.hpp"

#include <blake3.h>

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace persist {
namespace {

// Value tags of a Put. Booleans carry their value in the tag.
enum ScalarTag : std::uint8_t {
  kText = 0,
  kInt = 1,
  kUint = 2,
  kFloat = 3,
  kFalse = 4,
  kTrue = 5,
  kCounter = 6,
  kTimestamp = 7,
};

// The action takes bits 0-1, so OpAction must stay within four values.
constexpr std::uint8_t kActionMask = 0x03;
constexpr std::uint8_t kListBit = 0x04;
constexpr std::uint8_t kInsertBit = 0x08;

// Counters stay far below the top of the range so that start_op + n never wraps.
constexpr std::uint64_t kMaxCounter = std::uint64_t{1} << 62;

// Maps signed values to unsigned so that small magnitudes get short varints: 0→0, −1→1, 1→2, −2→3.
// v >> 63 is all ones for negatives.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// The inverse mapping: 3 gives (3 >> 1) ^ −1 = 1 ^ ~0 = −2.
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

class Writer {
 public:
  void byte(std::uint8_t b) { out_.push_back(b); }
  // Seven bits per byte, low bits first, with the high bit meaning more follows: 300 becomes 0xAC
  // 0x02.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void text(std::string_view s) {
    varint(s.size());
    raw({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  // A zero counter (root, or list head) is written without an actor, in one byte.
  void ref(OpRef r) {
    varint(r.counter);
    if (r.counter != 0) varint(r.actor);
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads stop at the first fault: later reads return zeros and the fault is reported once.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  std::uint8_t byte() {
    if (!ok()) return 0;
    if (remaining() < 1) {
      fail("change is truncated");
      return 0;
    }
    return in_[pos_++];
  }
  // At shift 63 only one bit still fits in 64, so the tenth byte must be 0 or 1, which also ends
  // the number.
  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; ok(); shift += 7) {
      const std::uint8_t b = byte();
      if (shift == 63 && b > 1) {
        fail("change holds a number that is too large");
        return 0;
      }
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    return 0;
  }
  // The result is a view into the input, not a copy; n is compared with remaining() before the
  // cast, so the cast cannot cut it down.
  std::span<const std::uint8_t> raw(std::uint64_t n) {
    if (!ok()) return {};
    if (n > remaining()) {
      fail("change is truncated");
      return {};
    }
    auto out = in_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    std::array<std::uint8_t, N> out{};
    auto bytes = raw(N);
    if (bytes.size() == N) std::memcpy(out.data(), bytes.data(), N);
    return out;
  }
  std::string text() {
    auto bytes = raw(varint());
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A count of items that take at least `min_size` bytes each; larger counts cannot be genuine
  // and would only make us allocate.
  std::size_t count(std::size_t min_size) {
    const std::uint64_t n = varint();
    // The division avoids overflow in n·min_size: with 10 bytes left and min_size 4, at most 2
    // items pass.
    if (ok() && n > remaining() / min_size) fail("change is truncated");
    return ok() ? static_cast<std::size_t>(n) : 0;
  }
  OpRef ref(std::size_t actors) {
    OpRef r;
    r.counter = varint();
    if (r.counter == 0) return r;
    const std::uint64_t actor = varint();
    // On failure, actor 0 is stored, so an out-of-range index never reaches the cast.
    if (ok() && r.counter > kMaxCounter) fail("change holds an operation id that is too large");
    if (ok() && actor >= actors) fail("change refers to an actor it does not list");
    r.actor = static_cast<std::uint32_t>(ok() ? actor : 0);
    return r;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::string error_;
};

// Booleans have no payload; a double is written as its 8 bytes, least significant first, whatever
// the host byte order.
void write_scalar(Writer& w, const Scalar& value) {
  struct Visit {
    Writer& w;
    void operator()(const std::string& v) const {
      w.byte(kText);
      w.text(v);
    }
    void operator()(std::int64_t v) const {
      w.byte(kInt);
      w.varint(zigzag(v));
    }
    void operator()(std::uint64_t v) const {
      w.byte(kUint);
      w.varint(v);
    }
    void operator()(double v) const {
      w.byte(kFloat);
      const auto bits = std::bit_cast<std::uint64_t>(v);
      for (int i = 0; i < 8; ++i) w.byte(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    void operator()(bool v) const { w.byte(v ? kTrue : kFalse); }
    void operator()(Counter v) const {
      w.byte(kCounter);
      w.varint(zigzag(v.value));
    }
    void operator()(Timestamp v) const {
      w.byte(kTimestamp);
      w.varint(zigzag(v.millis));
    }
  };
  std::visit(Visit{w}, value);
}

Scalar read_scalar(Reader& r) {
  switch (r.byte()) {
    case kText: return r.text();
    case kInt: return unzigzag(r.varint());
    case kUint: return r.varint();
    case kFloat: {
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(r.byte()) << (8 * i);
      return std::bit_cast<double>(bits);
    }
    case kFalse: return false;
    case kTrue: return true;
    case kCounter: return Counter{unzigzag(r.varint())};
    case kTimestamp: return Timestamp{unzigzag(r.varint())};
    // The false returned here is never used, because the caller checks ok() before keeping the op.
    default: r.fail("change holds a value of an unknown type"); return false;
  }
}

}  // namespace

std::vector<std::uint8_t> encode_change(const ChangeData& change) {
  Writer w;
  w.byte(kChangeFormat);
  // at(0) throws std::out_of_range when there are no actors; this also makes the size() − 1 below
  // at least 0.
  w.raw(change.actors.at(0));
  w.varint(change.seq);
  w.varint(change.start_op);
  w.varint(change.deps.size());
  for (const auto& dep : change.deps) w.raw(dep);
  // The author is written separately above, so only the others are counted.
  w.varint(change.actors.size() - 1);
  for (std::size_t i = 1; i < change.actors.size(); ++i) w.raw(change.actors[i]);
  w.varint(change.ops.size());
  for (const Op& op : change.ops) {
    w.byte(static_cast<std::uint8_t>(static_cast<std::uint8_t>(op.action) | (op.list ? kListBit : 0) |
                                     (op.insert ? kInsertBit : 0)));
    w.ref(op.obj);
    if (op.list) {
      w.ref(op.elem);
    } else {
      w.text(op.key);
    }
    w.varint(op.pred.size());
    for (OpRef p : op.pred) w.ref(p);
    // Only Put carries a value, and decode_change reads one only for Put.
    if (op.action == OpAction::Put) write_scalar(w, op.value);
  }
  return w.take();
}

std::expected<ChangeData, std::string> decode_change(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  const std::uint8_t format = r.byte();
  // An empty input gets its own message instead of "truncated".
  if (!r.ok()) return std::unexpected("change is empty");
  if (format != kChangeFormat) {
    return std::unexpected("change has format " + std::to_string(format) + ", which this version cannot read");
  }
  ChangeData change;
  change.actors.push_back(r.fixed<16>());
  change.seq = r.varint();
  change.start_op = r.varint();
  // Each dependency is a 32-byte hash, so its count is bounded by 32 bytes apiece.
  change.deps.resize(r.count(32));
  for (auto& dep : change.deps) dep = r.fixed<32>();
  const std::size_t others = r.count(16);
  for (std::size_t i = 0; i < others; ++i) change.actors.push_back(r.fixed<16>());
  // Smallest operation: flags, root object, empty key, no pred = 4 bytes.
  change.ops.resize(r.count(4));
  if (!r.ok()) return std::unexpected(r.error());
  // The counter check is written as a subtraction so that it cannot overflow; ops.size() is
  // bounded by the input length and so stays far below kMaxCounter.
  if (change.seq == 0 || change.start_op == 0 || change.start_op > kMaxCounter - change.ops.size()) {
    return std::unexpected("change has an invalid sequence number or operation counter");
  }

  const std::size_t actors = change.actors.size();
  for (Op& op : change.ops) {
    const std::uint8_t flags = r.byte();
    // Any flag bit outside the three known fields is refused, rather than silently dropped.
    if (flags & ~(kActionMask | kListBit | kInsertBit)) r.fail("change holds an operation of an unknown kind");
    op.action = static_cast<OpAction>(flags & kActionMask);
    op.list = (flags & kListBit) != 0;
    op.insert = (flags & kInsertBit) != 0;
    // An insert is only valid on a list and never as a Delete.
    if (op.insert && (!op.list || op.action == OpAction::Delete)) r.fail("change holds an invalid insert");
    op.obj = r.ref(actors);
    if (op.list) {
      op.elem = r.ref(actors);
      // Counter 0 names the list head, which only makes sense as an insert position.
      if (!op.insert && op.elem.counter == 0) r.fail("change addresses the head of a list");
    } else {
      op.key = r.text();
    }
    // Each pred ref has a non-zero counter and so also an actor varint, which makes at least 2
    // bytes.
    op.pred.resize(r.count(2));
    for (OpRef& p : op.pred) {
      p = r.ref(actors);
      if (p.counter == 0) r.fail("change overwrites an invalid operation");
    }
    if (op.action == OpAction::Put) op.value = read_scalar(r);
    // Checking after each op stops the loop at the first faulty one.
    if (!r.ok()) return std::unexpected(r.error());
  }
  // An accepted input is consumed in full, with nothing after the last op.
  if (r.remaining() != 0) return std::unexpected("change has trailing bytes");
  return change;
}

ChangeHash hash_change(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  ChangeHash out{};
  // The hash covers exactly the bytes given, and finalize fills the whole ChangeHash.
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first: 0xAB becomes "ab".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace persist
