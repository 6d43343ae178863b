// BTreeMap: long random operation runs against a sorted-array model with
// the tree's invariants checked after every step, the split and rebalance
// points on hand-built shapes, and panics of comparisons, destructors and
// clones at random steps.
#include "harness.hpp"

#include <quor/alloc/collections/btree_map.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/std/panic.hpp>

#include <limits>

using namespace quor;
using namespace quor::test;
using quor::alloc::collections::btree::map::KeyValue;
using quor::core::ops::Excluded;
using quor::core::ops::Included;
using quor::core::ops::Unbounded;
namespace node = quor::alloc::collections::btree::node;
namespace navigate = quor::alloc::collections::btree::navigate;

namespace {

// ---- values that count their lives -----------------------------------------

struct Life {
    // Signed, so that one destruction too many shows up as a negative count instead of a huge one.
    static inline isize live = 0;
    static inline usize double_drops = 0;
    static inline i64 drop_countdown = -1;   // the destructor that finds 0 panics
    static inline i64 clone_countdown = -1;  // the clone that finds 0 panics
    // Counts down and fires once. With 2, the first two calls return false and leave 1 and 0; the
    // third returns true and leaves -1, which is the disarmed state.
    static bool tick(i64& countdown) { return countdown >= 0 && countdown-- == 0; }
};

// A move-only value. Its destructor may panic (when armed), so it is
// declared potentially-throwing. Only the drop of a value panics, not the
// destruction of the empty shell a C++ move leaves behind: a Quor move
// leaves no shell.
struct Tracked {
    // The marks only need to differ from each other and from 0, the mark the destructor leaves
    // behind.
    static constexpr u32 ALIVE = 0xA11CE;
    static constexpr u32 MOVED = 0x30FED;
    u64 value;
    u32 magic;

    explicit Tracked(u64 v) : value(v), magic(ALIVE) { ++Life::live; }
    // The shell left in `o` will be destroyed as well, so the new object adds one to live. Copying
    // o.magic means that moving from a shell yields another shell, not a live value.
    Tracked(Tracked&& o) noexcept : value(o.value), magic(o.magic) {
        o.magic = MOVED;
        ++Life::live;
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() noexcept(false) {
        // Remembered before magic is cleared, since the decision to panic comes last.
        bool was_value = magic == ALIVE;
        // Storage that was already destroyed holds 0, which is neither mark, so a second
        // destruction is counted here.
        if (magic != ALIVE && magic != MOVED) ++Life::double_drops;
        magic = 0;
        --Life::live;
        // The panic comes after the bookkeeping, so live is right even when the destructor throws.
        if (was_value && Life::tick(Life::drop_countdown)) quor::panic("drop failed");
    }
    Tracked clone() const {
        // Panics before the copy exists, so a failed clone leaves live unchanged.
        if (Life::tick(Life::clone_countdown)) quor::panic("clone failed");
        return Tracked(value);
    }
    friend bool operator==(const Tracked& a, const Tracked& b) { return a.value == b.value; }
};

// A key whose comparison panics when armed; `id` does not take part in the
// order, so the test can tell which of two equal keys the map kept.
struct PanicKey {
    static inline i64 countdown = -1;
    u64 k;
    u64 id = 0;
    // Only the ordering counts down and may panic. Equality below does not take part, so an armed
    // countdown measures the ordering comparisons of a search.
    friend ::std::strong_ordering operator<=>(const PanicKey& a, const PanicKey& b) {
        if (Life::tick(countdown)) quor::panic("comparison failed");
        return a.k <=> b.k;
    }
    friend bool operator==(const PanicKey& a, const PanicKey& b) { return a.k == b.k; }
};

// A xorshift generator: the same seed repeats the same run, so a failure can be reproduced. The
// seed must not be 0, because shifts and xors of 0 give 0 forever.
struct Rng {
    u64 s;
    u64 next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Returns a number from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    usize below(usize n) { return n ? usize(next() % n) : 0; }
    bool chance(usize percent) { return below(100) < percent; }
};

// ---- the tree's invariants ---------------------------------------------------

// Walks every node: parent links and indices, fill between MIN_LEN and
// CAPACITY below the root, no empty internal root, keys strictly ascending
// in order (which puts every child's keys between its separators), and an
// entry count equal to len(). The walk goes down exactly `height` levels
// everywhere, so all leaves lie at the same depth.
template <class K, class V>
struct TreeCheck {
    using N = navigate::Nodes<K, V>;
    // The last key visited in order. It carries over from one node to the next, so the comparison
    // also covers a child's edge keys against the separators around it.
    const K* prev = nullptr;
    usize count = 0;
    bool ok = true;

    // Reports just the first broken rule, since one bad link tends to upset everything after it,
    // and clears ok so that the walk stops.
    void fail(const char* what, int line) {
        Str text = Str::from_utf8_unchecked(what, __builtin_strlen(what));
        if (ok) report_failure(__FILE__, line, core::fmt::format_args("tree invariant broken: {}"_f, text).get());
        ok = false;
    }
    // Recurses in key order: child i, then key i, and after the last key the child on its right.
    // `parent` and `idx` are what the node should have recorded; the root is called with a null
    // parent.
    void walk(u8* n, usize height, u8* parent, usize idx) {
        auto* leaf = N::leaf(n);
        if (N::raw(leaf->parent) != parent) return fail("parent link", __LINE__);
        // The root is exempt, as it sits at no index in a parent.
        if (parent && leaf->parent_idx != idx) return fail("parent index", __LINE__);
        usize len = leaf->len;
        if (len > node::CAPACITY) return fail("overfull node", __LINE__);
        // The root may hold fewer than MIN_LEN entries, since it has no sibling to borrow from or
        // merge with.
        if (parent && len < node::MIN_LEN) return fail("underfull node", __LINE__);
        if (!parent && height > 0 && len == 0) return fail("empty internal root", __LINE__);
        // A node of len keys has len + 1 children, hence the `<=`; the key part is skipped on the
        // last round.
        for (usize i = 0; i <= len && ok; ++i) {
            if (height > 0) walk(N::edge(n, i), height - 1, n, i);
            if (i < len) {
                const K& k = leaf->keys()[i];
                // Strictly ascending, so a duplicate key fails here as well.
                if (prev && !((*prev <=> k) < 0)) return fail("keys out of order", __LINE__);
                prev = &k;
                ++count;
            }
        }
    }
};

template <class K, class V>
bool tree_ok(const BTreeMap<K, V>& m) {
    // One TreeCheck serves the whole tree, as its prev and count have to run through all nodes.
    TreeCheck<K, V> c;
    node::Root r = m.raw_root();
    // A map without a root node is valid as long as it also reports no entries.
    if (!r.node) {
        if (m.len() != 0) c.fail("no root but entries", __LINE__);
        return c.ok;
    }
    c.walk(r.node, r.height, nullptr, 0);
    // After a failure the walk stopped early and count is partial, so it is compared only when
    // everything else held.
    if (c.ok && c.count != m.len()) c.fail("entry count differs from len()", __LINE__);
    return c.ok;
}

// ---- the model -----------------------------------------------------------------

// The entries as two parallel sorted arrays.
template <class K>
struct Model {
    // keys[i] belongs to vals[i], so each insertion and removal has to touch both arrays at the
    // same index.
    Vec<K> keys;
    Vec<u64> vals;

    usize lower(const K& k) const {  // the first index whose key is not below k
        // Binary search over [lo, hi). With keys 10, 20, 30 and k = 20: mid 1 is not below, so hi
        // = 1; mid 0 is below, so lo = 1, the answer. A key above all others gives keys.len().
        usize lo = 0, hi = keys.len();
        while (lo < hi) {
            usize mid = (lo + hi) / 2;
            if (keys[mid] < k)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    Option<usize> find(const K& k) const {
        usize i = lower(k);
        // The bound check comes first because lower() returns keys.len() for a key beyond the
        // last.
        if (i < keys.len() && keys[i] == k) return i;
        return None;
    }
    // Returns the replaced value, or None for a new key, so that the result can be compared
    // directly with that of the map's insert.
    Option<u64> insert(const K& k, u64 v) {
        usize i = lower(k);
        if (i < keys.len() && keys[i] == k) {
            u64 old = vals[i];
            vals[i] = v;
            return old;
        }
        // The insertion index from lower() keeps the array sorted without a separate sort.
        keys.insert(i, core::clone::clone(k));
        vals.insert(i, v);
        return None;
    }
    Option<u64> remove(const K& k) {
        Option<usize> i = find(k);
        if (i.is_none()) return None;
        (void)keys.remove(*i);
        return vals.remove(*i);
    }
    void clear() {
        keys.clear();
        vals.clear();
    }
};

template <class K>
bool same(const BTreeMap<K, Tracked>& m, const Model<K>& model) {
    // Equal lengths are established first, as the loop uses i to index the model.
    if (m.len() != model.keys.len()) return false;
    usize i = 0;
    for (auto [k, v] : m) {
        if (!(k == model.keys[i]) || v.value != model.vals[i]) return false;
        ++i;
    }
    // Catches an iteration that ends before it has visited len() entries.
    return i == model.keys.len();
}

// Option<u64> from an optional Tracked, for comparing with the model.
Option<u64> payload(const Option<Tracked>& t) { return t.is_some() ? Option<u64>(t->value) : Option<u64>(); }
// The overload for borrowed results, such as those of get; the one above takes the owned results
// of insert and remove.
Option<u64> payload(Option<const Tracked&> t) { return t.is_some() ? Option<u64>(t->value) : Option<u64>(); }

// Compares a range of the map, walked from the front and the back in a
// random interleaving, with the model's slice [from, to).
template <class It, class K>
void check_range(It it, const Model<K>& model, usize from, usize to, Rng& rng) {
    // [from, to) is what the iterator should still hold, and each round shrinks it by the entry
    // that was taken.
    while (from < to) {
        auto kv = rng.chance(50) ? it.next() : it.next_back();
        ASSERT_TRUE(kv.is_some());
        // next() took from the front unless the model's back matches.
        bool front = kv->key == model.keys[from] && kv->value.value == model.vals[from];
        // Keys are unique, so both ends can match only when a single entry is left, and then
        // either branch empties the slice.
        bool back = kv->key == model.keys[to - 1] && kv->value.value == model.vals[to - 1];
        ASSERT_TRUE(front || back);
        if (front)
            ++from;
        else
            --to;
    }
    // Once the two ends have met, neither may hand out an entry again.
    EXPECT_TRUE(it.next().is_none());
    EXPECT_TRUE(it.next_back().is_none());
}

// ---- the random run -------------------------------------------------------------

template <class K, class MakeKey>
void random_run(u64 seed, usize steps, usize key_space, MakeKey make_key) {
    // Every operation goes to the map and to the model, their results are compared, and after each
    // step the whole tree is checked against the model. The choice is a number below 10000, so
    // that rare operations such as clear can have a share of 1 in 10000.
    Rng rng{seed};
    BTreeMap<K, Tracked> m;
    Model<K> model;
    usize max_height = 0, last_height = 0, shrinks = 0;
    usize max_len = 0;
    for (usize step = 0; step < steps; ++step) {
        // Grow, shrink to nothing, grow again: splits and merges at every level.
        usize phase = step * 4 / steps;
        // Inserts take 50% of the steps and removals 15%, but in phase 2 it is 5% and 60%. With
        // 30000 steps that phase covers steps 15000 to 22499.
        usize insert_pct = phase == 2 ? 500 : 5000;
        K key = make_key(rng.below(key_space));
        u64 v = rng.next() >> 20;
        usize op = rng.below(10000);
        if (op < insert_pct) {
            // The model goes first, so `want` holds the expected result before the map changes.
            Option<u64> want = model.insert(key, v);
            EXPECT_EQ(payload(m.insert(core::clone::clone(key), Tracked(v))), want);
        } else if (op < 6500) {
            // While shrinking, mostly keys that are present.
            if (phase == 2 && !model.keys.is_empty() && rng.chance(80))
                key = core::clone::clone(model.keys[rng.below(model.keys.len())]);
            Option<u64> want = model.remove(key);
            // Both removal calls get about half of the cases; remove_entry must also hand back the
            // stored key.
            if (rng.chance(50)) {
                EXPECT_EQ(payload(m.remove(key)), want);
            } else {
                auto e = m.remove_entry(key);
                EXPECT_EQ(e.is_some(), want.is_some());
                if (e.is_some()) EXPECT_TRUE(e->key == key && e->value.value == *want);
            }
        } else if (op < 7200 || op >= 9255) {
            // The reference from get_mut is taken before get runs and written through afterwards,
            // so a lookup in between must not disturb it.
            Option<usize> i = model.find(key);
            EXPECT_EQ(m.contains_key(key), i.is_some());
            Option<Tracked&> got = m.get_mut(key);
            EXPECT_EQ(payload(m.get(key)), i.is_some() ? Option<u64>(model.vals[*i]) : Option<u64>());
            if (got.is_some()) {
                got->value += 1;
                model.vals[*i] += 1;
            }
        } else if (op < 8200) {
            // The entry API.
            auto e = m.entry(core::clone::clone(key));
            // An entry exposes its key whether it is occupied or vacant.
            EXPECT_TRUE(e.key() == key);
            Option<usize> i = model.find(key);
            EXPECT_EQ(e.is_occupied(), i.is_some());
            switch (rng.below(4)) {
                case 0: {
                    // On an occupied entry the stored value stays and the new Tracked is dropped,
                    // so the model takes v only when the key was absent.
                    Tracked& t = static_cast<decltype(e)&&>(e).or_insert(Tracked(v));
                    if (i.is_none()) (void)model.insert(key, v);
                    EXPECT_EQ(t.value, model.vals[*model.find(key)]);
                    break;
                }
                case 1: {
                    // Exactly one of the two closures takes effect: the tripling for a present
                    // key, the creation for an absent one.
                    Tracked& t = static_cast<decltype(e)&&>(e)
                                     .and_modify([](Tracked& x) { x.value *= 3; })
                                     .or_insert_with([&] { return Tracked(v); });
                    if (i.is_some())
                        model.vals[*i] *= 3;
                    else
                        (void)model.insert(key, v);
                    EXPECT_EQ(t.value, model.vals[*model.find(key)]);
                    break;
                }
                case 2:
                    // A vacant entry is simply dropped here, which must leave the map as it was.
                    if (auto o = static_cast<decltype(e)&&>(e).occupied()) {
                        KeyValue<K, Tracked> kv = static_cast<decltype(o)&&>(o).unwrap().remove_entry();
                        // Removing from the model is part of the expectation, so this line also
                        // brings the model up to date.
                        EXPECT_EQ(kv.value.value, *model.remove(key));
                    }
                    break;
                default:
                    if (e.is_occupied()) {
                        auto o = static_cast<decltype(e)&&>(e).occupied().unwrap();
                        // Both inserts return the value they replaced, and the model is updated in
                        // the same expression.
                        EXPECT_EQ(o.insert(Tracked(v)).value, *model.insert(key, v));
                        EXPECT_EQ(o.get().value, v);
                    } else {
                        auto vac = static_cast<decltype(e)&&>(e).vacant().unwrap();
                        EXPECT_EQ(static_cast<decltype(vac)&&>(vac).insert(Tracked(v)).value, v);
                        (void)model.insert(key, v);
                    }
                    break;
            }
        } else if (op < 8800) {
            // A range with random bounds of each kind.
            K a = make_key(rng.below(key_space));
            K b = make_key(rng.below(key_space));
            // The bounds are put in order because the map panics when the start lies above the
            // end.
            if (b < a) {
                K t = static_cast<K&&>(a);
                a = static_cast<K&&>(b);
                b = static_cast<K&&>(t);
            }
            // `from` and `to` are the model's slice for the same bounds. Kinds that leave one side
            // open keep the default 0 or keys.len().
            usize kinds = rng.below(6);
            usize from = 0, to = model.keys.len();
            switch (kinds) {
                case 0:
                    from = model.lower(a);
                    // lower(b) is the index of b itself when present, which leaves b out, as a
                    // half-open range should.
                    to = model.lower(b);
                    check_range(m.range(a, b), model, from, to, rng);
                    break;
                case 1:
                    from = model.lower(a);
                    // An included end needs one index more if b is present: with keys 10, 20 and b
                    // = 20, lower gives 1 and `to` becomes 2. If b is absent, lower(b) already is
                    // the end.
                    to = model.lower(b) + (model.find(b).is_some() ? 1 : 0);
                    check_range(m.range_inclusive(a, b), model, from, to, rng);
                    break;
                case 2:
                    // An excluded start steps over a when it is present; otherwise the first key
                    // above a is already the right place.
                    from = model.lower(a) + (model.find(a).is_some() ? 1 : 0);
                    if (a == b) break;  // both ends excluded and equal: a panic, tested elsewhere
                    to = model.lower(b);
                    check_range(m.range(Excluded(a), Excluded(b)), model, from, to, rng);
                    break;
                case 3:
                    from = model.lower(a) + (model.find(a).is_some() ? 1 : 0);
                    check_range(m.range(Excluded(a), Unbounded), model, from, to, rng);
                    break;
                case 4:
                    to = model.lower(b) + (model.find(b).is_some() ? 1 : 0);
                    check_range(m.range_to_inclusive(b), model, from, to, rng);
                    break;
                default:
                    from = model.lower(a);
                    check_range(m.range_from(a), model, from, to, rng);
                    break;
            }
        } else if (op < 8850) {
            // Whole-map iteration from both ends, keys and values alone, and
            // mutation through iter_mut.
            check_range(m.iter(), model, 0, model.keys.len(), rng);
            // Walks the model downwards alongside the reversed iterator, decrementing before each
            // use.
            usize i = model.keys.len();
            for (auto [k, t] : m.iter().rev()) {
                --i;
                EXPECT_TRUE(k == model.keys[i] && t.value == model.vals[i]);
            }
            i = 0;
            for (const K& k : m.keys()) EXPECT_TRUE(k == model.keys[i++]);
            EXPECT_EQ(m.values().len(), model.vals.len());
            // Flips the lowest bit of each value in both places; the comparison at the end of the
            // step shows whether every entry was reached exactly once.
            for (auto [k, t] : m.iter_mut()) t.value ^= 1;
            for (u64& x : model.vals) x ^= 1;
        } else if (op < 9200) {
            bool first = rng.chance(50);
            auto kv = first ? m.pop_first() : m.pop_last();
            EXPECT_EQ(kv.is_some(), !model.keys.is_empty());
            if (kv.is_some()) {
                usize i = first ? 0 : model.keys.len() - 1;
                EXPECT_TRUE(kv->key == model.keys[i] && kv->value.value == model.vals[i]);
                // The key is copied out because model.remove erases from the very array that a
                // reference would point into.
                K gone = core::clone::clone(model.keys[i]);
                (void)model.remove(gone);
            }
            auto f = m.first_key_value();
            auto l = m.last_key_value();
            EXPECT_EQ(f.is_some(), !model.keys.is_empty());
            // The last entry is read under the same test, as a map with a first entry also has a
            // last one.
            if (f.is_some()) {
                EXPECT_TRUE(f->key == model.keys[0]);
                EXPECT_TRUE(l->key == *model.keys.last());
            }
        } else if (op < 9250) {
            // While the copy lives, the count of live values covers both maps. It is destroyed at
            // the end of this branch, before the count is checked.
            BTreeMap<K, Tracked> c = m.clone();
            EXPECT_TRUE(tree_ok(c));
            EXPECT_TRUE(c == m);
            if (c.len() > 0) {
                (void)c.pop_last();
                EXPECT_TRUE(!(c == m));
            }
        } else if (op < 9253) {
            // From 2 to 6: every mod-th entry goes, starting with the first. For mod 3 and seven
            // entries, those at 0, 3 and 6 are removed.
            usize mod = 2 + rng.below(5);
            usize i = 0;
            Model<K> kept;
            for (usize j = 0; j < model.keys.len(); ++j)
                if (j % mod != 0) (void)kept.insert(model.keys[j], model.vals[j]);
            // The counter matches the model only if retain calls the predicate once for each entry
            // in ascending key order.
            m.retain([&](const K&, Tracked&) { return i++ % mod != 0; });
            model = static_cast<Model<K>&&>(kept);
        } else if (op < 9254) {
            m.clear();
            model.clear();
            // clear gives back the root as well, unlike removing the entries one at a time, which
            // keeps an empty leaf.
            EXPECT_TRUE(m.raw_root().node == nullptr);
        } else {
            // Consume the map from both ends, dropping the rest part way.
            auto it = static_cast<BTreeMap<K, Tracked>&&>(m).into_iter();
            EXPECT_EQ(it.len(), model.keys.len());
            // From none to all of the entries, so the iterator is also dropped untouched and fully
            // used up.
            usize take = rng.below(model.keys.len() + 1);
            usize from = 0, to = model.keys.len();
            for (usize n = 0; n < take; ++n) {
                bool front = rng.chance(50);
                auto kv = front ? it.next() : it.next_back();
                // Picks the model index and shrinks that end in one step: from++ yields the old
                // start, --to the new last index.
                usize i = front ? from++ : --to;
                EXPECT_TRUE(kv->key == model.keys[i] && kv->value.value == model.vals[i]);
            }
            // A map that was consumed is empty and stays usable, and the following steps go on
            // with it.
            EXPECT_TRUE(m.is_empty());
            model.clear();
        }
        ASSERT_TRUE(tree_ok(m));
        ASSERT_TRUE(same(m, model));
        // All temporaries of the step are gone by now, so a difference means a leaked or a wrongly
        // destroyed value.
        ASSERT_EQ(Life::live, isize(m.len()));
        usize height = m.raw_root().node ? m.raw_root().height : 0;
        if (height > max_height) max_height = height;
        // A lower height than after the previous step means that the tree lost a level, whether by
        // merging, clearing or being consumed.
        if (height < last_height) ++shrinks;
        last_height = height;
        if (m.len() > max_len) max_len = m.len();
    }
    // These three guard the test itself: a change of the percentages or the key space that no
    // longer builds deep trees or takes them down again fails here.
    EXPECT_TRUE(max_height >= 3);
    EXPECT_TRUE(max_len > 1000);
    EXPECT_TRUE(shrinks >= 3);
    m.clear();
    EXPECT_EQ(Life::live, isize(0));
    EXPECT_EQ(Life::double_drops, usize(0));
}

TEST(btree_map, random_operations_integer_keys) {
    random_run<u64>(0x9E3779B97F4A7C15ull, 30000, 5000, [](usize k) { return u64(k); });
}

TEST(btree_map, random_operations_string_keys) {
    // Decimal text without padding: "10" sorts before "9", "1" before "10".
    random_run<String>(0xD1B54A32D192ED03ull, 10000, 2000, [](usize k) { return quor::format("{}"_f, k); });
}

// ---- shapes and split points ------------------------------------------------------

using IntMap = BTreeMap<u64, u64>;
using N = navigate::Nodes<u64, u64>;

// The keys of a node, for checking shapes.
Vec<u64> node_keys(u8* n) {
    // Reads only the first len slots, as those past the end hold no entries.
    Vec<u64> out;
    for (usize i = 0; i < N::len(n); ++i) out.push(N::leaf(n)->keys()[i]);
    return out;
}

TEST(btree_map, twelfth_ascending_key_splits_the_root) {
    IntMap m;
    // Eleven entries fill a single leaf, so up to here the root is that leaf at height 0.
    for (u64 k = 0; k < 11; ++k) EXPECT_TRUE(m.insert(k, k * 10).is_none());
    EXPECT_EQ(m.raw_root().height, usize(0));
    EXPECT_EQ(N::len(m.raw_root().node), usize(11));
    (void)m.insert(11, 110);
    // Has to be read again after the insert, since the split put a new node on top.
    node::Root r = m.raw_root();
    EXPECT_EQ(r.height, usize(1));
    // The new key goes to the last edge of the full leaf 0 to 10, so 6 moves up, 0 to 5 stay, and
    // 7 to 10 take in the 11.
    EXPECT_EQ(node_keys(r.node), Vec<u64>::from({6}));
    EXPECT_EQ(node_keys(N::edge(r.node, 0)), Vec<u64>::from({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(node_keys(N::edge(r.node, 1)), Vec<u64>::from({7, 8, 9, 10, 11}));
    EXPECT_TRUE(tree_ok(m));
}

TEST(btree_map, split_point_for_every_insertion_edge) {
    // A full leaf 10, 20, ..., 110 and a new key at each edge e: the
    // separator, the halves' sizes and the half with the new key.
    struct Case {
        u64 separator;
        usize left_len;
        bool new_in_right;
    };
    // At edge 0, 50 moves up: the left half keeps 10 to 40 and takes the new key, which makes 5,
    // and the right half has 6. At edge 11, 70 moves up: 10 to 60 stay on the left, while 80 to
    // 110 and the new key make 5 on the right.
    const Case cases[12] = {{50, 5, false}, {50, 5, false}, {50, 5, false}, {50, 5, false}, {50, 5, false},
                            {60, 6, false}, {60, 5, true},  {70, 6, true},  {70, 6, true},  {70, 6, true},
                            {70, 6, true},  {70, 6, true}};
    for (usize e = 0; e < 12; ++e) {
        IntMap m;
        for (u64 k = 1; k <= 11; ++k) (void)m.insert(k * 10, k);
        // Falls between two existing keys: 5 for edge 0, before the 10, and 115 for edge 11, after
        // the 110.
        u64 fresh = e * 10 + 5;
        (void)m.insert(fresh, 0);
        node::Root r = m.raw_root();
        ASSERT_EQ(r.height, usize(1));
        EXPECT_EQ(N::leaf(r.node)->keys()[0], cases[e].separator);
        u8* left = N::edge(r.node, 0);
        u8* right = N::edge(r.node, 1);
        EXPECT_EQ(N::len(left), cases[e].left_len);
        // Twelve entries less the separator, which now lives in the root.
        EXPECT_EQ(N::len(left) + N::len(right), usize(11));
        EXPECT_TRUE(N::len(left) >= 5 && N::len(right) >= 5);
        bool in_right = false;
        for (u64 k : node_keys(right)) in_right = in_right || k == fresh;
        EXPECT_EQ(in_right, cases[e].new_in_right);
        EXPECT_TRUE(tree_ok(m));
        // The split decision is also checked on its own, apart from the insertion that uses it.
        node::SplitPoint sp = node::splitpoint(e);
        EXPECT_EQ(sp.insert_right, cases[e].new_in_right);
    }
}

TEST(btree_map, removal_steals_then_merges_and_the_root_shrinks) {
    IntMap m;
    // The twelfth key splits the leaf 1 to 11 with 7 as the separator, leaving 1 to 6 on the left
    // and 8 to 12 on the right.
    for (u64 k = 1; k <= 12; ++k) (void)m.insert(k, k);
    (void)m.insert(0, 0);  // leaves: 0..6 (7) | 7 | 8..12 (5)
    node::Root r = m.raw_root();
    EXPECT_EQ(node_keys(N::edge(r.node, 0)).len(), usize(7));

    // The right leaf drops to 4 beside a left sibling of 7: 4 + 7 > 10, so
    // one entry comes over through the parent.
    EXPECT_EQ(m.remove(u64(12)), Some(u64(12)));
    r = m.raw_root();
    // The left leaf's last key 6 moves up into the root, and the old separator 7 moves down to the
    // front of the right leaf.
    EXPECT_EQ(node_keys(r.node), Vec<u64>::from({6}));
    EXPECT_EQ(node_keys(N::edge(r.node, 0)), Vec<u64>::from({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(node_keys(N::edge(r.node, 1)), Vec<u64>::from({7, 8, 9, 10, 11}));

    // Again 4 beside 6: the leaves merge into one of 11 entries, which
    // becomes the root.
    EXPECT_EQ(m.remove(u64(11)), Some(u64(11)));
    r = m.raw_root();
    // The merge takes the separator 6 down too, 6 + 1 + 4 = 11 entries. That leaves the old root
    // without keys, so the tree loses a level.
    EXPECT_EQ(r.height, usize(0));
    EXPECT_EQ(node_keys(r.node), Vec<u64>::from({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(tree_ok(m));

    // Down to nothing: an empty root leaf stays and takes new entries.
    for (u64 k = 0; k <= 10; ++k) EXPECT_EQ(m.remove(k), Some(k));
    // Removing the last entry does not free the leaf, so lookups, iteration and ranges have to
    // cope with a root of length 0.
    EXPECT_TRUE(m.raw_root().node != nullptr);
    EXPECT_EQ(N::len(m.raw_root().node), usize(0));
    EXPECT_TRUE(m.first_key_value().is_none());
    EXPECT_TRUE(m.iter().next().is_none());
    EXPECT_TRUE(m.range(u64(0), u64(5)).next().is_none());
    (void)m.insert(3, 3);
    EXPECT_EQ(m.len(), usize(1));
}

TEST(btree_map, removal_from_an_internal_node_takes_the_predecessor) {
    IntMap m;
    // Ascending inserts split the last leaf each time it is full, so the root holds 7, 14, 21, 28
    // and 35 above leaves of at least 5 keys.
    for (u64 k = 1; k <= 40; ++k) (void)m.insert(k, k);
    node::Root r = m.raw_root();
    u64 sep = N::leaf(r.node)->keys()[0];
    EXPECT_EQ(m.remove(sep), Some(sep));
    // With sep = 7 the left leaf is 1 to 6. Its last key 6 takes the place of 7 in the root, and
    // the leaf keeps 5 entries, enough to need no rebalancing.
    EXPECT_EQ(N::leaf(m.raw_root().node)->keys()[0], sep - 1);
    EXPECT_TRUE(tree_ok(m));
    EXPECT_TRUE(!m.contains_key(sep));
}

TEST(btree_map, insert_of_a_present_key_keeps_the_stored_key) {
    BTreeMap<PanicKey, Tracked> m;
    EXPECT_TRUE(m.insert(PanicKey{7, 1}, Tracked(70)).is_none());
    // Equal in order to the stored key but with another id, so this replaces the value and hands
    // the old one back.
    Option<Tracked> old = m.insert(PanicKey{7, 2}, Tracked(71));
    EXPECT_EQ(payload(old), Some(u64(70)));
    EXPECT_EQ(m.len(), usize(1));
    // Still id 1: the key passed to the second insert was discarded.
    EXPECT_EQ(m.first_key_value()->key.id, u64(1));
    EXPECT_EQ(m.get(PanicKey{7})->value, u64(71));
}

TEST(btree_map, empty_map_allocates_nothing) {
    IntMap m;
    EXPECT_TRUE(m.raw_root().node == nullptr);
    EXPECT_TRUE(m.get(u64(1)).is_none());
    EXPECT_TRUE(m.remove(u64(1)).is_none());
    EXPECT_TRUE(m.pop_first().is_none());
    EXPECT_TRUE(m.iter().next_back().is_none());
    EXPECT_TRUE(m.range_from(u64(3)).next().is_none());
    // Cloning an empty map must not create a root either.
    EXPECT_TRUE(m.clone().raw_root().node == nullptr);
    EXPECT_TRUE(m.raw_root().node == nullptr);
}

TEST(btree_map, string_keys_sort_bytewise_and_look_up_by_str) {
    BTreeMap<String, i32> m;
    const Str words[] = {"b", "ab", "a", "", "ba", "é", "z"};
    for (usize i = 0; i < 7; ++i) (void)m.insert(String::from(words[i]), i32(i));
    // The accented letter starts with byte 0xC3 in UTF-8, above the 0x7A of "z", so it sorts last.
    // A prefix sorts before the longer text, with the empty string first.
    Str order[] = {"", "a", "ab", "b", "ba", "z", "é"};
    usize i = 0;
    for (auto [k, v] : m) EXPECT_EQ(k.as_str(), order[i++]);
    EXPECT_EQ(m.get(Str("ab")).cloned(), Some(1));
    EXPECT_TRUE(m.get(Str("abc")).is_none());
    // The key is present, so the 9 is not stored and the 1 comes back.
    EXPECT_EQ(m.entry(String::from("ab")).or_insert(9), 1);
    i = 0;
    Str mid[] = {"ab", "b"};
    // Neither bound is a key. "+" is 0x2B, below every letter, so "a" lies before "a+" and "ab"
    // after it, while "b" lies before "b+" and "ba" after it.
    for (auto [k, v] : m.range(Str("a+"), Str("b+"))) EXPECT_EQ(k.as_str(), mid[i++]);
    // Without this count, an iteration that stopped early would pass unnoticed.
    EXPECT_EQ(i, usize(2));
}

TEST(btree_map, text_keys_look_up_by_literal_and_c_string) {
    BTreeMap<String, i32> m;
    // Each key maps to its own length, so a lookup that lands on the wrong text is likely to show
    // in the value.
    for (Str w : {Str("a"), Str("ab"), Str("b"), Str("ba"), Str("c")}) (void)m.insert(String::from(w), i32(w.len()));
    const char* ab = "ab";
    EXPECT_EQ(m.get("ab").cloned(), Some(2));
    EXPECT_EQ(m.get(ab).cloned(), Some(2));
    EXPECT_TRUE(m.get("abc").is_none());
    EXPECT_TRUE(m.contains_key("ba") && !m.contains_key(""));
    m.get_mut("b").unwrap() = 7;
    EXPECT_EQ(m.get_key_value("b")->value, 7);
    // Bounds of different lengths, plain and as Bound values.
    Vec<Str> got;
    // Half-open: "a" sorts before "aa" and "ba" is the excluded end, so "ab" and "b" remain.
    for (auto [k, v] : m.range("aa", "ba")) got.push(k.as_str());
    EXPECT_TRUE(got.len() == 2 && got[0] == "ab" && got[1] == "b");
    usize n = 0;
    for (auto [k, v] : m.range(Excluded("a"), Included("ba"))) n += k.len();
    // "ab", "b" and "ba" add up to 2 + 1 + 2; "a" is excluded.
    EXPECT_EQ(n, usize(5));
    EXPECT_EQ(m.range(Included("b"), Unbounded).next()->key.as_str(), "b"_s);
    EXPECT_EQ(m.range_to("ab").next_back()->key.as_str(), "a"_s);
    // Only "c" lies in the range, and the 30 written here comes back from the remove below.
    for (auto [k, v] : m.range_mut("c", "d")) v = 30;
    EXPECT_EQ(m.remove("c"), Some(30));
    EXPECT_EQ(m.remove_entry("a")->key.as_str(), "a"_s);
    EXPECT_EQ(m.len(), usize(3));

    BTreeMap<Str, i32> s{{"x", 1}, {"y", 2}};
    EXPECT_EQ(s.get("y").cloned(), Some(2));
    EXPECT_EQ(s.remove("x"), Some(1));
    // An integer of another type looks up as the key type.
    BTreeMap<u64, i32> u{{1, 10}, {5, 50}};
    EXPECT_EQ(u.get(5).cloned(), Some(50));
    // The end 5 is left out, so the first entry is key 1 with value 10.
    EXPECT_EQ(u.range(0, 5).next()->value, 10);
}

// An integer the key type cannot hold is no key: converting it would find
// the key it wraps around to (-1 as u64 is the largest key, 256 as u8 is 0).
TEST(btree_map, integers_out_of_the_key_range_find_nothing) {
    BTreeMap<u64, i32> u{{0, 1}, {~u64(0), 2}};
    // The largest key is present, so a wrapping conversion of -1 would find the value 2 here.
    EXPECT_TRUE(u.get(-1).is_none() && !u.contains_key(i64(-1)) && u.remove(-1).is_none());
    EXPECT_EQ(u.get(i64(0)).cloned(), Some(1));
    BTreeMap<u8, i32> b{{0, 1}, {255, 2}};
    // 256, -256 and 512 all become 0 when cut down to 8 bits, and 0 is a key of this map.
    EXPECT_TRUE(b.get(256).is_none() && b.get_key_value(-256).is_none() && b.remove_entry(512).is_none());
    EXPECT_EQ(b.get(255).cloned(), Some(2));
    BTreeMap<i8, i32> s{{-128, 1}};
    // 128 reads as -128 in 8 bits, the one stored key, and -129 lies just below the smallest value
    // of the type.
    EXPECT_TRUE(s.get(u64(128)).is_none() && s.get(-129).is_none());
    EXPECT_EQ(s.get(-128).cloned(), Some(1));
    // A range bound outside the key type panics, unlike a lookup, which finds nothing.
    EXPECT_PANIC((void)u.range(-1, 5), "integer key out of the range of the map's key type");
    // A character array is its text up to the first zero byte.
    BTreeMap<String, i32> t{{String::from("bob"), 1}};
    // The rest of the 16 bytes is zero, so the key must be cut at the first of them and not taken
    // as 16 characters.
    char name[16] = "bob";
    EXPECT_EQ(t.get(name).cloned(), Some(1));
}

// The compiled searches of 64-bit keys (every vector kernel this processor
// has, and the plain one) against the inlined scan: same position, same
// answer, for present keys, their neighbours and the extremes, on trees of
// every height, also after removals left stale keys past the nodes' ends.
template <class K>
void check_word_search(const BTreeMap<K, u64>& m, const Vec<K>& probes) {
    namespace search = quor::alloc::collections::btree::search;
    using core::detail::VectorKernel;
    auto r = m.raw_root();
    // Without a root there is nothing to search, and the kernels are called only on real nodes.
    if (!r.node) return;
    for (VectorKernel kernel : core::detail::VECTOR_KERNELS) {
        // A kernel whose instructions this processor lacks cannot be executed, so it is passed
        // over.
        if (!core::detail::vector_kernel_available(kernel)) continue;
        for (const K& q : probes) {
            auto want = search::detail::scan_tree<K, u64>(r.node, r.height, q);
            // The key goes in as its raw 64 bits, so the last argument has to say whether they
            // compare as signed. Otherwise negative keys would order above the positive ones.
            auto got = search::search_words_with(kernel, r.node, r.height, u64(q),
                                                 search::detail::word_nodes<K, u64>(), ::std::is_signed_v<K>);
            // The position is compared for absent keys too, because it is the place where an
            // insert would go.
            if (!(got.found == want.found && got.handle == want.handle && got.handle.height == want.handle.height)) {
                const char* name = core::detail::vector_kernel_name(kernel);
                report_failure(__FILE__, __LINE__, core::fmt::format_args("kernel {} key {}"_f, name, q).get());
                // Stops at the first mismatch, since one broken kernel could otherwise report
                // every probe.
                return;
            }
        }
    }
}

template <class K>
void word_search_run(u64 seed) {
    Rng rng{seed};
    BTreeMap<K, u64> m;
    Vec<K> keys;
    // For an unsigned type some of these coincide, such as K(-1) and the maximum; a repeated probe
    // does no harm.
    const K extremes[] = {K(0), K(1), K(-1), ::std::numeric_limits<K>::min(), ::std::numeric_limits<K>::max(),
                          K(::std::numeric_limits<K>::min() + 1), K(::std::numeric_limits<K>::max() - 1)};
    // The map is not emptied between sizes but grows on: 11 entries fill a single leaf, the
    // twelfth forces the first split, and the larger sizes add levels.
    for (usize size : {usize(1), usize(11), usize(12), usize(150), usize(3000)}) {
        while (m.len() < size) {
            // Small keys of both signs, and keys anywhere in the range.
            K k = rng.chance(50) ? K(i64(rng.below(20000)) - 10000) : K(rng.next());
            // Only new keys are recorded, so `keys` has no duplicates. The removal by index at the
            // end depends on that.
            if (m.insert(k, 0).is_none()) keys.push(k);
        }
        Vec<K> probes;
        for (const K& k : keys) {
            probes.push(k);
            // The neighbours of a present key are mostly absent, and they separate a "less than"
            // from a "less or equal" in the kernels.
            probes.push(K(k + 1));
            probes.push(K(k - 1));
        }
        for (const K& e : extremes) probes.push(e);
        check_word_search(m, probes);
    }
    // Removals leave keys moved away in the slots past each node's end.
    for (usize i = 0; i < keys.len(); i += 2) (void)m.remove(keys[i]);
    check_word_search(m, keys);
    // Keys at even indices were removed above, so exactly the odd ones must still be found.
    for (usize i = 0; i < keys.len(); ++i) EXPECT_EQ(m.contains_key(keys[i]), i % 2 == 1);
}

TEST(btree_map, word_search_kernels_agree_with_the_scan) {
    word_search_run<u64>(0x8F2C5A3E71D04B69ull);
    word_search_run<i64>(0x3C6EF372FE94F82Bull);
}

TEST(btree_map, debug_form) {
    BTreeMap<i32, Str> m;
    EXPECT_EQ(render("{:?}"_f, m), "{}"_s);
    (void)m.insert(2, "b");
    (void)m.insert(1, "a");
    // 2 went in before 1, so this also shows that the output follows the key order.
    EXPECT_EQ(render("{:?}"_f, m), "{1: \"a\", 2: \"b\"}"_s);
    EXPECT_EQ(render("{:#?}"_f, m), "{\n    1: \"a\",\n    2: \"b\",\n}"_s);
    BTreeMap<i32, Str> n = BTreeMap<i32, Str>::from({{1, "a"}, {2, "b"}});
    // The maps were filled in different orders, and equality must depend on the entries alone.
    EXPECT_TRUE(m == n);
    (void)n.insert(2, "c");
    EXPECT_TRUE(!(m == n));
}

TEST(btree_map, range_bounds_that_cross_panic) {
    IntMap m;
    for (u64 k = 0; k < 100; ++k) (void)m.insert(k, k);
    // The bounds are checked when the range is made; no entry has to be asked for first.
    EXPECT_PANIC((void)m.range(u64(5), u64(3)), "range start is greater than range end in BTreeMap");
    EXPECT_PANIC((void)m.range(Excluded(u64(4)), Excluded(u64(4))),
                 "range start and end are equal and excluded in BTreeMap");
    // Equal bounds of other kinds are fine.
    EXPECT_TRUE(m.range(u64(4), u64(4)).next().is_none());
    EXPECT_EQ(m.range_inclusive(u64(4), u64(4)).next()->key, u64(4));
    // An excluded start with an included end at the same key holds nothing, but it does not count
    // as an error.
    EXPECT_TRUE(m.range(Excluded(u64(4)), Included(u64(4))).next().is_none());
}

TEST(btree_map, into_iter_range_for_moves_out) {
    BTreeMap<u64, Tracked> m;
    // 7 and 300 share no factor, so k * 7 % 300 takes each key from 0 to 299 exactly once, in a
    // scattered order: 0, 7, 14 and so on.
    for (u64 k = 0; k < 300; ++k) (void)m.insert(k * 7 % 300, Tracked(k));
    Vec<Tracked> out;
    u64 expect = 0;
    for (auto&& [k, v] : static_cast<BTreeMap<u64, Tracked>&&>(m).into_iter()) {
        EXPECT_EQ(k, expect++);
        // Takes the value out of the pair the iterator handed over, leaving a shell that is
        // destroyed with it.
        out.push(static_cast<Tracked&&>(v));
    }
    EXPECT_EQ(out.len(), usize(300));
    // Only the values now held by `out` may be alive: the shells, the iterator and the map's nodes
    // are gone.
    EXPECT_EQ(Life::live, isize(300));
}

// ---- panics at random steps ---------------------------------------------------------

// Runs `body` in a child process, where the panic messages it causes stay
// out of the test's output; the child's failures are reported here.
template <class F>
void in_child(F body) {
    ChildResult r = run_in_child(static_cast<F&&>(body));
    EXPECT_EQ(r.exit_code, 0);
    // The child's output is searched in addition to the exit code, and shown in full so that the
    // failing check can be found.
    if (contains(r.stdout_text, "failure"))
        report_failure(__FILE__, __LINE__, core::fmt::format_args("in the child:\n{}"_f, r.stdout_text).get());
}

// The model of the comparison test: which keys the map holds.
bool same_keys(const BTreeMap<PanicKey, Tracked>& m, const Model<u64>& model) {
    // Like `same`, but against a model with plain integer keys, whose comparisons do not use up
    // the countdown.
    if (m.len() != model.keys.len()) return false;
    usize i = 0;
    for (auto [k, v] : m) {
        if (k.k != model.keys[i] || v.value != model.vals[i]) return false;
        ++i;
    }
    return true;
}

TEST(btree_map, panicking_comparison_changes_nothing) {
    in_child([] {
        Rng rng{0x2545F4914F6CDD1Dull};
        BTreeMap<PanicKey, Tracked> m;
        Model<u64> model;
        usize panics = 0;
        for (usize step = 0; step < 1500; ++step) {
            // Keys come from a small space of 600, so inserts and removals often meet keys that
            // are present.
            u64 k = rng.below(600);
            u64 v = rng.next() >> 16;
            usize op = rng.below(5);
            // Arm the comparison count for a search of up to ~3 levels.
            PanicKey::countdown = rng.chance(30) ? i64(rng.below(30)) : -1;
            // Set only after the map call has returned, so a panic skips it and the model is left
            // alone.
            bool changed = false;
            auto r = quor::std::panic::catch_unwind([&] {
                switch (op) {
                    case 0:
                    case 1:
                        (void)m.insert(PanicKey{k}, Tracked(v));
                        changed = true;
                        break;
                    case 2:
                        (void)m.remove(PanicKey{k});
                        changed = true;
                        break;
                    case 3:
                        (void)m.entry(PanicKey{k}).or_insert(Tracked(v));
                        changed = true;
                        break;
                    default: {
                        // b is 50 above a, so the bounds cannot cross and the armed comparison is
                        // the sole source of a panic here.
                        PanicKey a{k}, b{k + 50};
                        for (auto kv : m.range(a, b)) (void)kv;
                        break;
                    }
                }
            });
            // Must be disarmed before the checks below, as tree_ok compares keys with the same
            // operator and would panic itself.
            PanicKey::countdown = -1;
            // After a panic the model is not touched, so the checks below demand that the map has
            // not changed either.
            if (r.is_err()) {
                ++panics;
            } else if (changed) {
                if (op <= 1) (void)model.insert(k, v);
                if (op == 2) (void)model.remove(k);
                // or_insert stores nothing for a present key, so the model must not overwrite its
                // value.
                if (op == 3 && model.find(k).is_none()) (void)model.insert(k, v);
            }
            ASSERT_TRUE(tree_ok(m));
            ASSERT_TRUE(same_keys(m, model));
            // A value that was passed to an insert that panicked has to be destroyed during the
            // unwinding, or it would be counted here.
            ASSERT_EQ(Life::live, isize(m.len()));
        }
        // Makes sure that the armed countdowns really fired often enough for the test to mean
        // something.
        EXPECT_TRUE(panics > 100);
        m.clear();
        EXPECT_EQ(Life::live, isize(0));
        EXPECT_EQ(Life::double_drops, usize(0));
    });
}

TEST(btree_map, panicking_destructor_drops_everything_once) {
    in_child([] {
        Rng rng{0x853C49E6748FEA9Bull};
        usize panics = 0;
        for (usize trial = 0; trial < 300; ++trial) {
            usize n = 1 + rng.below(400);
            usize op = rng.below(6);
            {
                BTreeMap<u64, Tracked> m;
                // Keys may repeat, so the map can hold fewer than n entries. The values replaced
                // here are dropped before the countdown is armed.
                for (usize i = 0; i < n; ++i) (void)m.insert(rng.below(1000), Tracked(i));
                usize len = m.len();
                // Ranges from 0 to len + 1. With 3 entries, 0 to 2 hit the first to the third
                // drop, while 3 and 4 do not fire when just the map's own values are dropped.
                Life::drop_countdown = i64(rng.below(len + 2));
                auto r = quor::std::panic::catch_unwind([&] {
                    switch (op) {
                        case 0: {  // dropping the whole map
                            // The map moves into a local that is destroyed on leaving this block,
                            // so its destructor runs inside catch_unwind.
                            BTreeMap<u64, Tracked> gone(static_cast<BTreeMap<u64, Tracked>&&>(m));
                            break;
                        }
                        case 1:
                            m.clear();
                            break;
                        case 2: {  // a consuming walk dropped part way
                            auto it = static_cast<BTreeMap<u64, Tracked>&&>(m).into_iter();
                            // Takes a third of the entries from the back; the iterator's
                            // destructor then has to drop the rest, even if one of them panics.
                            for (usize i = 0; i < len / 3; ++i) (void)it.next_back();
                            break;
                        }
                        case 3:
                            m.retain([](const u64& k, Tracked&) { return k % 3 == 0; });
                            break;
                        case 4:
                            // For keys that are present the old value is replaced and dropped,
                            // which is where the panic can strike.
                            for (u64 k = 0; k < 1000; k += 7) (void)m.insert(k, Tracked(k));
                            break;
                        default:
                            for (u64 k = 0; k < 1000; k += 3) (void)m.remove(k);
                            break;
                    }
                });
                // Disarmed before the map's own destructor runs at the end of this block, outside
                // catch_unwind.
                Life::drop_countdown = -1;
                if (r.is_err()) ++panics;
                // Even after a panic part way, the map must be a valid tree whose length matches
                // the values still alive.
                ASSERT_TRUE(tree_ok(m));
                ASSERT_EQ(Life::live, isize(m.len()));
                // The first three cases give up all entries, and a panicking destructor must not
                // leave some of them in the map.
                if (op <= 2) EXPECT_TRUE(m.is_empty());
            }
            // The map has been destroyed by now, so anything left over is a leak, and a negative
            // number is a double drop.
            ASSERT_EQ(Life::live, isize(0));
        }
        EXPECT_TRUE(panics > 100);
        EXPECT_EQ(Life::double_drops, usize(0));
    });
}

TEST(btree_map, panicking_clone_frees_the_partial_copy) {
    in_child([] {
        Rng rng{0xDA942042E4DD58B5ull};
        BTreeMap<u64, Tracked> m;
        for (u64 k = 0; k < 2000; ++k) (void)m.insert(rng.below(100000), Tracked(k));
        usize panics = 0;
        for (usize trial = 0; trial < 60; ++trial) {
            // Always below the number of entries, so every clone of the map reaches the panic: 0
            // stops it at the first value, len - 1 at the last.
            Life::clone_countdown = i64(rng.below(m.len()));
            auto r = quor::std::panic::catch_unwind([&] { (void)m.clone(); });
            Life::clone_countdown = -1;
            if (r.is_err()) ++panics;
            // The values already copied when the panic struck must be gone again, leaving those of
            // the original.
            ASSERT_EQ(Life::live, isize(m.len()));
        }
        // Every trial has to panic, as the countdown is smaller than the number of values to
        // clone.
        EXPECT_EQ(panics, usize(60));
        EXPECT_TRUE(tree_ok(m));
        m.clear();
        EXPECT_EQ(Life::live, isize(0));
        EXPECT_EQ(Life::double_drops, usize(0));
    });
}

TEST(btree_map, byte_moves_match_a_plain_copy) {
    // Every length up to 80 and every overlap either way, against a copy
    // through a separate buffer.
    u8 buf[200], want[200], tmp[200];
    for (usize n = 0; n <= 80; ++n)
        for (isize shift = -40; shift <= 40; ++shift) {
            // 7 is odd, so i * 7 + 1 gives a different byte at each of the 200 positions, and a
            // byte moved to the wrong place shows up.
            for (usize i = 0; i < 200; ++i) buf[i] = want[i] = u8(i * 7 + 1);
            // The destination starts between 20 and 100 and ends at 180 at most, which leaves
            // bytes on both sides to reveal a write outside it.
            usize src = 60, dst = usize(isize(src) + shift);
            // Going through tmp makes the expected result independent of how source and
            // destination overlap.
            for (usize i = 0; i < n; ++i) tmp[i] = want[src + i];
            for (usize i = 0; i < n; ++i) want[dst + i] = tmp[i];
            node::detail::move_bytes(buf + dst, buf + src, n);
            bool equal = true;
            // Compares the whole buffer and not just the n moved bytes, so stray writes before or
            // after the destination count as errors.
            for (usize i = 0; i < 200; ++i) equal = equal && buf[i] == want[i];
            if (!equal) {
                report_failure(__FILE__, __LINE__, core::fmt::format_args("n {} shift {}"_f, n, shift).get());
                return;
            }
        }
}

}  // namespace
