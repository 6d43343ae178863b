// HashMap and HashSet: the operations on small cases, long random runs
// against BTreeMap with values that count their lives, key spreading under
// RandomState, and hashes and comparisons that panic mid-operation.
#include "harness.hpp"

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/collections/btree_map.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/std/collections/hash_map.hpp>
#include <quor/std/collections/hash_set.hpp>
#include <quor/std/panic.hpp>

using namespace quor;
using namespace quor::test;
using quor::std::collections::HashMap;
using quor::std::collections::HashSet;
using quor::std::collections::hash_map::DefaultHasher;
using quor::std::collections::hash_map::RandomState;
using quor::std::hash::BuildHasherDefault;
namespace raw = quor::std::collections::hash::raw;

namespace {

// A xorshift generator. The state must start nonzero, because zero maps to itself and every draw
// would then be 0. Equal seeds give equal sequences, so a failing run repeats.
struct Rng {
    u64 s;
    u64 next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // n must not be 0. The result lies in 0 to n - 1, so chance(20) is true for the draws 0 to 19
    // out of 100.
    u64 below(u64 n) { return next() % n; }
    bool chance(u64 percent) { return below(100) < percent; }
};

// Counters shared by all Tracked objects. Tests set live back to 0 before they build a map, while
// double_drops keeps adding up for the whole process.
struct Life {
    static inline isize live = 0;
    static inline usize double_drops = 0;
    static inline i64 drop_countdown = -1;  // the value drop that finds 0 panics
};

// A move-only value that counts its lives and notices double drops.
struct Tracked {
    // The destructor overwrites either marker with 0, so a second destructor call on the same
    // storage finds neither and is counted as a double drop.
    static constexpr u32 ALIVE = 0xA11CE;
    static constexpr u32 MOVED = 0x30FED;
    u64 value;
    u32 magic;
    explicit Tracked(u64 v) : value(v), magic(ALIVE) { ++Life::live; }
    Tracked(Tracked&& o) noexcept : value(o.value), magic(o.magic) {
        o.magic = MOVED;
        // The shell left behind still gets its own destructor call, so a move adds a life that the
        // shell's drop takes away again.
        ++Life::live;
    }
    // Both objects exist before and after, so live stays as it is. The source becomes a shell
    // whose drop cannot tick the countdown.
    Tracked& operator=(Tracked&& o) noexcept {
        value = o.value;
        magic = o.magic;
        o.magic = MOVED;
        return *this;
    }
    Tracked(const Tracked&) = delete;
    // Only the drop of a value may panic, not that of the shell a move leaves.
    ~Tracked() noexcept(false) {
        // Read before magic is wiped below, as the panic decision at the end still needs it.
        bool was_value = magic == ALIVE;
        if (magic != ALIVE && magic != MOVED) ++Life::double_drops;
        magic = 0;
        // Counted before the possible panic, so live is right even when this destructor leaves by
        // unwinding.
        --Life::live;
        // The first two tests keep shells and a disarmed counter from ticking. Armed with 57, the
        // counter lets 57 value drops pass, and the 58th finds 0, leaves -1 and panics, so one
        // arming gives one panic.
        if (was_value && Life::drop_countdown >= 0 && Life::drop_countdown-- == 0) quor::panic("drop failed");
    }
    friend bool operator==(const Tracked& a, const Tracked& b) { return a.value == b.value; }
};

// A key whose hash or equality panics when its countdown reaches 0.
struct PanicKey {
    // Both countdowns are static, shared by all keys, and a negative value means off.
    static inline i64 hash_countdown = -1;
    static inline i64 eq_countdown = -1;
    // Takes the counter by reference and lowers it while it is not negative. From 2 the calls
    // return false, false, true, and then false for good, as the counter rests at -1.
    static bool tick(i64& c) { return c >= 0 && c-- == 0; }
    u64 k;
    template <class H>
    void hash(H& h) const {
        if (tick(hash_countdown)) quor::panic("hash failed");
        core::hash::hash(k, h);
    }
    friend bool operator==(const PanicKey& a, const PanicKey& b) {
        if (tick(eq_countdown)) quor::panic("eq failed");
        return a.k == b.k;
    }
};

template <class F>
void in_child(F body) {
    ChildResult r = run_in_child(static_cast<F&&>(body));
    EXPECT_EQ(r.exit_code, 0);
    // A check that fails in the child need not change its exit code, so its output is searched as
    // well and passed on to the parent's report.
    if (contains(r.stdout_text, "failure"))
        report_failure(__FILE__, __LINE__, core::fmt::format_args("in the child:\n{}"_f, r.stdout_text).get());
}

// The control bytes agree with the count, and every element is found
// again by its own hash.
template <class K, class V, class S>
bool consistent(const HashMap<K, V, S>& m) {
    // Reads the raw table directly, so a damaged control byte shows up even where lookups happen
    // to work. The last loop hashes and compares keys, so any PanicKey countdown must be off
    // before this is called.
    const raw::RawTableInner& t = m.raw_table();
    usize full = 0;
    for (usize i = 0; i < t.buckets(); ++i) {
        // A control byte with its top bit clear marks a full bucket; bytes from 0x80 up mark
        // buckets that hold nothing.
        if (t.ctrl[i] < 0x80) ++full;
        // The first 16 control bytes are repeated past the end, and the copies must match. With 64
        // buckets, i = 3 gives (3 - 16) & 63 = 51, plus 16 is 67, the copy of byte 3; i = 20 gives
        // 20 itself. The unsigned wrap of i - 16 is intended.
        if (!t.is_empty_singleton() && t.ctrl[((i - 16) & t.bucket_mask) + 16] != t.ctrl[i]) return false;
    }
    // An unallocated table has no buckets of its own to count, so its items must be 0.
    if (t.is_empty_singleton()) full = 0;
    if (full != t.items) return false;
    for (auto [k, v] : m)
        if (!m.contains_key(k)) return false;
    return true;
}

}  // namespace

TEST(hash_map, operations) {
    HashMap<u64, String> m;
    EXPECT_TRUE(m.is_empty());
    EXPECT_EQ(m.capacity(), usize(0));
    EXPECT_TRUE(m.get(1).is_none());
    EXPECT_TRUE(m.insert(1, String::from("one")).is_none());
    EXPECT_TRUE(m.insert(2, String::from("two")).is_none());
    // Inserting under a present key hands back the old value and leaves the length at 2.
    EXPECT_EQ(m.insert(1, String::from("uno")).unwrap(), Str("one"));
    EXPECT_EQ(m.len(), usize(2));
    EXPECT_EQ(*m.get(1), Str("uno"));
    m.get_mut(2)->push_str("!");
    EXPECT_EQ(*m.get(2), Str("two!"));
    EXPECT_TRUE(m.contains_key(2));
    EXPECT_FALSE(m.contains_key(3));
    // An integer the key type cannot hold is no key (not the one it wraps to).
    (void)m.insert(~u64(0), String::from("max"));
    EXPECT_TRUE(m.get(-1).is_none() && !m.contains_key(i64(-1)) && m.remove(-1).is_none());
    EXPECT_EQ(*m.get(i32(1)), Str("uno"));
    (void)m.remove(~u64(0));
    auto kv = m.remove_entry(2).unwrap();
    EXPECT_EQ(kv.key, u64(2));
    EXPECT_EQ(kv.value, Str("two!"));
    EXPECT_TRUE(m.remove(2).is_none());
    EXPECT_EQ(m.remove(1).unwrap(), Str("uno"));
    EXPECT_TRUE(m.is_empty());

    HashMap<String, u64> words;
    // The first "a" finds no entry and takes or_insert(1); the next two run and_modify instead,
    // which makes 3.
    for (Str w : {Str("a"), Str("b"), Str("a"), Str("c"), Str("a")})
        words.entry(String::from(w)).and_modify([](u64& n) { ++n; }).or_insert(1);
    EXPECT_EQ(*words.get("a"), u64(3));  // looked up by a literal
    EXPECT_EQ(*words.get(Str("b")), u64(1));
    EXPECT_TRUE(words.get("d").is_none());
    // or_insert_with returns a reference into the map, so += 1 changes the stored 7 to 8.
    words.entry(String::from("d")).or_insert_with([] { return u64(7); }) += 1;
    EXPECT_EQ(*words.get("d"), u64(8));
    u64 sum = 0;
    usize keys = 0;
    // The values are 3, 1, 1 and 8, so this pass adds 13. They are doubled before the second
    // summing pass, which adds 26, for 39 in all.
    for (auto [k, v] : words) sum += v;
    for (const String& k : words.keys()) keys += k.len();
    for (u64& v : words.values_mut()) v *= 2;
    for (const u64& v : words.values()) sum += v;
    EXPECT_EQ(sum, u64(13 * 3));
    EXPECT_EQ(keys, usize(4));

    words.retain([](const String& k, u64&) { return k != Str("a"); });
    EXPECT_EQ(words.len(), usize(3));
    usize drained = 0;
    for (auto& kv2 : words.drain()) drained += kv2.value != 0;
    EXPECT_EQ(drained, usize(3));
    EXPECT_TRUE(words.is_empty());
    // drain empties the map but keeps its allocation; shrink_to_fit then gives it back, down to
    // capacity 0.
    EXPECT_TRUE(words.capacity() >= 3);
    words.shrink_to_fit();
    EXPECT_EQ(words.capacity(), usize(0));

    HashMap<u64, u64> a{{1, 10}, {2, 20}, {3, 30}};
    HashMap<u64, u64> b;
    // The same pairs in reverse order, as equality must not depend on the order of insertion.
    b.extend(Vec<quor::alloc::collections::btree::map::KeyValue<u64, u64>>::from({{3, 30}, {2, 20}, {1, 10}}));
    EXPECT_TRUE(a == b);
    (void)b.insert(3, 31);
    EXPECT_FALSE(a == b);
    HashMap<u64, u64> c = a.clone();
    EXPECT_TRUE(a == c);
    // Clearing the original must leave the clone's three entries alone.
    a.clear();
    EXPECT_TRUE(a.is_empty());
    EXPECT_EQ(c.len(), usize(3));

    HashMap<u64, u64> one{{5, 6}};
    // A single entry, because the printed order of several would not be fixed.
    EXPECT_EQ(render("{:?}"_f, one), Str("{5: 6}"));
    HashSet<u64> s1{7};
    EXPECT_EQ(render("{:?}"_f, s1), Str("{7}"));
    EXPECT_TRUE(a.try_reserve(100).is_ok());
    EXPECT_TRUE(a.capacity() >= 100);
    // So many entries would need more bytes than can be addressed. The request must come back as
    // an error, with the map unchanged.
    EXPECT_TRUE(a.try_reserve(usize(-1) / 2).is_err());
    EXPECT_TRUE(a.is_empty());
}

TEST(hash_map, move_only_values_and_keys) {
    {
        // Tracked has no hash method and nothing is inserted: the map type must compile, construct
        // and drop without needing one.
        HashMap<Tracked, Box<u64>, BuildHasherDefault<DefaultHasher>> m;
        (void)m;
    }
    HashMap<u64, Box<u64>> m;
    for (u64 i = 0; i < 100; ++i) (void)m.insert(i, Box<u64>::new_(i * i));
    EXPECT_EQ(**m.get(9), u64(81));
    // remove moves the box out to the caller, so 99 entries remain for the move below.
    Box<u64> b = m.remove(9).unwrap();
    EXPECT_EQ(*b, u64(81));
    HashMap<u64, Box<u64>> moved(static_cast<HashMap<u64, Box<u64>>&&>(m));
    EXPECT_EQ(moved.len(), usize(99));
    // A moved-from map must still be usable as an empty one.
    EXPECT_TRUE(m.is_empty());
}

TEST(hash_set, operations) {
    HashSet<String> s;
    EXPECT_TRUE(s.insert(String::from("x")));
    EXPECT_FALSE(s.insert(String::from("x")));
    EXPECT_TRUE(s.insert(String::from("y")));
    EXPECT_TRUE(s.contains("x"));
    EXPECT_TRUE(s.contains(Str("y")));
    EXPECT_FALSE(s.contains("z"));
    EXPECT_EQ(*s.get("x"), Str("x"));
    EXPECT_TRUE(s.remove("x"));
    EXPECT_FALSE(s.remove("x"));
    EXPECT_EQ(s.take("y").unwrap(), Str("y"));
    EXPECT_TRUE(s.is_empty());
    HashSet<u64> a{1, 2, 3}, b{3, 2, 1}, c{1, 2};
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(c.is_subset(a));
    EXPECT_FALSE(a.is_subset(c));
    EXPECT_TRUE(a.is_superset(c));
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_TRUE((HashSet<u64>{4, 5}.is_disjoint(a)));
    a.retain([](const u64& v) { return v != 2; });
    EXPECT_EQ(a.len(), usize(2));
    u64 sum = 0;
    for (u64 v : a) sum += v;
    EXPECT_EQ(sum, u64(4));
    a.extend(Vec<u64>::from({10, 11}));
    EXPECT_EQ(a.len(), usize(4));
    // Draining yields 1, 3, 10 and 11, which is 25 on top of the earlier 4.
    for (u64 v : a.drain()) sum += v;
    EXPECT_EQ(sum, u64(4 + 25));
    EXPECT_TRUE(a.is_empty());
    static_assert(sizeof(raw::RawTable<quor::std::collections::hash::map::detail::Bucket<u64, Unit>>) == 32);
    // The empty Unit value must take no room, so a set's bucket is as small as its key.
    static_assert(sizeof(quor::std::collections::hash::map::detail::Bucket<u64, Unit>) == 8);
}

// Long runs of random operations against BTreeMap: small key ranges give
// removal storms and tombstones, large ones growth; the table is checked
// against its control bytes throughout, and every value is dropped once.
TEST(hash_map, differential_against_btree_map) {
    struct Run {
        u64 seed;
        u64 key_range;
        usize steps;
    };
    const Run runs[] = {{1, 16, 4000}, {2, 200, 8000}, {3, 5000, 20000}, {4, 1u << 30, 20000}};
    for (const Run& run : runs) {
        Life::live = 0;
        {
            // The multiplier spreads the small seeds over all 64 bits, and none of the products is
            // 0, which Rng requires.
            Rng rng{run.seed * 0x9E3779B97F4A7C15ull};
            HashMap<u64, Tracked> m;
            BTreeMap<u64, u64> model;
            for (usize step = 0; step < run.steps; ++step) {
                u64 k = rng.below(run.key_range);
                u64 v = rng.next();
                // The shares are 45% insert, 30% remove, 10% entry, 12% get, 1% retain and 1%
                // shrink; the last 1% clears the map one time in ten.
                u64 op = rng.below(100);
                if (op < 45) {
                    // The returned old value is itself a live Tracked. It dies at the end of this
                    // branch, before live is compared with the model's length.
                    auto old = m.insert(k, Tracked(v));
                    auto mold = model.insert(k, v);
                    EXPECT_EQ(old.is_some(), mold.is_some());
                    if (old.is_some() && mold.is_some()) EXPECT_EQ(old->value, *mold);
                } else if (op < 75) {
                    auto r = m.remove(k);
                    auto mr = model.remove(k);
                    EXPECT_EQ(r.is_some(), mr.is_some());
                    if (r.is_some() && mr.is_some()) EXPECT_EQ(r->value, *mr);
                } else if (op < 85) {
                    // Tracked(v) is built even when the entry exists, and then dies with the
                    // statement. got refers into the map, so it is compared before anything else
                    // changes the table.
                    u64& got = m.entry(k).and_modify([](Tracked& t) { t.value += 1; }).or_insert(Tracked(v)).value;
                    u64& want = model.entry(k).and_modify([](u64& x) { x += 1; }).or_insert(v);
                    EXPECT_EQ(got, want);
                } else if (op < 97) {
                    auto g = m.get(k);
                    auto mg = model.get(k);
                    EXPECT_EQ(g.is_some(), mg.is_some());
                    if (g.is_some() && mg.is_some()) EXPECT_EQ(g->value, *mg);
                } else if (op < 98) {
                    // mod is 2 to 6, so a retain removes roughly a half to a sixth of the keys,
                    // and key 0 whenever it is present.
                    u64 mod = rng.below(5) + 2;
                    m.retain([&](const u64& key, Tracked&) { return key % mod != 0; });
                    model.retain([&](const u64& key, u64&) { return key % mod != 0; });
                } else if (op < 99) {
                    // The model has no matching step, since shrinking must not change the
                    // contents.
                    m.shrink_to_fit();
                } else if (rng.chance(10)) {
                    m.clear();
                    model.clear();
                }
                ASSERT_EQ(m.len(), model.len());
                ASSERT_EQ(usize(Life::live), model.len());
                // The full check walks the whole table, so it runs only now and then. Finding
                // every model entry in the map, with equal lengths, means the contents are the
                // same.
                if (step % 997 == 0) {
                    ASSERT_TRUE(consistent(m));
                    for (auto [mk, mv] : model) ASSERT_EQ(m.get(mk)->value, mv);
                }
            }
            ASSERT_TRUE(consistent(m));
            usize seen = 0;
            // The other direction: iteration must yield only entries the model has, and seen shows
            // that it yields each one once.
            for (auto [mk, mv] : m) {
                ++seen;
                ASSERT_EQ(*model.get(mk), mv.value);
            }
            EXPECT_EQ(seen, model.len());
        }
        // Checked after the inner scope ends, so that the map's own destructor has run.
        EXPECT_EQ(Life::live, isize(0));
        EXPECT_EQ(Life::double_drops, usize(0));
    }
}

// Keys chosen to share their bucket under fixed keys land apart under
// RandomState; and the fixed-key map still works with them all colliding.
TEST(hash_map, colliding_keys_spread_under_random_state) {
    BuildHasherDefault<DefaultHasher> fixed;
    constexpr u64 MASK = 1023;
    Vec<u64> colliding;
    // About one key in 1024 has a hash with its low ten bits zero, so this tries around 65,000
    // keys to find 64.
    for (u64 k = 0; colliding.len() < 64; ++k)
        if ((core::hash::hash_one(fixed, k) & MASK) == 0) colliding.push(k);
    HashMap<u64, u64, BuildHasherDefault<DefaultHasher>> crowded;
    for (u64 k : colliding) (void)crowded.insert(k, k);
    for (u64 k : colliding) EXPECT_EQ(*crowded.get(k), k);

    RandomState rs;
    HashSet<u64> buckets;
    // The set keeps distinct bucket numbers only, so its length tells how far the keys spread.
    for (u64 k : colliding) (void)buckets.insert(rs.hash_one(k) & MASK);
    // 64 keys into 1024 buckets: about 62 distinct for a random function.
    EXPECT_TRUE(buckets.len() >= 50);
    EXPECT_EQ(render("{:?}"_f, rs), Str("RandomState { .. }"));
    RandomState other;
    EXPECT_TRUE(rs.k0 != other.k0 || rs.k1 != other.k1);
    EXPECT_TRUE(rs.hash_one(u64(1)) != other.hash_one(u64(1)));
    HashMap<u64, u64> m1, m2;
    // Each map must draw its own keys, not share one pair.
    EXPECT_TRUE(m1.hasher().k0 != m2.hasher().k0 || m1.hasher().k1 != m2.hasher().k1);
    DefaultHasher h1 = DefaultHasher::new_(), h2 = DefaultHasher::new_();
    // The length 3 leaves out the literal's terminating zero. Two hashers made by new_ must agree
    // on equal input, unlike two RandomStates.
    h1.write(Bytes(reinterpret_cast<const u8*>("abc"), 3));
    h2.write(Bytes(reinterpret_cast<const u8*>("abc"), 3));
    EXPECT_EQ(h1.finish(), h2.finish());
}

// A hash or equality that panics at a random point of an insertion (also
// during the rehash of a growth), removal or lookup leaves a map that still
// holds exactly what it held, and that drops everything once.
TEST(hash_map, panicking_hash_or_eq_leaves_map_consistent) {
    in_child([] {
        Rng rng{0x2545F4914F6CDD1Dull};
        Life::live = 0;
        {
            HashMap<PanicKey, Tracked> m;
            BTreeMap<u64, u64> model;
            usize panics = 0;
            for (usize step = 0; step < 3000; ++step) {
                u64 k = rng.below(400);
                u64 v = rng.next() >> 16;
                u64 op = rng.below(4);
                // The range follows the length so that a panic can land anywhere in a growth. With
                // 10 entries it is 0 to 11: 0 hits the new key's own hash, 1 to 10 can fall among
                // the rehashed entries, and 11 can outlast both.
                PanicKey::hash_countdown = rng.chance(20) ? i64(rng.below(m.len() + 2)) : -1;
                // A lookup makes few comparisons, so a small range gives the countdown a chance to
                // fire.
                PanicKey::eq_countdown = rng.chance(20) ? i64(rng.below(3)) : -1;
                bool done = false;
                auto r = quor::std::panic::catch_unwind([&] {
                    if (op == 0) {
                        (void)m.insert(PanicKey{k}, Tracked(v));
                    } else if (op == 1) {
                        (void)m.remove(PanicKey{k});
                    } else if (op == 2) {
                        (void)m.entry(PanicKey{k}).or_insert(Tracked(v));
                    } else {
                        (void)m.get(PanicKey{k});
                    }
                    done = true;
                });
                // A countdown may outlast its operation. Both must be off here, because the checks
                // below hash and compare keys too.
                PanicKey::hash_countdown = -1;
                PanicKey::eq_countdown = -1;
                // After a panic the model is left as it was, so the checks below demand that the
                // map did not change either and that the Tracked passed in was dropped.
                if (r.is_err()) {
                    ++panics;
                    EXPECT_FALSE(done);
                } else if (op == 0) {
                    (void)model.insert(k, v);
                } else if (op == 1) {
                    (void)model.remove(k);
                } else if (op == 2) {
                    (void)model.entry(k).or_insert(v);
                }
                ASSERT_EQ(m.len(), model.len());
                ASSERT_EQ(usize(Life::live), model.len());
                if (step % 101 == 0) {
                    ASSERT_TRUE(consistent(m));
                    for (auto [mk, mv] : model) ASSERT_EQ(m.get(PanicKey{mk})->value, mv);
                }
            }
            // Keeps the test from passing on a run where hardly any countdown fired.
            EXPECT_TRUE(panics > 100);
        }
        EXPECT_EQ(Life::live, isize(0));
        EXPECT_EQ(Life::double_drops, usize(0));
    });
}

// A destructor that panics while clear(), drain() or the map's own drop
// walks the table: the walk drops everything else, once, and the map is
// left empty.
TEST(hash_map, panicking_drop_drops_the_rest) {
    in_child([] {
        for (int how = 0; how < 3; ++how) {
            Life::live = 0;
            // On the heap, so that the third way can run the map's destructor inside catch_unwind
            // by deleting it.
            HashMap<u64, Tracked>* m = new HashMap<u64, Tracked>();
            for (u64 i = 0; i < 200; ++i) (void)m->insert(i, Tracked(i));
            // Armed only once the map is filled. Of the 200 values the 58th dropped panics, and
            // the walk must still drop the other 142.
            Life::drop_countdown = 57;
            auto r = quor::std::panic::catch_unwind([&] {
                if (how == 0) m->clear();
                // The result is discarded without being iterated, so its destructor has to drop
                // the elements.
                if (how == 1) (void)m->drain();
                if (how == 2) delete m;
            });
            EXPECT_TRUE(r.is_err());
            // The value that panicked is counted too, since its destructor lowers live before it
            // panics.
            EXPECT_EQ(Life::live, isize(0));
            EXPECT_EQ(Life::double_drops, usize(0));
            // After the third way m points to a deleted map and must not be touched.
            if (how != 2) {
                EXPECT_TRUE(m->is_empty());
                ASSERT_TRUE(consistent(*m));
                (void)m->insert(1, Tracked(1));
                EXPECT_EQ(m->get(1)->value, u64(1));
                // The countdown went to -1 when it fired, so this drop runs without a panic.
                delete m;
            }
            EXPECT_EQ(Life::live, isize(0));
        }
    });
}
