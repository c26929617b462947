#pragma once

// A JSON-like CRDT document: a root map holding nested maps and lists and scalar values.
// Every committed transaction becomes one change (actor, sequence number, dependencies,
// operations) identified by its hash; changes from other actors merge deterministically
// whatever the order they arrive in:
//   - a map key shows the write that is last in Lamport order (equal times: the greater actor
//     id); a delete removes only the writes it saw, so a concurrent put survives it;
//   - a list is a replicated growable array: concurrent inserts at one place are all kept
//     (newest first), and a delete removes only the element values it saw.
// Counters and timestamps are plain values that merge like any other.
//
// Not thread-safe: one thread owns a document and its transactions.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace persist {

using ActorId = std::array<std::uint8_t, 16>;
using ChangeHash = std::array<std::uint8_t, 32>;

// Identifies an object (map or list) in a document. The root map has the default id. Other ids
// hold for the document object that gave them out: another replica, or the same database
// opened again, may number its actors differently, so look objects up again by key.
struct ObjId {
  std::uint64_t counter = 0;  // Lamport counter of the operation that created it; 0 = root
  std::uint32_t actor = 0;    // index into the document's actor table
  friend auto operator<=>(const ObjId&, const ObjId&) = default;
};
inline constexpr ObjId kRoot{};

enum class ObjType : std::uint8_t { Map, List };

struct Counter {
  std::int64_t value = 0;
  friend bool operator==(const Counter&, const Counter&) = default;
};
struct Timestamp {
  std::int64_t millis = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

using Scalar = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Counter, Timestamp>;

// What a key or index holds: a scalar or a nested object.
struct ObjectRef {
  ObjId id;
  ObjType type = ObjType::Map;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};
using Value = std::variant<Scalar, ObjectRef>;

// One committed change, in the portable form that is stored and exchanged.
struct Change {
  ChangeHash hash{};
  std::vector<std::uint8_t> bytes;  // encoded change (change.hpp); the hash is BLAKE3 of these bytes
  friend bool operator==(const Change&, const Change&) = default;
};

class Document;

// Writes made inside a transaction become visible to reads at once and become one change at
// commit. A transaction that is destroyed without commit is rolled back. It must not outlive
// its document (if it does, every call fails).
class Transaction {
 public:
  virtual ~Transaction() = default;

  virtual std::expected<void, std::string> put(ObjId map, std::string_view key, Scalar value) = 0;
  virtual std::expected<ObjId, std::string> put_object(ObjId map, std::string_view key, ObjType type) = 0;
  virtual std::expected<void, std::string> delete_key(ObjId map, std::string_view key) = 0;

  virtual std::expected<void, std::string> insert(ObjId list, std::size_t index, Scalar value) = 0;
  virtual std::expected<ObjId, std::string> insert_object(ObjId list, std::size_t index, ObjType type) = 0;
  virtual std::expected<void, std::string> set(ObjId list, std::size_t index, Scalar value) = 0;
  virtual std::expected<void, std::string> delete_at(ObjId list, std::size_t index) = 0;

  // Durable before it returns (for a stored document). Returns the new change's hash, or
  // nothing when the transaction made no operations. When the change cannot be stored, its
  // writes are rolled back and the error is returned. Either way the transaction is over.
  virtual std::expected<std::optional<ChangeHash>, std::string> commit() = 0;
};

class Document {
 public:
  virtual ~Document() = default;

  // Reads see the open transaction's writes.
  virtual std::optional<Value> get(ObjId map, std::string_view key) const = 0;
  virtual std::optional<Value> get_at(ObjId list, std::size_t index) const = 0;
  virtual std::size_t length(ObjId obj) const = 0;  // list elements or map keys
  virtual std::vector<std::string> keys(ObjId map) const = 0;

  virtual std::vector<ChangeHash> heads() const = 0;
  virtual ActorId actor() const = 0;

  // At most one transaction is open at a time.
  virtual std::expected<std::unique_ptr<Transaction>, std::string> begin() = 0;

  // Exchange with other replicas of the same document. `changes` lists the applied changes,
  // each after its dependencies. `apply_changes` ignores duplicates, keeps changes whose
  // dependencies are missing until they arrive, and refuses changes that do not match their
  // hash or do not fit the document; the others are applied (and stored) even when the result
  // is an error naming a refused one. Refused while a transaction is open.
  virtual std::vector<Change> changes() const = 0;
  virtual std::expected<void, std::string> apply_changes(std::span<const Change> changes) = 0;
};

// A document that lives only in memory (headless shots, tests).
std::unique_ptr<Document> new_memory_document(std::optional<ActorId> actor = std::nullopt);

}  // namespace persist
