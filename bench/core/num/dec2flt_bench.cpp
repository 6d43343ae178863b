// Text to f64, against fast_float, double-conversion and both C libraries'
// strtod, on "%.17g" texts of random bit patterns and on short decimals.
// Each operation parses the next of 1024 texts.
#include <stdlib.h>

#include "inputs.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/num/dec2flt.hpp>
#else
#include <double-conversion/double-conversion.h>
#include <fast_float/fast_float.h>
#endif

namespace {

using bench::u64;
using numbench::N;

// One pass over all N texts runs before the timing and hashes the bits of each double, so two
// parsers share a checksum only if they agree to the last bit. The measured loop repeats the same
// calls without the hashing.
template <class Parse>
void run(bench::State& s, Parse&& parse_one) {
    const numbench::Text* t = numbench::texts(s.arg());
    u64 h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < N; ++i) {
        double d = parse_one(t[i].s, t[i].len);
        h = bench::fnv1a(&d, sizeof d, h);
    }
    s.set_checksum(h);
    s.set_bytes_per_op(double(t[0].len));
    s.measure([&](u64 i) {
        // The mask wraps the index only because N is a power of two: operation 1025 reads text 1.
        const numbench::Text& x = t[i & (N - 1)];
        double d = parse_one(x.s, x.len);
        bench::keep(d);
    });
}

// The C library's strtod: musl's in the Quor build, glibc's in the other.
void c_strtod(bench::State& s) {
    // strtod takes no length and stops at the NUL that snprintf put after the text.
    run(s, [](const char* p, size_t) { return strtod(p, nullptr); });
}

#if defined(QUOR_BENCH_QUOR)

void quor_parse(bench::State& s) {
    // The texts are plain ASCII, which meets the UTF-8 precondition. No input is zero, so a failed
    // parse, turned into 0.0, changes the checksum.
    run(s, [](const char* p, size_t n) { return quor::Str::from_utf8_unchecked(p, n).parse<double>().unwrap_or(0.0); });
}

bench::Registrar regs[] = {
    {"dec2flt/parse/random_bits", "quor", quor_parse, numbench::RandomBits},
    {"dec2flt/parse/random_bits", "strtod", c_strtod, numbench::RandomBits},
    {"dec2flt/parse/short_decimals", "quor", quor_parse, numbench::ShortDecimals},
    {"dec2flt/parse/short_decimals", "strtod", c_strtod, numbench::ShortDecimals},
};

#else

void fast_float_parse(bench::State& s) {
    run(s, [](const char* p, size_t n) {
        // The error code is not read; a rejected text leaves d at this 0.
        double d = 0;
        fast_float::from_chars(p, p + n, d);
        return d;
    });
}

void double_conversion_parse(bench::State& s) {
    run(s, [](const char* p, size_t n) {
        // Static, so the converter is not rebuilt for each text. With flags 0, an empty or
        // malformed text gives 0.0, like the other parsers' fallback.
        static const double_conversion::StringToDoubleConverter conv(0, 0.0, 0.0, "inf", "nan");
        int used = 0;
        return conv.StringToDouble(p, int(n), &used);
    });
}

bench::Registrar regs[] = {
    {"dec2flt/parse/random_bits", "fast_float", fast_float_parse, numbench::RandomBits},
    {"dec2flt/parse/random_bits", "double-conversion", double_conversion_parse, numbench::RandomBits},
    {"dec2flt/parse/random_bits", "strtod", c_strtod, numbench::RandomBits},
    {"dec2flt/parse/short_decimals", "fast_float", fast_float_parse, numbench::ShortDecimals},
    {"dec2flt/parse/short_decimals", "double-conversion", double_conversion_parse, numbench::ShortDecimals},
    {"dec2flt/parse/short_decimals", "strtod", c_strtod, numbench::ShortDecimals},
};

#endif

}  // namespace

BENCH_MAIN()
