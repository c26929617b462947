/*
 * Tests the change codec and the in-memory document that uses it. The codec must round-trip every
 * operation shape and value exactly, keep the format 1 byte layout, keep the hash of a fixed
 * input, and refuse malformed or truncated bytes. A randomized run decodes mutated changes and
 * merges them into a document, checking that any refused merge leaves the document unchanged.
 */
#include "runtime/persist/change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "runtime/persist/json.hpp"

namespace persist {
namespace {

// Builds an actor id with every byte set to b, so tests get distinct actors that are easy to spot
// in encoded bytes.
ActorId actor_of(std::uint8_t b) {
  ActorId a{};
  a.fill(b);
  return a;
}

// Every operation shape and every value type, with the values at the edges of their range.
ChangeData sample_change() {
  ChangeData c;
  // Two actors, so references can use actor index 1 as well as the author at index 0.
  c.actors = {actor_of(0xa1), actor_of(0xb2)};
  c.seq = 7;
  c.start_op = 300;
  c.deps = {ChangeHash{}, ChangeHash{}};
  c.deps[1].fill(0xee);
  // Makes a map put with default object and preds, so only the key and the value vary between ops.
  auto put = [](std::string key, Scalar value) {
    Op op;
    op.key = std::move(key);
    op.value = std::move(value);
    return op;
  };
  // The first string holds an embedded NUL, so its length is passed explicitly; the last op checks
  // an empty key and an empty string.
  c.ops = {
      put("text", std::string("grüß\0dich", 10)),
      put("min", std::numeric_limits<std::int64_t>::min()),
      put("max", std::numeric_limits<std::int64_t>::max()),
      put("umax", std::numeric_limits<std::uint64_t>::max()),
      put("neg0", -0.0),
      put("inf", std::numeric_limits<double>::infinity()),
      put("yes", true),
      put("no", false),
      put("counter", Counter{-3}),
      put("stamp", Timestamp{1700000000123}),
      put("", std::string()),
  };
  Op make;
  make.action = OpAction::MakeList;
  make.key = "scans";
  // The preds name both actor indices, so references through the change's actor table are encoded.
  make.pred = {{5, 0}, {299, 1}};
  c.ops.push_back(make);
  Op insert;
  insert.action = OpAction::MakeMap;
  // An insert with no elem is an insert at the head of the list.
  insert.list = insert.insert = true;
  // Object {311, 0} does not exist anywhere; the codec round trip needs only well-formed bytes,
  // not references that resolve.
  insert.obj = {311, 0};
  c.ops.push_back(insert);
  Op after = put("", std::int64_t{1});
  after.list = after.insert = true;
  // The key is cleared because list operations address elements, not keys.
  after.key.clear();
  after.obj = {311, 0};
  after.elem = {312, 0};
  c.ops.push_back(after);
  Op del;
  del.action = OpAction::Delete;
  del.list = true;
  del.obj = {311, 0};
  del.elem = {40, 1};
  del.pred = {{40, 1}};
  c.ops.push_back(del);
  return c;
}

TEST(ChangeCodec, RoundTripsEveryOperationAndValue) {
  const ChangeData c = sample_change();
  const auto bytes = encode_change(c);
  // The first byte of every encoding is the format number.
  EXPECT_EQ(bytes.at(0), kChangeFormat);
  auto back = decode_change(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  // -0.0 compares equal to 0.0, so the equality check above cannot notice a lost sign; signbit on
  // op 4 (neg0) does.
  EXPECT_TRUE(std::signbit(std::get<double>(back->ops[4].value)));
}

// Stored changes must stay readable by later versions: this is format 1, byte for byte.
TEST(ChangeCodec, FormatOneIsFrozen) {
  ChangeData c;
  c.actors = {actor_of(0x11)};
  c.seq = 2;
  c.start_op = 200;
  c.deps = {ChangeHash{}};
  Op op;
  op.obj = {5, 0};
  op.key = "grid";
  op.pred = {{150, 0}};
  op.value = true;
  c.ops = {op};
  std::vector<std::uint8_t> expected = {1};
  expected.insert(expected.end(), 16, 0x11);                  // author
  // Varints are base-128 with the low bits first: 200 is 0xc8 0x01, that is 72 with the
  // continuation bit set, then 1 for 128.
  expected.insert(expected.end(), {0x02, 0xc8, 0x01, 0x01});  // seq 2, start_op 200, one dep
  expected.insert(expected.end(), 32, 0x00);                  // dep
  expected.insert(expected.end(), {0x00, 0x01});              // no other actors, one op
  // The pred counter 150 encodes the same way as 0x96 0x01 (22 with the continuation bit, then 1
  // for 128).
  expected.insert(expected.end(), {0x00, 0x05, 0x00, 0x04, 'g', 'r', 'i', 'd', 0x01, 0x96, 0x01, 0x00, 0x05});
  EXPECT_EQ(encode_change(c), expected);
  auto back = decode_change(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(ChangeCodec, HashIsBlake3) {
  // Pins the hash of the empty input to a fixed digest; apply_changes and load refuse any change
  // whose bytes do not hash to its recorded hash, so a changed hash function would fail here
  // first.
  EXPECT_EQ(to_hex(hash_change({})), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(ChangeCodec, RefusesMalformedChanges) {
  const auto good = encode_change(sample_change());
  // Copies the good encoding with the byte at one offset replaced.
  auto with = [&](std::size_t at, std::uint8_t value) {
    auto b = good;
    b.at(at) = value;
    return b;
  };
  // Offsets into the sample: 0 format, 1..16 actor, 17 seq, 18-19 start_op, 20 deps count.
  const std::size_t first_op = 1 + 16 + 1 + 2 + 1 + 64 + 1 + 16 + 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> huge_count = {1};
  huge_count.insert(huge_count.end(), 16, 0);
  // Author all zero, seq 1, start_op 1, then a deps count of 0xffffffff (four 0xff carry 28
  // one-bits, 0x0f the last four) with no bytes left to hold it.
  huge_count.insert(huge_count.end(), {1, 1, 0xff, 0xff, 0xff, 0xff, 0x0f});
  std::vector<std::uint8_t> long_varint = {1};
  long_varint.insert(long_varint.end(), 16, 0);
  // Eleven bytes that all have the continuation bit set: longer than the ten a 64-bit varint can
  // take.
  long_varint.insert(long_varint.end(), 11, 0xff);
  const Case cases[] = {
      {"empty", {}},
      {"newer format", with(0, 2)},
      {"seq 0", with(17, 0)},
      {"trailing byte",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }()},
      {"unknown flag bits", with(first_op, 0x10)},
      {"insert into a map", with(first_op, 0x08)},
      {"unknown value tag", with(first_op + 7, 9)},  // flags, obj, len 4, "text" -> tag
      {"count larger than the input", huge_count},
      {"varint over 64 bits", long_varint},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_change(c.bytes)) << c.name;
  }
  // Every proper prefix, the empty one included, must be refused, so no field may be read past the
  // end.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(decode_change(std::span(good).first(n))) << "truncated to " << n;
  }
}

// Two real changes: the first builds maps and lists, the second edits them.
std::vector<Change> real_changes() {
  auto doc = new_memory_document(actor_of(0x42));
  // A fresh document has no open transaction, so begin() is dereferenced unchecked.
  auto t = std::move(*doc->begin());
  (void)t->put(kRoot, "mode", std::string("photo"));
  (void)t->put(kRoot, "n", std::int64_t{-5});
  (void)t->put(kRoot, "u", std::uint64_t{5});
  (void)t->put(kRoot, "f", 2.5);
  (void)t->put(kRoot, "c", Counter{3});
  (void)t->put(kRoot, "t", Timestamp{99});
  const ObjId settings = *t->put_object(kRoot, "settings", ObjType::Map);
  (void)t->put(settings, "grid", true);
  const ObjId scans = *t->put_object(kRoot, "scans", ObjType::List);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each scan goes in at index 0, so the newest comes first: scans ends as code 2, code 1, code
    // 0.
    const ObjId scan = *t->insert_object(scans, 0, ObjType::Map);
    (void)t->put(scan, "raw", std::string("code ") + std::to_string(i));
  }
  (void)t->commit();
  // In the second change, delete_at(1) drops code 1, set(0) replaces code 2, and insert at index 2
  // appends to what is then a two-element list.
  t = std::move(*doc->begin());
  (void)t->put(settings, "grid", false);
  (void)t->delete_key(kRoot, "n");
  (void)t->delete_at(scans, 1);
  (void)t->set(scans, 0, std::string("replaced"));
  (void)t->insert(scans, 2, std::int64_t{7});
  (void)t->insert_object(scans, 1, ObjType::List);
  (void)t->commit();
  return doc->changes();
}

// Random and mutated input: the decoder and the document either refuse it or take it whole,
// and never read out of bounds (the sanitizer builds check that).
TEST(ChangeCodec, SurvivesRandomAndMutatedInput) {
  // A fixed seed makes every failure reproducible.
  std::mt19937_64 rng(20260101);
  const auto base = real_changes();
  ASSERT_EQ(base.size(), 2u);
  int decoded_count = 0;
  int applied = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes;
    // One round in five is random bytes with the format byte forced, so decoding gets past its
    // first check; the others overwrite one to three bytes of the second real change and sometimes
    // truncate it.
    if (round % 5 == 0) {
      bytes.resize(rng() % 200);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      if (!bytes.empty()) bytes[0] = kChangeFormat;
    } else {
      bytes = base[1].bytes;
      for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
        bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
      }
      if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
    }
    auto decoded = decode_change(bytes);
    if (!decoded) continue;
    ++decoded_count;
    // Anything that decodes must re-encode to bytes that decode again and encode identically.
    auto again = decode_change(encode_change(*decoded));
    ASSERT_TRUE(again);
    // NaN payloads make value comparison useless; compare the encodings instead.
    EXPECT_EQ(encode_change(*again), encode_change(*decoded));

    // Whatever decodes must be safe to merge, and a refused change must leave no trace.
    auto doc = new_memory_document(actor_of(0x01));
    // Only the first real change is applied, so mutated copies of the second still find their
    // dependency.
    ASSERT_TRUE(doc->apply_changes(std::span(base).first(1)));
    const std::string before = to_json(*doc);
    // The change carries the hash of its mutated bytes, so it passes the hash check and reaches
    // decoding and applying.
    const Change change{hash_change(bytes), bytes};
    if (doc->apply_changes(std::span(&change, 1))) {
      ++applied;
    } else {
      // A refused change must leave both the contents and the heads exactly as they were.
      EXPECT_EQ(to_json(*doc), before);
      EXPECT_EQ(doc->heads(), std::vector{base[0].hash});
    }
  }
  // The floors make sure enough inputs get past decoding and applying for the checks above to mean
  // something.
  EXPECT_GT(decoded_count, 300);
  EXPECT_GT(applied, 100);
}

}  // namespace
}  // namespace persist
