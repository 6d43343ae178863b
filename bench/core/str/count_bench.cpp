// Counting the characters of long and short texts, against a plain byte
// loop (the same code in both builds).
#include "bench.hpp"
#include "text.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/str/count.hpp>
#endif

namespace {

using bench::text::View;

// Every byte that is not a continuation byte starts a character.
REFERENCE_LOOP size_t byte_loop_count(const bench::u8* s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += (s[i] & 0xC0) != 0x80;
    return count;
}

void byte_loop(bench::State& s) {
    bench::text::run(s, [](View v) { return byte_loop_count(v.ptr, v.len); });
}

#if defined(QUOR_BENCH_QUOR)
void quor_count(bench::State& s) {
    bench::text::run(s, [](View v) {
        return quor::core::str::count::do_count_chars(
            quor::Str::from_utf8_unchecked(reinterpret_cast<const char*>(v.ptr), v.len));
    });
}
#define QUOR_CASE(name, arg) {name, "quor", quor_count, arg},
#else
#define QUOR_CASE(name, arg)
#endif

#define CASES(name, arg) QUOR_CASE(name, arg){name, "byteloop", byte_loop, arg},

bench::Registrar regs[] = {
    CASES("str/count_chars/ascii_64k", bench::text::Ascii)
    CASES("str/count_chars/mixed_64k", bench::text::Mixed)
    CASES("str/count_chars/cjk_64k", bench::text::Cjk)
    CASES("str/count_chars/short_mixed", bench::text::KINDS)
};

}  // namespace

BENCH_MAIN()
