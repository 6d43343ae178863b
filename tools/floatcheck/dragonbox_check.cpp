// The full check of shortest float formatting, the reference side (built
// with the system's g++ against glibc and Dragonbox).
//
//   float_full_check | dragonbox_check
//
// Reads "f|d BITS DIGITS EXP" lines and compares each with Dragonbox's
// shortest decimal of the same value (significand and exponent, trailing
// zeros removed). Prints the count and exits 1 on any difference.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dragonbox/dragonbox.h>

int main() {
    char line[128];
    unsigned long long lines = 0, bad = 0;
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
        if (mine != sig || exp != e) {
            if (bad < 20)
                fprintf(stderr, "%c %llx: ours %se%d, Dragonbox %" PRIu64 "e%d\n", tag, bits, digits, exp, sig, e);
            ++bad;
        }
    }
    printf("dragonbox_check: %llu values, %llu differ\n", lines, bad);
    return bad ? 1 : 0;
}
