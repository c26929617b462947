/*
 * Exercises the in-memory CRDT document only through its public interface: transaction visibility
 * and rollback, refusal of bad writes, list edits by index, deterministic merges of concurrent
 * edits, holding changes until their dependencies arrive, refusal of changes that do not fit, and
 * a seeded random run that checks convergence. Changes pass between replicas only through
 * changes() and apply_changes(). Two replicas count as equal when their to_json text and their
 * heads() match. The helpers begin, sync and edit wrap the document calls in gtest checks, so each
 * test body reads as a sequence of edits and exchanges.
 */
#include "runtime/persist/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "runtime/persist/change.hpp"
#include "runtime/persist/json.hpp"

namespace persist {
namespace {

// Every byte is b, so a larger b gives an actor id that compares greater byte by byte; the merge
// tests rely on actor_of(2) sorting after actor_of(1).
ActorId actor_of(std::uint8_t b) {
  ActorId a{};
  a.fill(b);
  return a;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
// return void.
std::unique_ptr<Transaction> begin(Document& doc) {
  auto t = doc.begin();
  EXPECT_TRUE(t) << t.error();
  return std::move(*t);
}

// Sends from's whole history every time; this works for repeated syncs because apply_changes
// ignores duplicates. A failed ASSERT here returns only from sync, not from the calling test.
void sync(const Document& from, Document& to) {
  const auto changes = from.changes();
  auto applied = to.apply_changes(changes);
  ASSERT_TRUE(applied) << applied.error();
}

// Gives nullopt both for an absent key and for a key that holds an object, so callers can compare
// the result directly with a Scalar.
std::optional<Scalar> scalar(const Document& doc, ObjId obj, std::string_view key) {
  auto v = doc.get(obj, key);
  if (!v || !std::holds_alternative<Scalar>(*v)) return std::nullopt;
  return std::get<Scalar>(*v);
}

TEST(Document, TransactionWritesAreVisibleAndDroppedWritesVanish) {
  auto doc = new_memory_document(actor_of(1));
  {
    auto t = begin(*doc);
    ASSERT_TRUE(t->put(kRoot, "mode", std::string("photo")));
    const ObjId settings = *t->put_object(kRoot, "settings", ObjType::Map);
    ASSERT_TRUE(t->put(settings, "grid", true));
    EXPECT_EQ(scalar(*doc, settings, "grid"), Scalar(true));
    // begin is refused while t is still open.
    EXPECT_FALSE(doc->begin()) << "a second transaction must wait for the first";
    auto committed = t->commit();
    ASSERT_TRUE(committed && *committed);
    // On an empty document, the one commit becomes the only head.
    EXPECT_EQ(doc->heads(), std::vector{**committed});
    EXPECT_FALSE(t->put(kRoot, "late", true)) << "writes after commit must be refused";
  }
  // Snapshot after the first commit; the dropped transaction below must bring the document back to
  // exactly this text and these heads.
  const std::string json = to_json(*doc);
  const auto heads = doc->heads();
  {
    auto t = begin(*doc);
    ASSERT_TRUE(t->put(kRoot, "mode", std::string("video")));
    ASSERT_TRUE(t->delete_key(kRoot, "settings"));
    const ObjId scans = *t->put_object(kRoot, "scans", ObjType::List);
    ASSERT_TRUE(t->insert(scans, 0, std::int64_t{1}));
    // Reads already see the uncommitted writes: "settings" is deleted and "scans" is added, which
    // leaves "mode" and "scans".
    EXPECT_EQ(doc->length(kRoot), 2u);
  }  // dropped without commit
  EXPECT_EQ(to_json(*doc), json);
  EXPECT_EQ(doc->heads(), heads);
  EXPECT_EQ(doc->changes().size(), 1u);

  auto t = begin(*doc);
  auto nothing = t->commit();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing) << "a transaction without writes makes no change";
}

TEST(Document, RefusesWritesToMissingOrMismatchedObjects) {
  auto doc = new_memory_document(actor_of(1));
  auto t = begin(*doc);
  const ObjId list = *t->put_object(kRoot, "list", ObjType::List);
  const ObjId map = *t->put_object(kRoot, "map", ObjType::Map);
  ASSERT_TRUE(t->insert(list, 0, std::string("a")));
  EXPECT_FALSE(t->put(list, "k", true));
  EXPECT_FALSE(t->insert(map, 0, true));
  // No operation ever created ObjId{999, 0}, so it names no object.
  EXPECT_FALSE(t->put(ObjId{999, 0}, "k", true));
  // The list has one element: insert accepts index 0 or 1 (1 appends), while set and delete_at
  // accept only 0.
  EXPECT_FALSE(t->insert(list, 2, true));
  EXPECT_FALSE(t->set(list, 1, true));
  EXPECT_FALSE(t->delete_at(list, 1));
  EXPECT_TRUE(t->delete_key(map, "absent")) << "deleting what is not there is no fault";
  EXPECT_EQ(doc->get_at(list, 5), std::nullopt);
  EXPECT_EQ(doc->get(list, "k"), std::nullopt);
  EXPECT_EQ(doc->length(ObjId{999, 0}), 0u);
}

TEST(Document, ListEditsByIndex) {
  auto doc = new_memory_document(actor_of(1));
  auto t = begin(*doc);
  const ObjId list = *t->put_object(kRoot, "l", ObjType::List);
  for (std::int64_t i = 0; i < 5; ++i) ASSERT_TRUE(t->insert(list, static_cast<std::size_t>(i), i));
  ASSERT_TRUE(t->insert(list, 0, std::int64_t{-1}));  // -1 0 1 2 3 4
  ASSERT_TRUE(t->delete_at(list, 2));                 // -1 0 2 3 4
  ASSERT_TRUE(t->set(list, 3, std::string("x")));     // -1 0 2 x 4
  // Index 5 equals the current length, so the map is appended at the end.
  const ObjId inner = *t->insert_object(list, 5, ObjType::Map);
  ASSERT_TRUE(t->put(inner, "k", false));
  ASSERT_TRUE(t->commit());
  EXPECT_EQ(to_json(*doc), R"({"l":[-1,0,2,"x",4,{"k":false}]})");
  auto value = doc->get_at(list, 5);
  ASSERT_TRUE(value && std::holds_alternative<ObjectRef>(*value));
  EXPECT_EQ(std::get<ObjectRef>(*value), (ObjectRef{inner, ObjType::Map}));
}

// Two replicas that started from the same change each make one edit without seeing the other's.
struct ConcurrentCase {
  // Function pointers, so the captureless lambdas in the table convert to them; merged is the JSON
  // both replicas must show after exchanging in both directions.
  const char* name;
  void (*left)(Document&);
  void (*right)(Document&);
  const char* merged;
};

// Expects the root key "l" to hold an object.
ObjId list_at(const Document& doc) { return std::get<ObjectRef>(*doc.get(kRoot, "l")).id; }

// Takes std::function so that callers can pass lambdas that capture, such as the document or a
// loop index.
void edit(Document& doc, const std::function<void(Transaction&)>& f) {
  auto t = begin(doc);
  f(*t);
  ASSERT_TRUE(t->commit());
}

TEST(Document, ConcurrentEditsMergeTheSameWayEverywhere) {
  // Base: {"k": 0, "l": ["a", "b"]}. Actor 2 sorts after actor 1, so it wins equal counters.
  const ConcurrentCase cases[] = {
      {"both put a key: the later actor wins the tie",
       [](Document& d) { edit(d, [](Transaction& t) { (void)t.put(kRoot, "k", std::int64_t{1}); }); },
       [](Document& d) { edit(d, [](Transaction& t) { (void)t.put(kRoot, "k", std::int64_t{2}); }); },
       R"({"k":2,"l":["a","b"]})"},
      {"a later Lamport time beats the actor order",
       [](Document& d) {
         // Two changes on the left, so its put of "k" has a later Lamport time than the right's
         // only put and wins even though actor 2 sorts higher.
         edit(d, [](Transaction& t) { (void)t.put(kRoot, "x", true); });
         edit(d, [](Transaction& t) { (void)t.put(kRoot, "k", std::int64_t{1}); });
       },
       [](Document& d) { edit(d, [](Transaction& t) { (void)t.put(kRoot, "k", std::int64_t{2}); }); },
       R"({"k":1,"l":["a","b"],"x":true})"},
      {"a delete does not remove a put it never saw",
       [](Document& d) { edit(d, [](Transaction& t) { (void)t.delete_key(kRoot, "k"); }); },
       [](Document& d) { edit(d, [](Transaction& t) { (void)t.put(kRoot, "k", std::int64_t{2}); }); },
       R"({"k":2,"l":["a","b"]})"},
      {"inserts at the same place keep both",
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.insert(list_at(d), 1, std::string("L")); }); },
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.insert(list_at(d), 1, std::string("R")); }); },
       R"({"k":0,"l":["a","R","L","b"]})"},
      {"runs typed at the same place stay together",
       [](Document& d) {
         // The second insert goes right after the replica's own first insert, so each run is
         // anchored on its own element. The expected merge therefore keeps each run whole and puts
         // actor 2's run first.
         edit(d, [&d](Transaction& t) {
           (void)t.insert(list_at(d), 1, std::string("L1"));
           (void)t.insert(list_at(d), 2, std::string("L2"));
         });
       },
       [](Document& d) {
         edit(d, [&d](Transaction& t) {
           (void)t.insert(list_at(d), 1, std::string("R1"));
           (void)t.insert(list_at(d), 2, std::string("R2"));
         });
       },
       R"({"k":0,"l":["a","R1","R2","L1","L2","b"]})"},
      {"a delete keeps a concurrent overwrite of the element",
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.delete_at(list_at(d), 0); }); },
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.set(list_at(d), 0, std::string("A")); }); },
       R"({"k":0,"l":["A","b"]})"},
      {"both delete the same element",
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.delete_at(list_at(d), 1); }); },
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.delete_at(list_at(d), 1); }); },
       R"({"k":0,"l":["a"]})"},
      {"an insert after a concurrently deleted element survives",
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.delete_at(list_at(d), 0); }); },
       [](Document& d) { edit(d, [&d](Transaction& t) { (void)t.insert(list_at(d), 1, std::string("a2")); }); },
       R"({"k":0,"l":["a2","b"]})"},
  };
  // Each case starts from new replicas so that no case sees another's history.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto left = new_memory_document(actor_of(1));
    auto right = new_memory_document(actor_of(2));
    edit(*left, [](Transaction& t) {
      (void)t.put(kRoot, "k", std::int64_t{0});
      const ObjId l = *t.put_object(kRoot, "l", ObjType::List);
      (void)t.insert(l, 0, std::string("a"));
      (void)t.insert(l, 1, std::string("b"));
    });
    // The right replica starts from the base change before either side edits, which makes the two
    // edits concurrent.
    sync(*left, *right);
    c.left(*left);
    c.right(*right);
    sync(*left, *right);
    // Changes go both ways, and the right's history now includes the left's changes; duplicates
    // are ignored.
    sync(*right, *left);
    EXPECT_EQ(to_json(*left), c.merged);
    EXPECT_EQ(to_json(*right), c.merged);
    EXPECT_EQ(left->heads(), right->heads());
    // Neither side's edit depends on the other's, so the merged history ends in two heads: the
    // last change from each side.
    EXPECT_EQ(left->heads().size(), 2u);
  }
}

TEST(Document, ChangesWaitForTheirDependenciesAndDuplicatesAreIgnored) {
  auto a = new_memory_document(actor_of(1));
  for (std::int64_t i = 0; i < 3; ++i) {
    edit(*a, [i](Transaction& t) { (void)t.put(kRoot, "n", i); });
  }
  const auto changes = a->changes();
  auto b = new_memory_document(actor_of(2));
  // Only the third change arrives. Its dependency is missing, so it is held: no heads and no "n".
  ASSERT_TRUE(b->apply_changes(std::span(changes).subspan(2)));
  EXPECT_TRUE(b->heads().empty());
  EXPECT_EQ(b->get(kRoot, "n"), std::nullopt);
  // The second change is still waiting for the first, so nothing is applied yet.
  ASSERT_TRUE(b->apply_changes(std::span(changes).subspan(1, 1)));
  EXPECT_TRUE(b->heads().empty());
  // This batch repeats held and duplicate changes. Once change 0 arrives, the held changes 1 and 2
  // can apply.
  const std::vector<Change> rest = {changes[2], changes[0], changes[0], changes[1]};
  ASSERT_TRUE(b->apply_changes(rest));
  EXPECT_EQ(b->heads(), a->heads());
  EXPECT_EQ(scalar(*b, kRoot, "n"), Scalar(std::int64_t{2}));
  // Duplicates are not stored twice.
  EXPECT_EQ(b->changes().size(), 3u);

  // A replica keeps committing on top of merged changes: the new change depends on them.
  edit(*b, [](Transaction& t) { (void)t.put(kRoot, "n", std::int64_t{9}); });
  sync(*b, *a);
  EXPECT_EQ(scalar(*a, kRoot, "n"), Scalar(std::int64_t{9}));
  EXPECT_EQ(a->heads(), b->heads());
}

TEST(Document, RefusesChangesThatDoNotHoldTogether) {
  auto a = new_memory_document(actor_of(1));
  edit(*a, [](Transaction& t) { (void)t.put(kRoot, "k", true); });
  Change wrong_hash = a->changes()[0];
  // Flipping one bit means the hash no longer matches the bytes.
  wrong_hash.hash[0] ^= 1;

  // Another writer reusing actor 1 (a copied database, say) makes a different first change.
  auto twin = new_memory_document(actor_of(1));
  // The twin's first change has the same actor and sequence number as a's but different content.
  edit(*twin, [](Transaction& t) { (void)t.put(kRoot, "k", false); });

  auto b = new_memory_document(actor_of(2));
  // A refused change leaves nothing behind.
  EXPECT_FALSE(b->apply_changes(std::span(&wrong_hash, 1)));
  EXPECT_TRUE(b->heads().empty());
  sync(*a, *b);
  // b already holds actor 1's first change from a, so the twin's clashing one does not fit and is
  // refused. The value from a stays.
  EXPECT_FALSE(b->apply_changes(twin->changes()));
  EXPECT_EQ(b->heads(), a->heads());
  EXPECT_EQ(scalar(*b, kRoot, "k"), Scalar(true));

  // Valid changes in the same batch as a refused one still apply.
  edit(*a, [](Transaction& t) { (void)t.put(kRoot, "k2", true); });
  std::vector<Change> batch = {wrong_hash, a->changes()[1]};
  // The call returns an error because of wrong_hash, yet the heads show that a's second change was
  // applied.
  EXPECT_FALSE(b->apply_changes(batch));
  EXPECT_EQ(b->heads(), a->heads());
}

// Builds a change directly from ChangeData, with the hash computed over the encoded bytes, so it
// passes the hash check and only its content is judged.
Change encoded(const ChangeData& data) {
  Change change;
  change.bytes = encode_change(data);
  change.hash = hash_change(change.bytes);
  return change;
}

// pred lists the operations this one overwrites or removes; the delete case below passes the put
// of "k" there.
Op map_op(OpAction action, OpRef obj, std::string key, Scalar value = {}, std::vector<OpRef> pred = {}) {
  Op op;
  op.action = action;
  op.obj = obj;
  op.key = std::move(key);
  op.value = std::move(value);
  op.pred = std::move(pred);
  return op;
}

// Changes from other replicas are judged only by what they depend on: whatever order a batch
// arrives in, the same changes are refused and the replicas agree.
TEST(Document, ChangesAreJudgedByWhatTheyDependOn) {
  const ActorId a = actor_of(1);
  const ActorId b = actor_of(2);
  // Actor 1 makes map "m" (op 1@1) and puts "k" (op 2@1).
  const Change made = encoded({{a}, 1, 1, {}, {map_op(OpAction::MakeMap, {}, "m"), map_op(OpAction::Put, {}, "k", true)}});
  struct Case {
    const char* name;
    ChangeData other;
    bool accepted;
  };
  // The first two cases differ only in whether they depend on made, so the refusal must come from
  // the missing dependency and not from arrival order.
  const std::vector<Case> cases = {
      {"writes into a map it depends on", {{b, a}, 1, 3, {made.hash}, {map_op(OpAction::Put, {1, 1}, "x", true)}}, true},
      {"writes into a map it has not seen", {{b, a}, 1, 3, {}, {map_op(OpAction::Put, {1, 1}, "x", true)}}, false},
      {"deletes a value it has not seen", {{b, a}, 1, 3, {}, {map_op(OpAction::Delete, {}, "k", {}, {{2, 1}})}}, false},
      {"skips its actor's previous change", {{a}, 2, 3, {}, {map_op(OpAction::Put, {}, "z", true)}}, false},
      {"reuses operation ids it has seen", {{b}, 1, 2, {made.hash}, {map_op(OpAction::Put, {}, "z", true)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Change other = encoded(c.other);
    std::vector<std::string> results;
    // Both arrival orders; the acceptance, the stored change count and the JSON must be the same
    // either way.
    for (const auto& batch : {std::vector<Change>{made, other}, std::vector<Change>{other, made}}) {
      auto doc = new_memory_document(actor_of(3));
      EXPECT_EQ(doc->apply_changes(batch).has_value(), c.accepted);
      // made is always kept; other is kept only when accepted.
      EXPECT_EQ(doc->changes().size(), c.accepted ? 2u : 1u);
      results.push_back(to_json(*doc));
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

// Replicas edit at random, trade their changes in random order with duplicates, and must end
// identical.
class Replicas {
 public:
  explicit Replicas(std::uint64_t seed) : rng_(seed) {
    for (std::uint8_t i = 0; i < 4; ++i) {
      ActorId actor{};
      for (auto& b : actor) b = static_cast<std::uint8_t>(rng_());
      // The first byte is the index, so the four actors are distinct and sort in index order.
      actor[0] = i;  // distinct even if the random bytes collide
      docs_.push_back(new_memory_document(actor));
    }
    // A shared start, so that most edits land on the same objects.
    edit(*docs_[0], [](Transaction& t) {
      (void)t.put_object(kRoot, "m", ObjType::Map);
      (void)t.put_object(kRoot, "l", ObjType::List);
    });
    // docs_[0] also syncs with itself, which is harmless because duplicates are ignored.
    for (auto& doc : docs_) sync(*docs_[0], *doc);
  }

  // One random step: in 30% of cases an exchange between two random replicas (possibly the same
  // one). Otherwise one to three writes, which are dropped in 10% of cases and committed in the
  // rest.
  void step() {
    Document& doc = pick(docs_);
    if (chance(30)) {
      exchange(pick(docs_), doc);
      return;
    }
    const std::string json = to_json(doc);
    const auto heads = doc.heads();
    auto t = begin(doc);
    for (int n = 1 + static_cast<int>(rng_() % 3); n > 0; --n) random_write(doc, *t);
    if (chance(10)) {
      // Destroying the transaction without commit rolls it back.
      t.reset();
      ASSERT_EQ(to_json(doc), json) << "a dropped transaction must leave nothing behind";
      ASSERT_EQ(doc.heads(), heads);
      return;
    }
    ASSERT_TRUE(t->commit());
  }

  // In the first round, docs_[3] sends last, after it has received every other replica's changes,
  // so all replicas end with the full history.
  void finish() {
    for (int round = 0; round < 2; ++round) {
      for (auto& from : docs_) {
        for (auto& to : docs_) exchange(*from, *to);
      }
    }
  }

  const std::vector<std::unique_ptr<Document>>& docs() const { return docs_; }

 private:
  // rng_() % 100 falls in 0..99, so chance(30) is true for 30 of the 100 values.
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  // Returns 0 when n is 0, which avoids a modulo by zero.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  template <typename T>
  T& pick(std::vector<T>& v) {
    return v[below(v.size())];
  }
  Document& pick(std::vector<std::unique_ptr<Document>>& v) { return *v[below(v.size())]; }

  // Shuffled, with duplicates, in several batches: later batches complete earlier ones.
  void exchange(const Document& from, Document& to) {
    auto changes = from.changes();
    const std::size_t n = changes.size();
    for (std::size_t i = 0; i < n / 4; ++i) changes.push_back(changes[below(n)]);
    std::shuffle(changes.begin(), changes.end(), rng_);
    std::size_t at = 0;
    while (at < changes.size()) {
      const std::size_t len = std::min(changes.size() - at, 1 + below(changes.size()));
      auto applied = to.apply_changes(std::span(changes).subspan(at, len));
      ASSERT_TRUE(applied) << applied.error();
      at += len;
    }
  }

  // Covers every Scalar alternative. Small ranges make equal values common across replicas.
  Scalar random_scalar() {
    switch (rng_() % 7) {
      case 0: return std::string("s") + std::to_string(rng_() % 100);
      case 1: return static_cast<std::int64_t>(rng_() % 200) - 100;
      case 2: return static_cast<std::uint64_t>(rng_());
      case 3: return static_cast<double>(rng_() % 1000) / 8.0;
      case 4: return chance(50);
      case 5: return Counter{static_cast<std::int64_t>(rng_() % 10)};
      default: return Timestamp{static_cast<std::int64_t>(rng_() % 100000)};
    }
  }

  // Reads see the open transaction's writes, so objects created earlier in the same transaction
  // can also be targets.
  void random_write(const Document& doc, Transaction& t) {
    std::vector<ObjectRef> objects;
    collect(doc, ObjectRef{kRoot, ObjType::Map}, objects);
    // Mostly the first list: concurrent inserts at the same place are what an RGA can get wrong.
    ObjectRef target = pick(objects);
    if (auto l = doc.get(kRoot, "l"); chance(50) && l && std::holds_alternative<ObjectRef>(*l)) {
      target = std::get<ObjectRef>(*l);
    }
    static const char* const kKeys[] = {"a", "b", "c"};
    const std::size_t len = doc.length(target.id);
    const auto kind = rng_() % 10;
    // For a map: 70% put, 10% nested object, 20% delete, over just three keys so that replicas
    // often collide.
    if (target.type == ObjType::Map) {
      const char* key = kKeys[below(std::size(kKeys))];
      if (kind < 7) {
        ASSERT_TRUE(t.put(target.id, key, random_scalar()));
      } else if (kind < 8) {
        ASSERT_TRUE(t.put_object(target.id, key, chance(50) ? ObjType::Map : ObjType::List));
      } else {
        ASSERT_TRUE(t.delete_key(target.id, key));
      }
    } else if (kind < 5 || len == 0) {
      ASSERT_TRUE(t.insert(target.id, below(len + 1), random_scalar()));
    } else if (kind < 6) {
      ASSERT_TRUE(t.insert_object(target.id, below(len + 1), chance(50) ? ObjType::Map : ObjType::List));
    } else if (kind < 7) {
      ASSERT_TRUE(t.set(target.id, below(len), random_scalar()));
    } else {
      ASSERT_TRUE(t.delete_at(target.id, below(len)));
    }
  }

  // Collects the root and every reachable map and list, depth first, so random_write can choose
  // among all live objects.
  static void collect(const Document& doc, ObjectRef obj, std::vector<ObjectRef>& out) {
    out.push_back(obj);
    auto visit = [&](const std::optional<Value>& v) {
      if (v && std::holds_alternative<ObjectRef>(*v)) collect(doc, std::get<ObjectRef>(*v), out);
    };
    if (obj.type == ObjType::Map) {
      for (const auto& key : doc.keys(obj.id)) visit(doc.get(obj.id, key));
    } else {
      for (std::size_t i = 0; i < doc.length(obj.id); ++i) visit(doc.get_at(obj.id, i));
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::unique_ptr<Document>> docs_;
};

// Eight fixed seeds make any failure reproducible.
TEST(Document, RandomConcurrentEditsConverge) {
  for (std::uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Replicas replicas(seed);
    for (int i = 0; i < 300; ++i) {
      replicas.step();
      // A failed ASSERT inside a helper returns only from that helper, so the test checks for it
      // here and stops.
      if (testing::Test::HasFatalFailure()) return;
    }
    replicas.finish();
    const auto& docs = replicas.docs();
    const std::string json = to_json(*docs[0]);
    // Guards against a run where the replicas agree only because the document stayed almost empty.
    EXPECT_GT(json.size(), 40u) << json;
    for (const auto& doc : docs) {
      EXPECT_EQ(to_json(*doc), json);
      EXPECT_EQ(doc->heads(), docs[0]->heads());
    }
    // A newcomer that gets everything at once, in history order, agrees too.
    auto fresh = new_memory_document(actor_of(0xff));
    // Any replica works here after finish(); changes() lists each change after its dependencies,
    // so the newcomer applies the history in order.
    sync(*docs[3], *fresh);
    EXPECT_EQ(to_json(*fresh), json);
    EXPECT_EQ(fresh->heads(), docs[0]->heads());
  }
}

}  // namespace
}  // namespace persist
