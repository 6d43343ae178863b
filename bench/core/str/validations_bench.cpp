// UTF-8 validation of long and short texts, against a plain byte loop (the
// same code in both builds) and simdjson's validator.
#include "bench.hpp"
#include "text.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <stdio.h>

#include <quor/core/str/validations.hpp>
#else
#include <stdio.h>

#include <simdjson.h>
#endif

namespace {

using bench::u8;
using bench::text::View;

// One character at a time, with the exact ranges of well-formed UTF-8: no
// overlong forms, no surrogates, nothing above U+10FFFF.
REFERENCE_LOOP bool byte_loop_valid(const u8* s, size_t n) {
    // Invariant: i sits on the first byte of a character and all bytes before it are well formed.
    // An empty text skips the loop and counts as valid.
    size_t i = 0;
    while (i < n) {
        u8 b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t w;
        // These bounds apply to the second byte alone; some lead bytes narrow them below.
        u8 lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            w = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            w = 3;
            // After 0xE0, a second byte under 0xA0 would encode a value below U+0800, an overlong
            // form. After 0xED, one above 0x9F would give a surrogate: ED A0 80 is U+D800 and
            // fails because 0xA0 > 0x9F.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            w = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Must precede the reads of s[i + 1] and beyond. As i < n, the subtraction cannot wrap; a
        // text ending in E2 82 leaves 2 bytes where 3 are needed and is rejected.
        if (n - i < w) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (size_t k = 2; k < w; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += w;
    }
    return true;
}

void byte_loop(bench::State& s) {
    bench::text::run(s, [](View v) { return byte_loop_valid(v.ptr, v.len); });
}

#if defined(QUOR_BENCH_QUOR)
void quor_from_utf8(bench::State& s) {
    // Static because the runner calls this body once per batch, while the note should appear once
    // per process.
    static bool noted = false;
    if (!noted) {
        printf("NOTE\tquor kernel: %s\n", quor::core::detail::vector_kernel_name(quor::core::detail::best_vector_kernel()));
        noted = true;
    }
    bench::text::run(s, [](View v) { return quor::core::str::from_utf8(quor::Bytes(v.ptr, v.len)).is_ok(); });
}
#define QUOR_CASE(name, arg) {name, "quor", quor_from_utf8, arg},
#else
void simdjson_validate(bench::State& s) {
    static bool noted = false;
    if (!noted) {
        printf("NOTE\tsimdjson implementation: %s\n", simdjson::get_active_implementation()->name().c_str());
        noted = true;
    }
    bench::text::run(s, [](View v) {
        return simdjson::validate_utf8(reinterpret_cast<const char*>(v.ptr), v.len);
    });
}
#define QUOR_CASE(name, arg) {name, "simdjson", simdjson_validate, arg},
#endif

// QUOR_CASE brings its own trailing comma, so each use expands to two array entries.
#define CASES(name, arg) QUOR_CASE(name, arg){name, "byteloop", byte_loop, arg},

bench::Registrar regs[] = {
    CASES("utf8/validate/ascii_64k", bench::text::Ascii)
    CASES("utf8/validate/mixed_64k", bench::text::Mixed)
    CASES("utf8/validate/cjk_64k", bench::text::Cjk)
    CASES("utf8/validate/short_mixed", bench::text::KINDS)
};

}  // namespace

BENCH_MAIN()
