// Reading the monotonic clock: std::time::Instant::now() against a bare
// clock_gettime(CLOCK_BOOTTIME) call into the C library (musl's in the
// libquor build, glibc's in the peer build), the clock Instant reads.
//
// The digest only records that successive readings never went backwards.
#include "bench.hpp"

#include <time.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/time.hpp>
#endif

namespace {

using bench::u64;

// Times now() -> (seconds, nanoseconds); the digest is 1 when 1000
// successive readings are in order.
template <class Now>
void run(bench::State& s, Now&& now) {
    bool ordered = true;
    u64 last_s = 0, last_ns = 0;
    for (int i = 0; i < 1000; ++i) {
        u64 sec, nsec;
        now(sec, nsec);
        if (sec < last_s || (sec == last_s && nsec < last_ns)) ordered = false;
        last_s = sec;
        last_ns = nsec;
    }
    s.set_checksum(ordered);
    s.measure([&](u64) {
        u64 sec, nsec;
        now(sec, nsec);
        bench::keep(sec);
        bench::keep(nsec);
    });
}

void c_clock_gettime(bench::State& s) {
    run(s, [](u64& sec, u64& nsec) {
        struct timespec ts;
        clock_gettime(CLOCK_BOOTTIME, &ts);
        sec = u64(ts.tv_sec);
        nsec = u64(ts.tv_nsec);
    });
}

#if defined(QUOR_BENCH_QUOR)
void quor_instant_now(bench::State& s) {
    run(s, [](u64& sec, u64& nsec) {
        const quor::std::time::Instant t = quor::std::time::Instant::now();
        sec = u64(t.as_inner().tv_sec);
        nsec = t.as_inner().tv_nsec;
    });
}
#define QUOR_CASE(name) {name, "quor", quor_instant_now},
#else
#define QUOR_CASE(name)
#endif

bench::Registrar regs[] = {
    QUOR_CASE("time/instant_now")
    {"time/instant_now", "clock_gettime", c_clock_gettime},
};

}  // namespace

BENCH_MAIN()
