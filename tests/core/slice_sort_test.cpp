// Slice sorting: both sorts on the inputs that break sorts, stability, the
// comparison counts that the strategy thresholds fix, an adversary that
// makes plain quicksort quadratic, inconsistent comparisons, and panics at
// random steps of the comparison.
#include "harness.hpp"

#include <unistd.h>

#include <quor/alloc/vec.hpp>
#include <quor/core/slice/sort.hpp>
#include <quor/std/panic.hpp>

using namespace quor;
using namespace quor::test;
namespace panic = quor::std::panic;
namespace sort = quor::core::slice::sort;

namespace {

struct Rng {
    u64 s;
    u64 next() {
        // SplitMix64.
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    usize below(usize n) { return n ? usize(next() % n) : 0; }
};

enum class Pattern {
    Random,
    Sorted,
    Reversed,
    AllEqual,
    FewDistinct,
    MostlyLowest,    // few distinct values, most of them the lowest
    OrganPipe,
    Sawtooth,
    RandomRuns,      // ascending and descending runs of random lengths, with ties
    NearlySorted,    // sorted, then a few random swaps
    SortedThenRandom,
};
constexpr Pattern PATTERNS[] = {Pattern::Random,       Pattern::Sorted,      Pattern::Reversed,
                                Pattern::AllEqual,     Pattern::FewDistinct, Pattern::MostlyLowest,
                                Pattern::OrganPipe,    Pattern::Sawtooth,    Pattern::RandomRuns,
                                Pattern::NearlySorted, Pattern::SortedThenRandom};

void fill(Pattern p, u64* keys, usize n, Rng& rng) {
    switch (p) {
        case Pattern::Random:
            for (usize i = 0; i < n; ++i) keys[i] = rng.next();
            break;
        case Pattern::Sorted:
            for (usize i = 0; i < n; ++i) keys[i] = i;
            break;
        case Pattern::Reversed:
            for (usize i = 0; i < n; ++i) keys[i] = n - i;
            break;
        case Pattern::AllEqual:
            for (usize i = 0; i < n; ++i) keys[i] = 7;
            break;
        case Pattern::FewDistinct:
            for (usize i = 0; i < n; ++i) keys[i] = rng.below(4);
            break;
        case Pattern::MostlyLowest:
            for (usize i = 0; i < n; ++i) keys[i] = rng.below(8) ? 0 : 1 + rng.below(3);
            break;
        case Pattern::OrganPipe:
            for (usize i = 0; i < n; ++i) keys[i] = i < n / 2 ? i : n - i;
            break;
        case Pattern::Sawtooth: {
            usize period = 1 + rng.below(n / 4 + 1);
            for (usize i = 0; i < n; ++i) keys[i] = i % period;
            break;
        }
        case Pattern::RandomRuns:
            for (usize i = 0; i < n;) {
                usize run = 1 + rng.below(2 * (n < 64 ? 8 : 64));
                bool down = rng.next() & 1;
                u64 x = rng.below(1000);
                for (usize k = 0; k < run && i < n; ++k, ++i) {
                    keys[i] = x;
                    // Steps of 0 put equal neighbours into the runs.
                    u64 step = rng.below(3);
                    x = down ? (x > step ? x - step : 0) : x + step;
                }
            }
            break;
        case Pattern::NearlySorted:
            for (usize i = 0; i < n; ++i) keys[i] = i;
            for (usize k = 0; k < 3 && n; ++k) {
                usize a = rng.below(n), b = rng.below(n);
                u64 t = keys[a];
                keys[a] = keys[b];
                keys[b] = t;
            }
            break;
        case Pattern::SortedThenRandom:
            for (usize i = 0; i < n; ++i) keys[i] = i < n * 3 / 4 ? i : rng.below(n);
            break;
    }
}

// A key with its position in the input: sorting by key alone, the stable
// result is exactly the order by (key, index).
struct Item {
    u64 key;
    u64 index;
};

// The two sorts, and the heap sort that the unstable one falls back on.
enum class Algo { Stable, Unstable, Heap };
constexpr Algo ALGOS[] = {Algo::Stable, Algo::Unstable, Algo::Heap};

void sort_items(Algo a, Slice<Item> s) {
    auto by_key = [](const Item& x, const Item& y) { return x.key < y.key; };
    if (a == Algo::Stable)
        s.sort_by_key([](const Item& it) { return it.key; });
    else if (a == Algo::Unstable)
        s.sort_unstable_by_key([](const Item& it) { return it.key; });
    else
        sort::detail::unstable::heapsort(s.as_ptr(), s.len(), by_key);
}

// Checks that `out` is `keys` sorted (stably for the stable sort): every
// input position exactly once, each with its own key, in order.
bool check_sorted(Algo a, const u64* keys, Slice<const Item> out, Vec<u8>& seen) {
    usize n = out.len();
    seen.clear();
    seen.resize(n, 0);
    for (usize i = 0; i < n; ++i) {
        const Item& it = out.as_ptr()[i];
        if (it.index >= n || seen[it.index] || keys[it.index] != it.key) return false;
        seen[it.index] = 1;
        if (i == 0) continue;
        const Item& prev = out.as_ptr()[i - 1];
        if (it.key < prev.key) return false;
        if (a == Algo::Stable && it.key == prev.key && it.index < prev.index) return false;
    }
    return true;
}

// Reports a wrong result of sorting pattern `p` at length `n` (after a
// panic at comparison `step`, when given).
void report_wrong(int line, Algo a, Pattern p, usize n, Option<usize> step = None) {
    Str algo = a == Algo::Stable ? "stable"_s : a == Algo::Unstable ? "unstable"_s : "heap"_s;
    int pattern = int(p);
    auto args = core::fmt::format_args("{} sort of pattern {} at length {} is wrong (panic at step {:?})"_f, algo,
                                       pattern, n, step);
    report_failure(__FILE__, line, args.get());
}

void check_pattern(Algo a, Pattern p, usize n, Rng& rng, Vec<u64>& keys, Vec<Item>& items, Vec<u8>& seen) {
    keys.clear();
    keys.resize(n, 0);
    fill(p, keys.as_mut_ptr(), n, rng);
    items.clear();
    for (usize i = 0; i < n; ++i) items.push(Item{keys[i], i});
    sort_items(a, items.as_mut_slice());
    if (!check_sorted(a, keys.as_ptr(), items.as_slice(), seen)) report_wrong(__LINE__, a, p, n);
    // The keys alone (word-sized values, which take their own merge steps)
    // sort to the same sequence.
    if (a == Algo::Heap) return;
    if (a == Algo::Stable)
        keys.sort();
    else
        keys.sort_unstable();
    for (usize i = 0; i < n; ++i)
        if (keys[i] != items[i].key) return report_wrong(__LINE__, a, p, n);
}

}  // namespace

TEST(slice_sort, every_pattern_at_every_length_to_100) {
    Rng rng{1};
    Vec<u64> keys;
    Vec<Item> items;
    Vec<u8> seen;
    for (Algo a : ALGOS)
        for (Pattern p : PATTERNS)
            for (usize n = 0; n <= 100; ++n)
                for (int rep = 0; rep < 3; ++rep) check_pattern(a, p, n, rng, keys, items, seen);
}

TEST(slice_sort, every_pattern_at_large_lengths) {
    Rng rng{2};
    Vec<u64> keys;
    Vec<Item> items;
    Vec<u8> seen;
    for (Algo a : ALGOS) {
        for (Pattern p : PATTERNS)
            for (usize n : {usize(257), usize(1000), usize(4099), usize(30000)})
                check_pattern(a, p, n, rng, keys, items, seen);
        if (a == Algo::Heap) continue;
        check_pattern(a, Pattern::Random, 200000, rng, keys, items, seen);
        check_pattern(a, Pattern::FewDistinct, 200000, rng, keys, items, seen);
    }
}

TEST(slice_sort, plain_keys_and_orderings) {
    Rng rng{3};
    Vec<u64> v;
    for (usize i = 0; i < 1000; ++i) v.push(rng.below(300));
    Vec<u64> w = v.clone();
    v.sort();
    w.sort_unstable();
    EXPECT_TRUE(v.as_slice() == w.as_slice());
    for (usize i = 1; i < v.len(); ++i) ASSERT_TRUE(v[i - 1] <= v[i]);

    // A three-way comparison: descending by strong_ordering.
    w.sort_by([](u64 a, u64 b) { return b <=> a; });
    for (usize i = 0; i < w.len(); ++i) ASSERT_EQ(w[i], v[v.len() - 1 - i]);
    w.sort_unstable_by([](u64 a, u64 b) { return a <=> b; });
    EXPECT_TRUE(v.as_slice() == w.as_slice());

    // A weak ordering: equal modulo 10, stable among equals.
    Item items[] = {{13, 0}, {21, 1}, {3, 2}, {42, 3}, {11, 4}, {23, 5}, {40, 6}};
    Slice<Item>(items).sort_by([](const Item& a, const Item& b) -> ::std::weak_ordering {
        return a.key % 10 <=> b.key % 10;
    });
    u64 expect[] = {40, 21, 11, 42, 13, 3, 23};
    for (usize i = 0; i < 7; ++i) EXPECT_EQ(items[i].key, expect[i]);

    // Keys of another type, and a slice of a plain array.
    i32 arr[] = {5, -3, 9, -3, 0, 12, -7};
    Slice<i32>(arr).sort_unstable_by_key([](i32 x) { return x < 0 ? -x : x; });
    i32 by_abs[] = {0, -3, -3, 5, -7, 9, 12};
    EXPECT_TRUE(Slice<i32>(arr) == Slice<i32>(by_abs));

    // operator<=> alone gives `<`.
    struct P {
        i32 a, b;
        auto operator<=>(const P&) const = default;
    };
    P ps[] = {{2, 1}, {1, 5}, {2, 0}, {1, 2}};
    Slice<P>(ps).sort();
    EXPECT_TRUE(ps[0].a == 1 && ps[0].b == 2 && ps[1].b == 5 && ps[2].b == 0 && ps[3].b == 1);

    EXPECT_EQ(render("{:?}"_f, sort::TimSortRun{3, 17}), "TimSortRun { len: 3, start: 17 }"_s);
}

namespace {

// Counts the comparisons of a sort of `keys`.
template <class Sort>
usize comparisons(Sort sort_fn, const u64* keys, usize n) {
    Vec<u64> v;
    v.extend_from_slice(Slice<const u64>(keys, n));
    usize count = 0;
    sort_fn(v.as_mut_slice(), [&count](u64 a, u64 b) {
        ++count;
        return a < b;
    });
    for (usize i = 1; i < n; ++i)
        if (v[i] < v[i - 1]) return usize(-1);
    return count;
}
auto stable = [](Slice<u64> s, auto less) { sort::stable_sort(s, less); };
auto unstable = [](Slice<u64> s, auto less) { sort::unstable_sort(s, less); };

}  // namespace

TEST(slice_sort, strategy_thresholds_show_in_the_comparison_counts) {
    u64 keys[1000];
    for (usize n = 0; n < 1000; ++n) keys[n] = 1000 - n;
    // Up to 20 elements insertion sort alone: a reversed slice costs every
    // pair. From 21 the run scan finds one descending run and reverses it.
    EXPECT_EQ(comparisons(stable, keys + 980, 20), usize(190));
    EXPECT_EQ(comparisons(stable, keys + 979, 21), usize(20));
    EXPECT_EQ(comparisons(unstable, keys + 980, 20), usize(190));
    // Sorted and reversed input of 1000: the pivot choice (12 comparisons)
    // sees the order, reverses if needed, and one scan confirms it.
    EXPECT_EQ(comparisons(unstable, keys, 1000), usize(12 + 999));
    for (usize n = 0; n < 1000; ++n) keys[n] = n;
    EXPECT_EQ(comparisons(unstable, keys, 1000), usize(12 + 999));
    EXPECT_EQ(comparisons(stable, keys, 1000), usize(999));

    // A descending run with equal neighbours is not reversed whole: the
    // equal elements keep their order.
    Item items[40];
    for (usize i = 0; i < 40; ++i) items[i] = Item{(40 - i) / 2, i};
    Slice<Item>(items).sort_by_key([](const Item& it) { return it.key; });
    for (usize i = 1; i < 40; ++i)
        ASSERT_TRUE(items[i - 1].key < items[i].key ||
                    (items[i - 1].key == items[i].key && items[i - 1].index < items[i].index));

    // Three distinct values: once a pivot equals the one before it, the
    // unstable sort splits off the run of equal elements in one pass, so the
    // work is linear (without that, some 9 comparisons per element).
    static u64 few[30000];
    Rng rng{7};
    for (u64& x : few) x = rng.below(3);
    EXPECT_TRUE(comparisons(unstable, few, 30000) < 4 * 30000);
}

namespace {

// McIlroy's adversary ("A Killer Adversary for Quicksort", 1999): values
// are decided lazily, so that whatever a quicksort picks as its pivot ends
// up near the bottom. Here it freezes at random when neither value is the
// pivot candidate, so that the pivot choice sees no pattern to exploit.
// Without the heap-sort fallback the unstable sort does Θ(n²) comparisons
// against it (about 9.4 million at n = 10000).
struct Adversary {
    static constexpr u64 GAS = u64(-1);
    u64* val;
    u64 nsolid = 0;
    u64 candidate = GAS;
    usize count = 0;
    Rng rng{8};
    bool less(u64 x, u64 y) {
        ++count;
        if (val[x] == GAS && val[y] == GAS) {
            u64 frozen = x == candidate ? x : y == candidate ? y : (rng.next() & 1) ? x : y;
            val[frozen] = nsolid++;
        }
        if (val[x] == GAS)
            candidate = x;
        else if (val[y] == GAS)
            candidate = y;
        return val[x] < val[y];
    }
};

}  // namespace

TEST(slice_sort, unstable_sort_stays_n_log_n_against_an_adversary) {
    constexpr usize N = 10000;
    static u64 val[N];
    static u64 idx[N];
    for (usize i = 0; i < N; ++i) {
        val[i] = Adversary::GAS;
        idx[i] = i;
    }
    Adversary adv{val};
    sort::unstable_sort(Slice<u64>(idx), [&adv](u64 a, u64 b) { return adv.less(a, b); });
    for (usize i = 1; i < N; ++i) ASSERT_TRUE(val[idx[i - 1]] < val[idx[i]]);
    // The depth limit hands the slice to heap sort: O(n log n).
    EXPECT_TRUE(adv.count < 4 * N * 14);
}

namespace {

// A move-only value that owns a heap cell: a sort that byte-copies it or
// drops one twice faults under valgrind; comparing a moved-from value
// dereferences null. `live` counts owned cells, `objects` every object,
// moved-from ones included.
struct Owned {
    static inline isize live = 0;
    static inline isize objects = 0;
    static inline usize bad_drops = 0;
    static constexpr u32 ALIVE = 0x0B7EC7;
    u64* cell;
    u32 magic;

    explicit Owned(u64 v) : cell(new u64(v)), magic(ALIVE) {
        ++live;
        ++objects;
    }
    Owned(Owned&& o) noexcept : cell(o.cell), magic(ALIVE) {
        o.cell = nullptr;
        ++objects;
    }
    Owned& operator=(Owned&& o) noexcept {
        if (magic != ALIVE) ++bad_drops;
        if (cell) {
            delete cell;
            --live;
        }
        cell = o.cell;
        o.cell = nullptr;
        return *this;
    }
    ~Owned() {
        if (magic != ALIVE) ++bad_drops;
        magic = 0;
        --objects;
        if (cell) {
            delete cell;
            --live;
        }
    }
    u64 value() const { return *cell; }
};

// The keys of pattern `p` as owned values.
void fill_owned(Vec<Owned>& v, usize n, Pattern p, Rng& rng) {
    v.clear();
    Vec<u64> keys;
    keys.resize(n, 0);
    fill(p, keys.as_mut_ptr(), n, rng);
    for (usize i = 0; i < n; ++i) v.push(Owned(keys[i]));
}

// True when v holds each of the values it was filled with exactly once.
bool is_permutation_of_fill(const Vec<Owned>& v, const Vec<u64>& expect) {
    Vec<u64> got;
    for (const Owned& o : v.as_slice()) {
        if (!o.cell) return false;
        got.push(o.value());
    }
    got.sort_unstable();
    return got.as_slice() == expect.as_slice();
}

}  // namespace

TEST(slice_sort, move_only_elements_are_moved_not_copied) {
    Rng rng{4};
    Vec<Owned> v;
    for (Algo a : {Algo::Stable, Algo::Unstable})
        for (Pattern p : PATTERNS)
            for (usize n : {usize(0), usize(1), usize(20), usize(21), usize(77), usize(600), usize(5000)}) {
                fill_owned(v, n, p, rng);
                auto less = [](const Owned& x, const Owned& y) { return x.value() < y.value(); };
                if (a == Algo::Stable)
                    v.as_mut_slice().sort_by([](const Owned& x, const Owned& y) { return x.value() <=> y.value(); });
                else
                    sort::unstable_sort(v.as_mut_slice(), less);
                for (usize i = 1; i < n; ++i) ASSERT_TRUE(v[i - 1].value() <= v[i].value());
                EXPECT_EQ(Owned::live, isize(n));
            }
    v.clear();
    EXPECT_EQ(Owned::live, isize(0));
    EXPECT_EQ(Owned::objects, isize(0));
    EXPECT_EQ(Owned::bad_drops, usize(0));
}

TEST(slice_sort, inconsistent_comparisons_still_give_a_permutation) {
    Rng rng{5};
    Vec<Owned> v;
    for (Algo a : {Algo::Stable, Algo::Unstable})
        for (usize n : {usize(5), usize(21), usize(64), usize(300), usize(3000)}) {
            fill_owned(v, n, Pattern::Sorted, rng);
            Vec<u64> expect;
            for (const Owned& o : v.as_slice()) expect.push(o.value());
            // A comparison that answers at random is no order at all.
            auto coin = [&rng](const Owned& x, const Owned& y) { return (x.value() ^ y.value() ^ rng.next()) & 1; };
            if (a == Algo::Stable)
                sort::stable_sort(v.as_mut_slice(), coin);
            else
                sort::unstable_sort(v.as_mut_slice(), coin);
            EXPECT_TRUE(is_permutation_of_fill(v, expect));
        }
    v.clear();
    EXPECT_EQ(Owned::live, isize(0));
    EXPECT_EQ(Owned::objects, isize(0));
    EXPECT_EQ(Owned::bad_drops, usize(0));
}

namespace {

u64 value_of(const Owned& o) { return o.value(); }
u64 value_of(u64 x) { return x; }

// Sorts elements of type E (owned cells, or plain words, which take the
// merge and partition paths for small values) with a comparison that
// panics at a random step, and checks that the slice still holds every
// element once.
template <class E>
void panic_case(Algo a, Pattern p, usize n, Rng& rng) {
    Vec<u64> expect;
    expect.resize(n, 0);
    fill(p, expect.as_mut_ptr(), n, rng);
    Vec<E> v;
    for (u64 k : expect.as_slice()) v.push(E(k));
    expect.sort_unstable();
    auto sort_with = [a](Vec<E>& w, auto less) {
        if (a == Algo::Stable)
            sort::stable_sort(w.as_mut_slice(), less);
        else
            sort::unstable_sort(w.as_mut_slice(), less);
    };

    // How many comparisons the whole sort takes, then a step within it.
    usize total = 0;
    {
        Vec<E> probe;
        for (const E& e : v.as_slice()) probe.push(E(value_of(e)));
        sort_with(probe, [&total](const E& x, const E& y) {
            ++total;
            return value_of(x) < value_of(y);
        });
    }
    usize fail_at = rng.below(total);
    usize calls = 0;
    auto r = panic::catch_unwind([&] {
        sort_with(v, [&](const E& x, const E& y) {
            if (calls++ == fail_at) quor::panic("comparison failed");
            return value_of(x) < value_of(y);
        });
    });
    EXPECT_TRUE(r.is_err());
    Vec<u64> got;
    for (const E& e : v.as_slice()) {
        if constexpr (::std::is_same_v<E, Owned>)
            if (!e.cell) break;
        got.push(value_of(e));
    }
    got.sort_unstable();
    if (!(got.as_slice() == expect.as_slice())) report_wrong(__LINE__, a, p, n, Option<usize>(fail_at));
}

}  // namespace

TEST(slice_sort, a_comparison_that_panics_leaves_a_permutation) {
    // In a child: every panic prints its line on standard error.
    auto child = run_in_child([] {
        Rng rng{6};
        for (Algo a : {Algo::Stable, Algo::Unstable})
            for (Pattern p : {Pattern::Random, Pattern::FewDistinct, Pattern::RandomRuns, Pattern::NearlySorted,
                              Pattern::Reversed})
                for (usize n : {usize(2), usize(15), usize(20), usize(21), usize(70), usize(333), usize(2500)})
                    for (int rep = 0; rep < 2; ++rep) {
                        panic_case<Owned>(a, p, n, rng);
                        EXPECT_EQ(Owned::live, isize(0));
                        panic_case<u64>(a, p, n, rng);
                    }
        EXPECT_EQ(Owned::live, isize(0));
        EXPECT_EQ(Owned::objects, isize(0));
        EXPECT_EQ(Owned::bad_drops, usize(0));
        _exit(current_failed() ? 1 : 0);
    });
    EXPECT_EQ(child.exit_code, 0);
    if (child.exit_code != 0) {
        // The child's failures, or valgrind's report when there are none.
        Str text = child.stdout_text.is_empty() ? child.stderr_text : child.stdout_text;
        auto args = core::fmt::format_args("in the child:\n{}"_f, text);
        report_failure(__FILE__, __LINE__, args.get());
    }
}
