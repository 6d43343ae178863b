// Inputs shared by the number conversion benchmarks, identical in both
// builds: random f64 bit patterns, short decimals, and their texts.
#pragma once

#include <stdio.h>
#include <string.h>

#include "bench.hpp"

namespace numbench {

using bench::u64;

constexpr size_t N = 1024;  // a power of two

enum Kind { RandomBits = 0, ShortDecimals = 1 };

// Finite f64 values: uniform over the bit patterns, or decimals of 1 to 8
// significant digits with exponents from -20 to 20 (the "everyday" numbers).
// The random patterns leave out [1e14, 1e18), the binades where two
// shortest candidates can lie exactly equally far from a value: there this
// library rounds up and the peers to even, so their digests would differ.
inline const double* values(int kind) {
    static double v[2][N];
    static bool ready[2];
    if (!ready[kind]) {
        bench::Rng rng(kind == RandomBits ? 0xF10A7001 : 0xF10A7002);
        for (size_t i = 0; i < N; ++i) {
            if (kind == RandomBits) {
                u64 b;
                double x;
                do {
                    b = rng.next() & ~(u64(1) << 63);
                    memcpy(&x, &b, 8);
                } while ((b >> 52) == 0x7FF || b == 0 || (x >= 1e14 && x < 1e18));
                v[kind][i] = x;
            } else {
                int digits = int(rng.range(1, 8));
                u64 m = rng.range(1, 1);
                for (int d = 1; d < digits; ++d) m = m * 10 + rng.range(0, 9);
                char text[40];
                snprintf(text, sizeof text, "%llue%d", (unsigned long long)m, int(rng.range(0, 40)) - 20 - digits);
                v[kind][i] = 0;
                sscanf(text, "%lf", &v[kind][i]);
            }
        }
        ready[kind] = true;
    }
    return v[kind];
}

// The shortest texts of the values ("%.17g" for random bits, where 17
// digits are what a writer that does not know the shortest form prints;
// "%.8g" reproduces the short decimals exactly).
struct Text {
    char s[32];
    size_t len;
};
inline const Text* texts(int kind) {
    static Text t[2][N];
    static bool ready[2];
    if (!ready[kind]) {
        const double* v = values(kind);
        for (size_t i = 0; i < N; ++i)
            t[kind][i].len = size_t(snprintf(t[kind][i].s, sizeof t[kind][i].s, kind == RandomBits ? "%.17g" : "%.8g", v[i]));
        ready[kind] = true;
    }
    return t[kind];
}

// A digest of shortest decimal texts that does not depend on their layout:
// the significant digits without leading or trailing zeros and the
// exponent of the last one ("1.25e3", "1250" and "1.25E+03" agree).
inline u64 canonical(u64 h, const char* s, size_t n) {
    char digits[40];
    size_t nd = 0;
    long point = 0, exp = 0;
    bool seen_point = false;
    size_t i = 0;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    for (; i < n && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            point = long(nd);
            seen_point = true;
            continue;
        }
        if (nd == 0 && s[i] == '0') {
            if (seen_point) --point;
            continue;
        }
        digits[nd++] = s[i];
    }
    if (!seen_point) point = long(nd);
    if (i < n) {
        ++i;
        bool neg = s[i] == '-';
        if (s[i] == '-' || s[i] == '+') ++i;
        for (; i < n; ++i) exp = exp * 10 + (s[i] - '0');
        if (neg) exp = -exp;
    }
    while (nd > 0 && digits[nd - 1] == '0') --nd;
    long last = exp + point - long(nd);
    h = bench::fnv1a(digits, nd, h);
    return bench::mix(h, u64(last));
}

}  // namespace numbench
