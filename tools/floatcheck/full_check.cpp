// The full check of shortest float formatting, this library's side (built
// with the Quor toolchain, on musl).
//
//   float_full_check [N]
//
// For every finite non-zero f32 whose bit pattern is a multiple of 257 and
// for N (default 10 million) random f64 bit patterns: computes the shortest
// digits, checks that they parse back to the same value with this
// library's parser, and prints "f|d BITS DIGITS EXP" (the value is
// DIGITS × 10^EXP) for dragonbox_check to compare. Exits 1 on a failed
// parse-back.
#include <stdio.h>
#include <stdlib.h>

#include <quor/core/num/dec2flt.hpp>
#include <quor/core/num/flt2dec.hpp>

using namespace quor;
namespace flt2dec = quor::core::num::flt2dec;

namespace {

char out[1 << 16];
usize out_len = 0;
void flush() {
    fwrite(out, 1, out_len, stdout);
    out_len = 0;
}

u64 failures = 0;

template <class F, class Bits>
void check(Bits bits, char tag) {
    F v = __builtin_bit_cast(F, bits);
    auto decoded = flt2dec::decoder::decode_float(v);
    u8 buf[flt2dec::MAX_SIG_DIGITS];
    flt2dec::Digits d = flt2dec::strategy::grisu::format_shortest(decoded.decoded.finite, Slice<u8>(buf));
    i32 exp = i32(d.exp) - i32(d.digits.len());
    // Parse "DIGITSeEXP" back.
    char text[40];
    int n = snprintf(text, sizeof text, "%s%.*se%d", decoded.negative ? "-" : "", int(d.digits.len()),
                     reinterpret_cast<const char*>(d.digits.as_ptr()), int(exp));
    auto back = Str::from_utf8_unchecked(text, usize(n)).parse<F>();
    if (back.is_err() || __builtin_bit_cast(Bits, back.value()) != bits) {
        fprintf(stderr, "round trip failed: %c %llx -> %s\n", tag, (unsigned long long)bits, text);
        ++failures;
    }
    if (out_len + 64 > sizeof out) flush();
    out_len += usize(snprintf(out + out_len, 64, "%c %llx %.*s %d\n", tag, (unsigned long long)bits,
                              int(d.digits.len()), reinterpret_cast<const char*>(d.digits.as_ptr()), int(exp)));
}

}  // namespace

int main(int argc, char** argv) {
    u64 n = argc > 1 ? strtoull(argv[1], nullptr, 10) : 10000000;
    for (u64 b = 257; b < (u64(1) << 32); b += 257) {
        if ((b & 0x7F800000) == 0x7F800000 || (b & 0x7FFFFFFF) == 0) continue;
        check<f32, u32>(u32(b), 'f');
    }
    u64 state = 0x9E3779B97F4A7C15ull;
    for (u64 i = 0; i < n;) {
        u64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        if (((z >> 52) & 0x7FF) == 0x7FF || (z << 1) == 0) continue;
        check<f64, u64>(z, 'd');
        ++i;
    }
    flush();
    fflush(stdout);
    if (failures) {
        fprintf(stderr, "%llu values did not round-trip\n", (unsigned long long)failures);
        return 1;
    }
    return 0;
}
