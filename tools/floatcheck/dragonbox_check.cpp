// The full check of shortest float formatting, the reference side (built
// with the system's g++ against glibc and Dragonbox).
//
//   float_full_check | dragonbox_check
//
// Reads "f|d BITS DIGITS EXP" lines and compares each with Dragonbox's
// shortest decimal of the same value (significand and exponent, trailing
// zeros removed). When two shortest candidates lie exactly equally far
// from the value, this library takes the upper one and Dragonbox the even
// one: such ties are counted apart, after checking that they are exact
// ties. Prints the counts and exits 1 on any other difference.
#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dragonbox/dragonbox.h>

// True when lo·10^e + 5·10^(e−1) is exactly v.
bool exact_midpoint(uint64_t lo, int e, double v) {
    char text[64];
    snprintf(text, sizeof text, "%" PRIu64 "5e%d", lo, e - 1);
    fesetround(FE_DOWNWARD);
    double down = strtod(text, nullptr);
    fesetround(FE_UPWARD);
    double up = strtod(text, nullptr);
    fesetround(FE_TONEAREST);
    return down == v && up == v;
}

int main() {
    char line[128];
    unsigned long long lines = 0, bad = 0, ties = 0;
    while (fgets(line, sizeof line, stdin)) {
        char tag;
        unsigned long long bits;
        char digits[40];
        int exp;
        if (sscanf(line, "%c %llx %39s %d", &tag, &bits, digits, &exp) != 4) {
            fprintf(stderr, "bad line: %s", line);
            return 2;
        }
        ++lines;
        uint64_t sig;
        int e;
        double v = tag == 'f' ? static_cast<double>(__builtin_bit_cast(float, static_cast<uint32_t>(bits)))
                              : __builtin_bit_cast(double, static_cast<uint64_t>(bits));
        if (tag == 'f') {
            auto r = jkj::dragonbox::to_decimal(__builtin_bit_cast(float, static_cast<uint32_t>(bits)));
            sig = r.significand;
            e = r.exponent;
        } else {
            auto r = jkj::dragonbox::to_decimal(__builtin_bit_cast(double, static_cast<uint64_t>(bits)));
            sig = r.significand;
            e = r.exponent;
        }
        uint64_t mine = strtoull(digits, nullptr, 10);
        if (mine == sig + 1 && exp == e && sig % 2 == 0 && exact_midpoint(sig, e, v < 0 ? -v : v)) {
            ++ties;
        } else if (mine != sig || exp != e) {
            if (bad < 20)
                fprintf(stderr, "%c %llx: ours %se%d, Dragonbox %" PRIu64 "e%d\n", tag, bits, digits, exp, sig, e);
            ++bad;
        }
    }
    printf("dragonbox_check: %llu values, %llu exact ties rounded up (Dragonbox: to even), %llu differ\n", lines, ties,
           bad);
    return bad ? 1 : 0;
}
