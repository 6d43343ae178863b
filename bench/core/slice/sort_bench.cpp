// Sorting 1e3 to 1e7 unsigned 64-bit keys: the slice sorts against
// std::stable_sort, std::sort and Boost.Sort's spinsort, flat_stable_sort
// and pdqsort, on the same inputs (random, sorted, reversed, 16 distinct
// values). Each operation sorts a fresh copy of one of many inputs of the
// case; the copy is not timed.
#include "bench.hpp"

#include <string.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/slice.hpp>
#else
#include <algorithm>
#include <boost/sort/sort.hpp>
#endif

namespace {

using bench::u64;

enum Pattern : int { Random, Sorted, Reversed, Few, PATTERNS };
constexpr size_t SIZES[] = {1000, 10000, 100000, 1000000, 10000000};
constexpr int N_SIZES = 5;
constexpr int arg(Pattern p, int size_index) { return p * N_SIZES + size_index; }

// The inputs of a case: `count` different arrays of n keys (one when the
// pattern has no randomness), so that the branch predictor cannot learn one
// array's comparisons from the previous operations. Each operation sorts the
// next array.
struct Input {
    u64* keys = nullptr;
    size_t n = 0;
    size_t count = 0;
    const u64* array(u64 i) const { return keys + (i % count) * n; }
};
Input inputs[PATTERNS * N_SIZES];
u64* work = nullptr;

// The input of a case, made on first use from a seed fixed by the case:
// about a million keys in all, in up to 256 arrays.
const Input& input(int a) {
    Input& in = inputs[a];
    if (in.keys) return in;
    Pattern p = Pattern(a / N_SIZES);
    size_t n = SIZES[a % N_SIZES];
    size_t count = p == Sorted || p == Reversed ? 1 : n >= 1000000 ? 1 : 1000000 / n < 256 ? 1000000 / n : 256;
    in.keys = new u64[n * count];
    in.n = n;
    in.count = count;
    bench::Rng rng(0x50F7000 + u64(a));
    for (size_t k = 0; k < count; ++k) {
        u64* keys = in.keys + k * n;
        for (size_t i = 0; i < n; ++i) {
            switch (p) {
                case Random: keys[i] = rng.next(); break;
                case Sorted: keys[i] = i; break;
                case Reversed: keys[i] = n - i; break;
                default: keys[i] = rng.range(0, 15); break;
            }
        }
    }
    work = new u64[n];
    return in;
}

// Order-sensitive: equal for two results only when they are the same
// sequence (with overwhelming likelihood).
u64 digest(const u64* v, size_t n) {
    u64 h = 0;
    for (size_t i = 0; i < n; ++i) h += v[i] * (2 * i + 1);
    return bench::mix(h, n);
}

template <void (*Sort)(u64*, size_t)>
void run(bench::State& s) {
    const Input& in = input(s.arg());
    s.measure_each([&](u64 i) { memcpy(work, in.array(i), in.n * sizeof(u64)); }, [&](u64) { Sort(work, in.n); });
    // The digest of the first array's result, the same in every batch.
    memcpy(work, in.array(0), in.n * sizeof(u64));
    Sort(work, in.n);
    s.set_checksum(digest(work, in.n));
}

#if defined(QUOR_BENCH_QUOR)
void quor_sort(u64* v, size_t n) { quor::Slice<u64>(v, n).sort(); }
void quor_sort_unstable(u64* v, size_t n) { quor::Slice<u64>(v, n).sort_unstable(); }
#define STABLE(name, a) {name, "quor", run<quor_sort>, a},
#define UNSTABLE(name, a) {name, "quor", run<quor_sort_unstable>, a},
#else
void std_stable_sort(u64* v, size_t n) { std::stable_sort(v, v + n); }
void spinsort(u64* v, size_t n) { boost::sort::spinsort(v, v + n); }
void flat_stable_sort(u64* v, size_t n) { boost::sort::flat_stable_sort(v, v + n); }
void std_sort(u64* v, size_t n) { std::sort(v, v + n); }
void pdqsort(u64* v, size_t n) { boost::sort::pdqsort(v, v + n); }
#define STABLE(name, a)                                  \
    {name, "std::stable_sort", run<std_stable_sort>, a}, \
    {name, "spinsort", run<spinsort>, a},                \
    {name, "flat_stable_sort", run<flat_stable_sort>, a},
#define UNSTABLE(name, a) {name, "std::sort", run<std_sort>, a}, {name, "pdqsort", run<pdqsort>, a},
#endif

#define SIZE(pat, P, size, i) STABLE("sort/" pat "/" size, arg(P, i)) UNSTABLE("sort_unstable/" pat "/" size, arg(P, i))
#define PATTERN(pat, P) \
    SIZE(pat, P, "1e3", 0) SIZE(pat, P, "1e4", 1) SIZE(pat, P, "1e5", 2) SIZE(pat, P, "1e6", 3) SIZE(pat, P, "1e7", 4)

bench::Registrar regs[] = {
    PATTERN("random", Random) PATTERN("sorted", Sorted) PATTERN("reversed", Reversed) PATTERN("few", Few)
};

}  // namespace

BENCH_MAIN()
