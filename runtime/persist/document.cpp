/*
 * Keeps a replicated document of nested maps and lists in memory and merges changes from other
 * replicas into it. A local transaction applies each operation to the document at once and logs
 * how to undo it. Commit encodes those operations as one change that depends on the current heads,
 * records it, and hands it to the sink. Incoming changes are checked against their hash, decoded,
 * and parked until their dependencies arrive. Then each is validated against the causal clock of
 * its dependencies and applied, and a change that fails part way is undone alone. One shared undo
 * log backs every rollback, so only one transaction or merge may be in progress at a time.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <unordered_map>
#include <utility>

#include "runtime/persist/change.hpp"
#include "runtime/persist/replica.hpp"

namespace persist {
namespace {

// Marks the end of a list or the absence of an element; lists are capped below this count so no
// real index equals it.
constexpr std::uint32_t kNone = 0xffffffff;
constexpr std::uint32_t kSelf = 0;  // the document's own actor is the first in its table

struct RefHash {
  std::size_t operator()(OpRef r) const noexcept {
    // Hashes an op id from both its counter and its actor index.
    return std::hash<std::uint64_t>{}(r.counter * 0x9e3779b97f4a7c15ULL ^ r.actor);
  }
};
struct ChangeHashHash {
  std::size_t operator()(const ChangeHash& h) const noexcept {
    std::size_t v = 0;
    // Uses the leading bytes of the change hash directly as the bucket hash.
    std::memcpy(&v, h.data(), sizeof v);
    return v;
  }
};

// Every id with counter 0 maps to the empty OpRef, which is the key the root object is stored
// under.
OpRef ref_of(ObjId id) { return id.counter == 0 ? OpRef{} : OpRef{id.counter, id.actor}; }
ObjId id_of(OpRef ref) { return ObjId{ref.counter, ref.actor}; }

// The first eight bytes of a hash, as sixteen hex digits, are enough to tell changes apart in
// error messages.
std::string short_hex(const ChangeHash& hash) { return to_hex(std::span(hash).first(8)); }

// One surviving value of a map key or list element. Concurrent writers leave several; the
// latest in Lamport order is the one that reads see. An object's id is the id of the
// operation that made it.
struct Entry {
  OpRef id;
  // Holds a scalar, or for an object only its type; the object's contents live in objects_ under
  // this entry's id.
  std::variant<Scalar, ObjType> value;
};

// One slot of a list, created by an insert operation whose id it keeps for good.
struct Element {
  OpRef id;
  // Index in elements of the next element in document order, or kNone at the end.
  std::uint32_t next = kNone;
  std::vector<Entry> values;  // empty once deleted; kept because later inserts may follow it
};

// A map or a list; only the members for its type are used.
struct Object {
  ObjType type = ObjType::Map;
  std::map<std::string, std::vector<Entry>, std::less<>> keys;  // never holds an empty vector
  // A list is a replicated growable array: elements linked in document order, each inserted
  // right after the element it was typed after, stored in arrival order.
  std::vector<Element> elements;
  // Index of the first element in document order, or kNone while the list is empty.
  std::uint32_t first = kNone;
  // Finds an element's slot from the id of the operation that inserted it.
  std::unordered_map<OpRef, std::uint32_t, RefHash> element_at;
  mutable std::vector<std::uint32_t> visible;  // elements that still have a value, in order
  // Set by every list mutation; visible_of rebuilds visible on the next read.
  mutable bool visible_stale = false;
};

// The decoded data is kept with the change, so it need not be decoded again once its dependencies
// arrive.
struct Pending {
  Change change;
  ChangeData data;
};

// What a change has seen: for each actor (by document index) the last sequence number and the
// highest operation counter among the changes it depends on, directly or through others. A
// change is judged against what it has seen, never against what else happens to be applied,
// so replicas accept and refuse the same changes whatever order they arrive in.
struct Clock {
  std::vector<std::uint64_t> seqs;
  std::vector<std::uint64_t> last_ops;
  // Highest operation counter seen from any actor; a change's start_op must exceed it.
  std::uint64_t max_op = 0;

  // Actors beyond the vectors have had nothing seen, so they read as 0.
  std::uint64_t seq(std::uint32_t actor) const { return actor < seqs.size() ? seqs[actor] : 0; }
  std::uint64_t last_op(std::uint32_t actor) const { return actor < last_ops.size() ? last_ops[actor] : 0; }

  // Takes the larger value per actor, so the result covers both histories: seqs {2, 0} joined with
  // {1, 3} gives {2, 3}.
  void include(const Clock& other) {
    if (seqs.size() < other.seqs.size()) {
      seqs.resize(other.seqs.size());
      last_ops.resize(other.seqs.size());
    }
    for (std::size_t i = 0; i < other.seqs.size(); ++i) {
      seqs[i] = std::max(seqs[i], other.seqs[i]);
      last_ops[i] = std::max(last_ops[i], other.last_ops[i]);
    }
    max_op = std::max(max_op, other.max_op);
  }

  // The sequence number is assigned, not maxed, because apply_change has already checked that it
  // is exactly one past the previous.
  void advance(std::uint32_t actor, std::uint64_t seq, std::uint64_t last_op) {
    if (seqs.size() <= actor) {
      seqs.resize(actor + 1);
      last_ops.resize(actor + 1);
    }
    seqs[actor] = seq;
    last_ops[actor] = std::max(last_ops[actor], last_op);
    max_op = std::max(max_op, last_op);
  }
};

class DocumentImpl;

// Collects the operations of one local change; each is applied to the document as soon as it is
// made, so later reads in the same transaction see it.
class TransactionImpl final : public Transaction {
 public:
  // start_op is one past every counter the document has applied, so this transaction's ids are
  // later than anything it can name.
  TransactionImpl(DocumentImpl* doc, std::uint64_t start_op) : doc_(doc), start_op_(start_op) {}
  ~TransactionImpl() override;
  TransactionImpl(const TransactionImpl&) = delete;
  TransactionImpl& operator=(const TransactionImpl&) = delete;

  std::expected<void, std::string> put(ObjId map, std::string_view key, Scalar value) override;
  std::expected<ObjId, std::string> put_object(ObjId map, std::string_view key, ObjType type) override;
  std::expected<void, std::string> delete_key(ObjId map, std::string_view key) override;
  std::expected<void, std::string> insert(ObjId list, std::size_t index, Scalar value) override;
  std::expected<ObjId, std::string> insert_object(ObjId list, std::size_t index, ObjType type) override;
  std::expected<void, std::string> set(ObjId list, std::size_t index, Scalar value) override;
  std::expected<void, std::string> delete_at(ObjId list, std::size_t index) override;
  std::expected<std::optional<ChangeHash>, std::string> commit() override;

  // Called by the document's destructor, so later calls report a closed document instead of using
  // it.
  void detach() { doc_ = nullptr; }

 private:
  std::expected<DocumentImpl*, std::string> writable() const;
  std::expected<OpRef, std::string> map_op(ObjId map, std::string_view key, OpAction action, Scalar value);
  std::expected<OpRef, std::string> list_op(ObjId list, std::size_t index, bool insert, OpAction action, Scalar value);
  std::expected<OpRef, std::string> record(Op op);

  DocumentImpl* doc_;
  std::uint64_t start_op_;
  std::vector<Op> ops_;
  // Set by commit; after it, every write is refused and the destructor does not roll back.
  bool done_ = false;
};

class DocumentImpl final : public Replica {
 public:
  // The own actor is registered first, so it gets index kSelf, and the root map is stored under
  // the empty OpRef.
  explicit DocumentImpl(const ActorId& actor) {
    actor_index(actor);
    objects_.emplace(OpRef{}, Object{});
  }
  ~DocumentImpl() override {
    if (open_ != nullptr) open_->detach();
  }
  DocumentImpl(const DocumentImpl&) = delete;
  DocumentImpl& operator=(const DocumentImpl&) = delete;

  // --- reads -------------------------------------------------------------------------------

  std::optional<Value> get(ObjId map, std::string_view key) const override {
    const Object* o = object(map);
    if (o == nullptr || o->type != ObjType::Map) return std::nullopt;
    auto it = o->keys.find(key);
    if (it == o->keys.end()) return std::nullopt;
    // Concurrent puts can leave several values under one key; reads see the latest.
    return value_of(winner(it->second));
  }

  std::optional<Value> get_at(ObjId list, std::size_t index) const override {
    const Object* o = object(list);
    if (o == nullptr || o->type != ObjType::List) return std::nullopt;
    const auto& visible = visible_of(*o);
    // Indexes count only elements that still hold a value.
    if (index >= visible.size()) return std::nullopt;
    return value_of(winner(o->elements[visible[index]].values));
  }

  std::size_t length(ObjId obj) const override {
    const Object* o = object(obj);
    if (o == nullptr) return 0;
    // Deleted keys are erased from the map, so its size counts only live keys.
    return o->type == ObjType::Map ? o->keys.size() : visible_of(*o).size();
  }

  std::vector<std::string> keys(ObjId map) const override {
    std::vector<std::string> out;
    const Object* o = object(map);
    if (o == nullptr || o->type != ObjType::Map) return out;
    out.reserve(o->keys.size());
    // keys is an ordered map, so the names come out sorted.
    for (const auto& [key, values] : o->keys) out.push_back(key);
    return out;
  }

  std::vector<ChangeHash> heads() const override { return heads_; }
  ActorId actor() const override { return actors_[kSelf]; }

  // --- writes ------------------------------------------------------------------------------

  std::expected<std::unique_ptr<Transaction>, std::string> begin() override {
    // The transaction's operations are already in undo_; a second transaction would mix its undo
    // entries into the same log.
    if (open_ != nullptr) return std::unexpected("another change to the document is still open");
    auto txn = std::make_unique<TransactionImpl>(this, max_op_ + 1);
    // The document does not own the transaction; it only tracks it so it can detach it or refuse
    // concurrent work.
    open_ = txn.get();
    return txn;
  }

  std::vector<Change> changes() const override { return history_; }

  std::expected<void, std::string> apply_changes(std::span<const Change> changes) override {
    // A merge ends by clearing undo_, and on a storage failure it rolls back to an empty log,
    // which would also discard or undo the open transaction's operations.
    if (open_ != nullptr) return std::unexpected("finish the open change before merging others");
    std::vector<std::string> errors;
    std::vector<ChangeHash> accepted;
    for (const Change& change : changes) {
      if (hash_change(change.bytes) != change.hash) {
        errors.push_back("change " + short_hex(change.hash) + " does not match its hash");
        continue;
      }
      // Duplicates are skipped quietly, both applied ones and those still waiting for
      // dependencies.
      if (known(change.hash)) continue;
      auto data = decode_change(change.bytes);
      if (!data) {
        errors.push_back("change " + short_hex(change.hash) + ": " + data.error());
        continue;
      }
      // Added before accept, so try_apply can take it out again if the change is refused.
      accepted.push_back(change.hash);
      accept(change, std::move(*data), errors, accepted);
    }
    // The sink receives every change accepted by this call, both applied and still waiting;
    // refused ones were taken out of accepted.
    if (sink_ && !accepted.empty()) {
      std::vector<Change> fresh;
      fresh.reserve(accepted.size());
      for (const ChangeHash& hash : accepted) {
        if (auto it = index_.find(hash); it != index_.end()) {
          fresh.push_back(history_[it->second]);
        } else if (auto p = pending_.find(hash); p != pending_.end()) {
          fresh.push_back(p->second.change);
        }
      }
      if (auto stored = sink_(fresh); !stored) {
        // undo_ is empty when a merge starts, so rolling back to 0 undoes everything this call
        // applied or parked.
        rollback(0);
        return std::unexpected(stored.error());
      }
    }
    // The merge is kept, so its undo entries are dropped.
    undo_.clear();
    if (errors.empty()) return {};
    std::string message = errors.front();
    // Reports the first error and a count of the rest, such as "change 0123456789abcdef ... (and 2
    // more refused)".
    if (errors.size() > 1) message += " (and " + std::to_string(errors.size() - 1) + " more refused)";
    return std::unexpected(message);
  }

  // Unlike apply_changes, load does not pass changes to the sink, refuses nothing as a whole, and
  // returns every error found.
  std::vector<std::string> load(std::span<const Change> changes) override {
    std::vector<std::string> errors;
    std::vector<ChangeHash> accepted;  // not needed while loading; accept() wants somewhere to write
    for (const Change& change : changes) {
      if (hash_change(change.bytes) != change.hash) {
        errors.push_back("stored change " + short_hex(change.hash) + " does not match its hash");
        continue;
      }
      if (known(change.hash)) continue;
      auto data = decode_change(change.bytes);
      if (!data) {
        errors.push_back("stored change " + short_hex(change.hash) + ": " + data.error());
        continue;
      }
      accept(change, std::move(*data), errors, accepted);
      accepted.clear();
      // Each change is committed on its own, so a later failure cannot roll back anything loaded
      // before it.
      undo_.clear();
    }
    return errors;
  }

  void set_sink(ChangeSink sink) override { sink_ = std::move(sink); }

 private:
  friend class TransactionImpl;

  // --- lookups -----------------------------------------------------------------------------

  const Object* object(ObjId id) const {
    auto it = objects_.find(ref_of(id));
    return it == objects_.end() ? nullptr : &it->second;
  }
  Object* object(ObjId id) {
    auto it = objects_.find(ref_of(id));
    return it == objects_.end() ? nullptr : &it->second;
  }

  // Lamport order; equal counters are ordered by actor bytes, which every replica agrees on.
  bool later(OpRef a, OpRef b) const {
    // A higher counter wins: op 10 is later than op 9 whatever their actors.
    if (a.counter != b.counter) return a.counter > b.counter;
    // Compares the actor ids themselves, not their indices, because indices depend on the order in
    // which each replica met the actors.
    return actors_[a.actor] > actors_[b.actor];
  }

  // Needs a non-empty vector: map keys never hold an empty one, and callers pass only visible list
  // elements.
  const Entry& winner(const std::vector<Entry>& values) const {
    const Entry* best = &values.front();
    for (const Entry& e : values) {
      if (later(e.id, best->id)) best = &e;
    }
    return *best;
  }

  static Value value_of(const Entry& e) {
    if (const auto* scalar = std::get_if<Scalar>(&e.value)) return *scalar;
    // An object's id is the id of the entry that made it, matching the key it was stored under in
    // objects_.
    return ObjectRef{id_of(e.id), std::get<ObjType>(e.value)};
  }

  const std::vector<std::uint32_t>& visible_of(const Object& o) const {
    // Rebuilding walks the whole linked list, so the cost falls on the first read after a
    // mutation.
    if (o.visible_stale) {
      o.visible.clear();
      for (std::uint32_t i = o.first; i != kNone; i = o.elements[i].next) {
        if (!o.elements[i].values.empty()) o.visible.push_back(i);
      }
      o.visible_stale = false;
    }
    return o.visible;
  }

  bool known(const ChangeHash& hash) const { return index_.contains(hash) || pending_.contains(hash); }

  // A new actor gets the next index, and seqs_ and last_ops_ grow with it, so every index stays
  // valid in all three.
  std::uint32_t actor_index(const ActorId& actor) {
    auto [it, added] = actor_at_.try_emplace(actor, static_cast<std::uint32_t>(actors_.size()));
    if (added) {
      actors_.push_back(actor);
      seqs_.push_back(0);
      last_ops_.push_back(0);
    }
    return it->second;
  }

  // --- applying operations -----------------------------------------------------------------

  // Every mutation below logs how to undo itself, so that a transaction that is dropped, a
  // change that turns out to be invalid halfway, or a merge that cannot be stored leaves the
  // document exactly as it was.
  void rollback(std::size_t mark) {
    // Undoes newest first, so each undo step sees the state that existed just after its own
    // mutation.
    while (undo_.size() > mark) {
      auto undo = std::move(undo_.back());
      undo_.pop_back();
      undo();
    }
  }

  // `op` refers to actors by their index in this document.
  std::expected<void, std::string> apply_op(const Op& op, OpRef id) {
    // Incoming object ids are already translated into this document's actor indices; the root is
    // the empty OpRef.
    auto found = objects_.find(op.obj);
    if (found == objects_.end()) return std::unexpected("refers to an object the document does not have");
    Object& o = found->second;
    if (op.list != (o.type == ObjType::List)) {
      return std::unexpected(op.list ? "addresses a map as a list" : "addresses a list as a map");
    }
    // Entries whose ids are in pred are the ones this operation supersedes; concurrent entries
    // that it did not see stay and compete for winner.
    auto removed = [&op](const Entry& e) { return std::ranges::find(op.pred, e.id) != op.pred.end(); };
    Entry entry{id, {}};
    // A Delete leaves the value empty, and it is never stored.
    if (op.action == OpAction::Put) entry.value = op.value;
    if (op.action == OpAction::MakeMap) entry.value = ObjType::Map;
    if (op.action == OpAction::MakeList) entry.value = ObjType::List;

    if (!op.list) {
      auto it = o.keys.find(op.key);
      if (it == o.keys.end()) {
        // Deleting a key that is not there changes nothing, so nothing is logged.
        if (op.action == OpAction::Delete) return {};
        undo_.push_back([&o, key = op.key] { o.keys.erase(key); });
        o.keys.emplace(op.key, std::vector<Entry>{std::move(entry)});
      } else {
        // The undo step keeps a copy of the key's values before this operation.
        undo_.push_back([&o, key = op.key, before = it->second] { o.keys.insert_or_assign(key, before); });
        std::erase_if(it->second, removed);
        if (op.action != OpAction::Delete) it->second.push_back(std::move(entry));
        // Dropping the key once its last value is gone keeps the rule that keys never holds an
        // empty vector.
        if (it->second.empty()) o.keys.erase(it);
      }
    } else if (op.insert) {
      std::uint32_t prev = kNone;
      // An elem with counter 0 means the insert goes at the head of the list.
      if (op.elem.counter != 0) {
        auto at = o.element_at.find(op.elem);
        if (at == o.element_at.end()) return std::unexpected("inserts after an element the list does not have");
        prev = at->second;
      }
      // Refusing a full list keeps every slot index below kNone.
      if (o.element_at.contains(id) || o.elements.size() >= kNone) {
        return std::unexpected("inserts an element the list already has");
      }
      // Elements typed after the same one sit newest first, so skip those that are later than
      // this one (and, as they only ever carry later ids, everything typed after them).
      std::uint32_t next = prev == kNone ? o.first : o.elements[prev].next;
      // With A followed by B (id 20), inserting id 15 after A skips past B because B is later, so
      // 15 lands behind it; a later id such as 25 would go straight after A.
      while (next != kNone && later(o.elements[next].id, id)) {
        prev = next;
        next = o.elements[next].next;
      }
      const auto index = static_cast<std::uint32_t>(o.elements.size());
      // The new element's slot is the current size, and elements are only ever appended.
      o.elements.push_back(Element{id, next, {std::move(entry)}});
      (prev == kNone ? o.first : o.elements[prev].next) = index;
      o.element_at.emplace(id, index);
      o.visible_stale = true;
      // pop_back is right only because undo runs in reverse, so this element is the last one when
      // its step runs.
      undo_.push_back([&o, prev, next, id] {
        (prev == kNone ? o.first : o.elements[prev].next) = next;
        o.element_at.erase(id);
        o.elements.pop_back();
        o.visible_stale = true;
      });
    } else {
      auto at = o.element_at.find(op.elem);
      if (at == o.element_at.end()) return std::unexpected("addresses an element the list does not have");
      auto& values = o.elements[at->second].values;
      // The undo step keeps a copy of the element's values before this operation.
      undo_.push_back([&o, index = at->second, before = values] {
        o.elements[index].values = before;
        o.visible_stale = true;
      });
      std::erase_if(values, removed);
      // A deleted element stays as an empty slot, because later inserts may name it as the element
      // they follow.
      if (op.action != OpAction::Delete) values.push_back(std::move(entry));
      o.visible_stale = true;
    }

    if (op.action == OpAction::MakeMap || op.action == OpAction::MakeList) {
      Object made;
      made.type = op.action == OpAction::MakeMap ? ObjType::Map : ObjType::List;
      // The new object is registered under the operation's id, which is also the entry id value_of
      // reports as its object id.
      objects_.emplace(id, std::move(made));
      undo_.push_back([this, id] { objects_.erase(id); });
    }
    return {};
  }

  // Adds a change whose operations are already applied to the history, heads and clocks.
  // `seen` is what the change depends on (clock_before of its dependencies).
  void record_change(const Change& change, const std::vector<ChangeHash>& deps, std::uint32_t author, std::uint64_t seq,
                     std::uint64_t last_op, Clock seen) {
    // The snapshot restores heads, the author's counters and max_op_; popping history_ is right
    // because undo runs newest first.
    undo_.push_back([this, author, heads = heads_, seq = seqs_[author], last = last_ops_[author], max = max_op_,
                     hash = change.hash] {
      heads_ = heads;
      seqs_[author] = seq;
      last_ops_[author] = last;
      max_op_ = max;
      history_.pop_back();
      index_.erase(hash);
      clocks_.erase(hash);
    });
    // The change supersedes every head it depends on.
    std::erase_if(heads_, [&deps](const ChangeHash& h) { return std::ranges::find(deps, h) != deps.end(); });
    // Inserting at the upper bound keeps heads_ sorted.
    heads_.insert(std::ranges::upper_bound(heads_, change.hash), change.hash);
    seqs_[author] = seq;
    last_ops_[author] = std::max(last_ops_[author], last_op);
    max_op_ = std::max(max_op_, last_op);
    history_.push_back(change);
    index_.emplace(change.hash, history_.size() - 1);
    // The stored clock includes the change itself, so changes that depend on it inherit its
    // counters.
    seen.advance(author, seq, last_op);
    clocks_.insert_or_assign(change.hash, std::move(seen));
  }

  // Everything the dependencies have seen, themselves included. All of them must be applied.
  Clock clock_before(const std::vector<ChangeHash>& deps) const {
    Clock seen;
    // clocks_.at throws for a dependency that is not applied; the merge path checks ready() first,
    // and commit's deps are heads, which are always applied.
    for (const ChangeHash& dep : deps) seen.include(clocks_.at(dep));
    return seen;
  }

  std::expected<void, std::string> apply_change(const Change& change, const ChangeData& data) {
    std::vector<std::uint32_t> actor_map;
    actor_map.reserve(data.actors.size());
    // Builds the map from the change's actor indices to this document's, registering actors not
    // met before.
    for (const ActorId& actor : data.actors) actor_map.push_back(actor_index(actor));
    // The first actor in a change's table is its author.
    const std::uint32_t author = actor_map[0];
    auto refused = [&change](std::string_view why) {
      return std::unexpected("change " + short_hex(change.hash) + " " + std::string(why));
    };
    Clock seen = clock_before(data.deps);
    // The author's previous change must be among the dependencies: if the deps have seen its seq
    // 3, this change must be seq 4.
    if (data.seq != seen.seq(author) + 1) return refused("does not follow its actor's previous change");
    // The check against seqs_ also catches two changes with the same author and seq on different
    // branches, which the clock check alone would pass.
    if (data.seq != seqs_[author] + 1) {
      return refused("is out of sequence for its actor (a second writer with the same actor?)");
    }
    // Operation ids are Lamport times: later than everything the change has seen.
    if (data.start_op <= seen.max_op) return refused("reuses operation ids it has already seen");

    // A counter of 0 is the root or the head of a list, whatever its actor index.
    auto local = [&actor_map](OpRef r) { return r.counter == 0 ? OpRef{} : OpRef{r.counter, actor_map[r.actor]}; };
    for (std::size_t i = 0; i < data.ops.size(); ++i) {
      Op op = data.ops[i];
      op.obj = local(op.obj);
      op.elem = local(op.elem);
      for (OpRef& p : op.pred) p = local(p);
      // An operation may name only what its change has seen, or the change's own earlier
      // operations; anything else would make the outcome depend on arrival order.
      const std::uint64_t own = data.start_op + i;
      // Allowed are the root or head, anything the dependencies have seen from that actor, and
      // this change's own earlier operations.
      auto seen_here = [&](OpRef r) {
        return r.counter == 0 || r.counter <= seen.last_op(r.actor) ||
               (r.actor == author && r.counter >= data.start_op && r.counter < own);
      };
      if (!seen_here(op.obj) || !seen_here(op.elem) || !std::ranges::all_of(op.pred, seen_here)) {
        return refused("refers to an operation outside the changes it depends on");
      }
      // The caller rolls back whatever the change applied before this failure.
      if (auto applied = apply_op(op, OpRef{own, author}); !applied) return refused(applied.error());
    }
    record_change(change, data.deps, author, data.seq, data.start_op + data.ops.size() - 1, std::move(seen));
    return {};
  }

  // Only applied changes count; a dependency that is itself still waiting keeps this one waiting.
  bool ready(const ChangeData& data) const {
    return std::ranges::all_of(data.deps, [this](const ChangeHash& dep) { return index_.contains(dep); });
  }

  // Applies the change when everything it depends on is here, else keeps it until it is.
  // A change that fails is undone alone and dropped; the reason goes to `errors`.
  void accept(const Change& change, ChangeData data, std::vector<std::string>& errors,
              std::vector<ChangeHash>& accepted) {
    // The parking is logged so that rolling back the whole merge un-parks it.
    if (!ready(data)) {
      pending_.emplace(change.hash, Pending{change, std::move(data)});
      undo_.push_back([this, hash = change.hash] { pending_.erase(hash); });
      return;
    }
    try_apply(change, data, errors, accepted);
    // Each applied change may complete others that were waiting for it.
    for (bool progress = true; progress && !pending_.empty();) {
      progress = false;
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (!ready(it->second.data)) {
          ++it;
          continue;
        }
        // Moved out before erasing, as erase ends the life of the map's copy.
        Pending waiting = std::move(it->second);
        it = pending_.erase(it);
        // The undo step parks the change again, so rolling back the merge restores what was
        // waiting.
        undo_.push_back([this, waiting] { pending_.emplace(waiting.change.hash, waiting); });
        try_apply(waiting.change, waiting.data, errors, accepted);
        progress = true;
      }
    }
  }

  void try_apply(const Change& change, const ChangeData& data, std::vector<std::string>& errors,
                 std::vector<ChangeHash>& accepted) {
    // Rolling back to this mark undoes only this change, leaving earlier changes of the same merge
    // in place.
    const std::size_t mark = undo_.size();
    if (auto applied = apply_change(change, data); !applied) {
      rollback(mark);
      errors.push_back(applied.error());
      // Keeps the refused change away from the sink.
      std::erase(accepted, change.hash);
    }
  }

  // --- local transactions ------------------------------------------------------------------

  void end_transaction(bool keep) {
    // undo_ holds only this transaction's entries, so rolling back to 0 undoes exactly its
    // operations.
    if (!keep) rollback(0);
    undo_.clear();
    open_ = nullptr;
  }

  std::expected<std::optional<ChangeHash>, std::string> commit(std::uint64_t start_op, std::vector<Op> ops) {
    // An empty transaction produces no change and needs nothing undone.
    if (ops.empty()) {
      end_transaction(true);
      return std::nullopt;
    }
    ChangeData data;
    data.actors.push_back(actors_[kSelf]);
    // Follows the last change the document has applied from its own actor.
    data.seq = seqs_[kSelf] + 1;
    data.start_op = start_op;
    // Depends on every head, so the change follows everything this replica has applied.
    data.deps = heads_;
    // Actor indices of the document become indices into the change's own table.
    std::unordered_map<std::uint32_t, std::uint32_t> table{{kSelf, 0}};
    // Adds actors to the change's table on first use: if the first foreign reference is to
    // document actor 5, it becomes change actor 1 and data.actors gets actors_[5].
    auto portable = [&](OpRef r) {
      if (r.counter == 0) return r;
      auto [it, added] = table.try_emplace(r.actor, static_cast<std::uint32_t>(data.actors.size()));
      if (added) data.actors.push_back(actors_[r.actor]);
      return OpRef{r.counter, it->second};
    };
    for (Op& op : ops) {
      op.obj = portable(op.obj);
      op.elem = portable(op.elem);
      for (OpRef& p : op.pred) p = portable(p);
    }
    // The last id counter used: start_op 201 with three operations ends at 203.
    const std::uint64_t last_op = start_op + ops.size() - 1;
    data.ops = std::move(ops);
    Change change;
    change.bytes = encode_change(data);
    change.hash = hash_change(change.bytes);
    // The operations are already applied, so committing only records the change.
    record_change(change, data.deps, kSelf, data.seq, last_op, clock_before(data.deps));
    if (sink_) {
      if (auto stored = sink_(std::span(&change, 1)); !stored) {
        // Rolls back the recording and every operation of the transaction, then reports the sink's
        // error.
        end_transaction(false);
        return std::unexpected(stored.error());
      }
    }
    end_transaction(true);
    return change.hash;
  }

  // Actor ids by index; index kSelf is the document's own actor.
  std::vector<ActorId> actors_;
  std::map<ActorId, std::uint32_t> actor_at_;
  std::vector<std::uint64_t> seqs_;      // per actor: the last sequence number applied
  std::vector<std::uint64_t> last_ops_;  // per actor: the highest operation counter applied
  // The highest operation counter applied from any actor; begin starts new ids just past it.
  std::uint64_t max_op_ = 0;

  // Objects keyed by the id of the operation that made them, with the root under the empty OpRef.
  std::unordered_map<OpRef, Object, RefHash> objects_;
  std::vector<ChangeHash> heads_;  // sorted
  std::vector<Change> history_;    // in the order applied; dependencies always come first
  // Finds a change's position in history_ from its hash.
  std::unordered_map<ChangeHash, std::size_t, ChangeHashHash> index_;
  std::map<ChangeHash, Pending> pending_;  // waiting for dependencies
  std::unordered_map<ChangeHash, Clock, ChangeHashHash> clocks_;  // per applied change, itself included

  // Steps that each reverse one mutation, appended in order and run newest first by rollback.
  std::vector<std::function<void()>> undo_;
  // The one open transaction, not owned; null when none is open.
  TransactionImpl* open_ = nullptr;
  ChangeSink sink_;
};

// --- transaction -----------------------------------------------------------------------------

TransactionImpl::~TransactionImpl() {
  // Dropping an uncommitted transaction undoes all its operations; after commit or detach nothing
  // is left to do.
  if (doc_ != nullptr && !done_) doc_->end_transaction(false);
}

std::expected<DocumentImpl*, std::string> TransactionImpl::writable() const {
  if (done_) return std::unexpected("this change has already been committed");
  if (doc_ == nullptr) return std::unexpected("the document has been closed");
  return doc_;
}

std::expected<OpRef, std::string> TransactionImpl::record(Op op) {
  // Ids count on from start_op_: with start_op_ 201, the third operation gets 203.
  const OpRef id{start_op_ + ops_.size(), kSelf};
  // doc_ is not null here, because callers check writable() first; a failed operation is not
  // recorded.
  if (auto applied = doc_->apply_op(op, id); !applied) return std::unexpected(applied.error());
  ops_.push_back(std::move(op));
  return id;
}

std::expected<OpRef, std::string> TransactionImpl::map_op(ObjId map, std::string_view key, OpAction action,
                                                          Scalar value) {
  auto doc = writable();
  if (!doc) return std::unexpected(doc.error());
  const Object* o = (*doc)->object(map);
  if (o == nullptr || o->type != ObjType::Map) return std::unexpected("the document has no such map");
  Op op;
  op.action = action;
  op.obj = ref_of(map);
  op.key = std::string(key);
  if (auto it = o->keys.find(key); it != o->keys.end()) {
    // Every value this replica sees becomes a pred, so the operation supersedes them all;
    // concurrent values it has not seen survive.
    for (const Entry& e : it->second) op.pred.push_back(e.id);
  } else if (action == OpAction::Delete) {
    // Deleting an absent key records no operation and returns the empty ref.
    return OpRef{};  // nothing there to delete
  }
  op.value = std::move(value);
  return record(std::move(op));
}

std::expected<OpRef, std::string> TransactionImpl::list_op(ObjId list, std::size_t index, bool insert, OpAction action,
                                                           Scalar value) {
  auto doc = writable();
  if (!doc) return std::unexpected(doc.error());
  const Object* o = (*doc)->object(list);
  if (o == nullptr || o->type != ObjType::List) return std::unexpected("the document has no such list");
  const auto& visible = (*doc)->visible_of(*o);
  // An insert may append at index == size, while set and delete need an existing element: with
  // three visible elements, insert at 3 is allowed but set at 3 is refused.
  if (index > visible.size() || (!insert && index == visible.size())) {
    return std::unexpected("index " + std::to_string(index) + " is outside the list of " +
                           std::to_string(visible.size()));
  }
  Op op;
  op.action = action;
  op.list = true;
  op.insert = insert;
  op.obj = ref_of(list);
  if (insert) {
    // Inserting at index k goes after the element visible at k-1; at index 0 elem stays empty,
    // which means the head.
    if (index > 0) op.elem = o->elements[visible[index - 1]].id;
  } else {
    const Element& element = o->elements[visible[index]];
    op.elem = element.id;
    for (const Entry& e : element.values) op.pred.push_back(e.id);
  }
  op.value = std::move(value);
  return record(std::move(op));
}

std::expected<void, std::string> done(const std::expected<OpRef, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}
// The new object's id is the id of the operation that made it.
std::expected<ObjId, std::string> made(const std::expected<OpRef, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return id_of(*result);
}
OpAction make_action(ObjType type) { return type == ObjType::Map ? OpAction::MakeMap : OpAction::MakeList; }

std::expected<void, std::string> TransactionImpl::put(ObjId map, std::string_view key, Scalar value) {
  return done(map_op(map, key, OpAction::Put, std::move(value)));
}

std::expected<ObjId, std::string> TransactionImpl::put_object(ObjId map, std::string_view key, ObjType type) {
  // Making an object carries no scalar, so an empty value is passed.
  return made(map_op(map, key, make_action(type), {}));
}

std::expected<void, std::string> TransactionImpl::delete_key(ObjId map, std::string_view key) {
  return done(map_op(map, key, OpAction::Delete, {}));
}

std::expected<void, std::string> TransactionImpl::insert(ObjId list, std::size_t index, Scalar value) {
  return done(list_op(list, index, true, OpAction::Put, std::move(value)));
}

std::expected<ObjId, std::string> TransactionImpl::insert_object(ObjId list, std::size_t index, ObjType type) {
  return made(list_op(list, index, true, make_action(type), {}));
}

std::expected<void, std::string> TransactionImpl::set(ObjId list, std::size_t index, Scalar value) {
  return done(list_op(list, index, false, OpAction::Put, std::move(value)));
}

std::expected<void, std::string> TransactionImpl::delete_at(ObjId list, std::size_t index) {
  return done(list_op(list, index, false, OpAction::Delete, {}));
}

std::expected<std::optional<ChangeHash>, std::string> TransactionImpl::commit() {
  auto doc = writable();
  if (!doc) return std::unexpected(doc.error());
  // Set before the document commits, because the document ends the transaction whether or not the
  // sink stores the change.
  done_ = true;
  return (*doc)->commit(start_op_, std::move(ops_));
}

}  // namespace

ActorId random_actor() {
  std::random_device device;
  ActorId actor{};
  // Fills the id four bytes at a time from the system's random device.
  for (std::size_t i = 0; i < actor.size(); i += 4) {
    const std::uint32_t word = device();
    std::memcpy(actor.data() + i, &word, 4);
  }
  return actor;
}

std::unique_ptr<Replica> new_replica(const ActorId& actor) { return std::make_unique<DocumentImpl>(actor); }

std::unique_ptr<Document> new_memory_document(std::optional<ActorId> actor) {
  // A document with no actor given gets a random one.
  return new_replica(actor.value_or(random_actor()));
}

}  // namespace persist
