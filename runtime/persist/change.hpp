#pragma once

// The binary form of a change: what is hashed, stored in the database and exchanged between
// replicas. Stored bytes must stay readable by every later version, so the layout below is
// frozen for format 1; anything new gets a new format number in the first byte.
//
//   u8       format (1)
//   16 bytes author actor
//   varint   seq                   1 for the author's first change
//   varint   start_op              Lamport counter of the first operation; op i has start_op + i
//   varint   n, n x 32 bytes       dependencies (change hashes)
//   varint   n, n x 16 bytes       other actors that the operations refer to (index 1..n)
//   varint   n, n x operation
//
// An operation:
//   u8       flags                 bits 0-1 action, bit 2 list operation, bit 3 insert
//   ref      object                varint counter; the actor index follows unless the counter is 0 (root)
//   either   varint length + key bytes           (map operation)
//   or       ref element                         (list operation; counter 0 = list head, insert only)
//   varint   n, n x ref            pred: the values this operation overwrites or deletes
//   value                          Put only: u8 tag + payload (see kScalarTag in change.cpp)
//
// Varints are unsigned LEB128; signed integers are zigzag-coded first.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "runtime/persist/document.hpp"

namespace persist {

inline constexpr std::uint8_t kChangeFormat = 1;

// An operation id: a Lamport counter and an actor index. In an encoded change the index points
// into the change's actor table; inside a document, into the document's.
struct OpRef {
  std::uint64_t counter = 0;
  std::uint32_t actor = 0;
  friend bool operator==(const OpRef&, const OpRef&) = default;
};

enum class OpAction : std::uint8_t { Put, MakeMap, MakeList, Delete };

struct Op {
  OpAction action = OpAction::Put;
  bool list = false;    // addresses a list element rather than a map key
  bool insert = false;  // list only: a new element after `elem`
  OpRef obj;
  std::string key;  // map operations
  OpRef elem;       // list operations
  std::vector<OpRef> pred;
  Scalar value;  // Put only
  friend bool operator==(const Op&, const Op&) = default;
};

struct ChangeData {
  std::vector<ActorId> actors;  // [0] is the author
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::vector<ChangeHash> deps;
  std::vector<Op> ops;
  friend bool operator==(const ChangeData&, const ChangeData&) = default;
};

std::vector<std::uint8_t> encode_change(const ChangeData& change);

// Never trusts its input: anything malformed is an error, whatever the bytes.
std::expected<ChangeData, std::string> decode_change(std::span<const std::uint8_t> bytes);

ChangeHash hash_change(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal, for messages and tools.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace persist
