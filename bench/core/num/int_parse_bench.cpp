// Text to integers, against std::from_chars: signed 64-bit decimals of 1
// to 19 digits, each operation parsing the next of 1024 texts.
#include <stdio.h>

#include "inputs.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/num.hpp>
#else
#include <charconv>
#endif

namespace {

using bench::u64;
using numbench::N;

// The longest text is a sign, 18 digits and the NUL, 20 bytes in all, so it fits in s.
struct Int {
    char s[24];
    size_t len;
};

// Filled on the first call from a fixed seed, then reused.
const Int* ints() {
    static Int t[N];
    static bool ready;
    if (!ready) {
        bench::Rng rng(0x1A7E0001);
        for (Int& x : t) {
            // With at most 18 digits, neither the multiplication by 10 nor the negation can
            // overflow a long long.
            int digits = int(rng.range(1, 18));
            // A nonzero first digit keeps the digit count exact: draws 4, 0, 7 give 407. It also
            // means that no value is 0.
            long long v = (long long)rng.range(1, 9);
            for (int d = 1; d < digits; ++d) v = v * 10 + (long long)rng.range(0, 9);
            if (rng.next() & 1) v = -v;
            x.len = size_t(snprintf(x.s, sizeof x.s, "%lld", v));
        }
        ready = true;
    }
    return t;
}

template <class Parse>
void run(bench::State& s, Parse&& parse_one) {
    const Int* t = ints();
    u64 h = 0xCBF29CE484222325ull;
    // The cast wraps negative results modulo 2^64, so -1 enters the digest as 2^64 - 1.
    for (size_t i = 0; i < N; ++i) h = bench::mix(h, u64(parse_one(t[i].s, t[i].len)));
    s.set_checksum(h);
    s.measure([&](u64 i) {
        const Int& x = t[i & (N - 1)];
        bench::keep(parse_one(x.s, x.len));
    });
}

#if defined(QUOR_BENCH_QUOR)

void quor_parse(bench::State& s) {
    // A failed parse becomes 0, a value the table does not hold.
    run(s, [](const char* p, size_t n) { return quor::Str::from_utf8_unchecked(p, n).parse<long long>().unwrap_or(0); });
}

bench::Registrar regs[] = {{"int/parse/i64", "quor", quor_parse}};

#else

void from_chars(bench::State& s) {
    run(s, [](const char* p, size_t n) {
        // from_chars leaves v unchanged on failure, so this gives the same fallback of 0.
        long long v = 0;
        std::from_chars(p, p + n, v);
        return v;
    });
}

bench::Registrar regs[] = {{"int/parse/i64", "from_chars", from_chars}};

#endif

}  // namespace

BENCH_MAIN()
