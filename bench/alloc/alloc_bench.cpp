// One allocation and its release: the allocator shims (the C library's
// allocator by default, the fast allocator in the `quor+fast` build of this
// source) against the C library's malloc and free, musl's in the libquor
// build and glibc's in the peer build.
//
// Each operation frees the oldest of 64 live blocks and allocates a new
// one, so that blocks are reused in an order no allocator's last-in,
// first-out list predicts exactly; the sizes cycle through a fixed random
// table (1-256 bytes, or 1-4096). The digest is the sum of the sizes.
#include "bench.hpp"

#include <stdlib.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/alloc/alloc.hpp>
#endif

namespace {

using bench::u64;

constexpr unsigned LIVE = 64;
constexpr unsigned SIZES = 1024;

struct Sizes {
    unsigned n[SIZES];
    explicit Sizes(unsigned max) {
        bench::Rng rng(max);
        for (unsigned& s : n) s = 1 + unsigned(rng.next() % max);
    }
};

template <class Alloc, class Free>
void run(bench::State& s, unsigned max, Alloc&& alloc, Free&& release) {
    static const Sizes small(256), medium(4096);
    const Sizes& sizes = max == 256 ? small : medium;
    u64 sum = 0;
    for (unsigned i = 0; i < SIZES; ++i) sum += sizes.n[i];
    s.set_checksum(sum);
    void* live[LIVE];
    unsigned live_size[LIVE];
    for (unsigned i = 0; i < LIVE; ++i) {
        live_size[i] = sizes.n[i];
        live[i] = alloc(live_size[i]);
    }
    s.measure([&](u64 i) {
        unsigned slot = unsigned(i % LIVE);
        release(live[slot], live_size[slot]);
        unsigned n = sizes.n[i % SIZES];
        live[slot] = alloc(n);
        live_size[slot] = n;
        bench::keep(live[slot]);
    });
    for (unsigned i = 0; i < LIVE; ++i) release(live[i], live_size[i]);
}

void c_small(bench::State& s) {
    run(s, 256, [](unsigned n) { return malloc(n); }, [](void* p, unsigned) { free(p); });
}
void c_medium(bench::State& s) {
    run(s, 4096, [](unsigned n) { return malloc(n); }, [](void* p, unsigned) { free(p); });
}

#if defined(QUOR_BENCH_QUOR)
void quor_shims(bench::State& s, unsigned max) {
    run(
        s, max, [](unsigned n) { return static_cast<void*>(__quor_alloc(n, 8)); },
        [](void* p, unsigned n) { __quor_dealloc(static_cast<quor::u8*>(p), n, 8); });
}
void quor_small(bench::State& s) { quor_shims(s, 256); }
void quor_medium(bench::State& s) { quor_shims(s, 4096); }
#define QUOR_CASES {"alloc/malloc_free/256", QUOR_BENCH_QUOR_IMPL, quor_small}, \
                   {"alloc/malloc_free/4096", QUOR_BENCH_QUOR_IMPL, quor_medium},
#define C_NAME "musl"
#else
#define QUOR_CASES
#define C_NAME "glibc"
#endif

// The fast-allocator build leaves the C library's rows to the other one.
bench::Registrar regs[] = {
    QUOR_CASES
#if !defined(QUOR_BENCH_FAST_ALLOCATOR)
    {"alloc/malloc_free/256", C_NAME, c_small},
    {"alloc/malloc_free/4096", C_NAME, c_medium},
#endif
};

}  // namespace

BENCH_MAIN()
