// The order of string slices: byte-wise, a proper prefix first, checked
// against a plain byte loop on strings with long common prefixes.
#include "harness.hpp"

using namespace quor;
using namespace quor::test;

namespace {

int byte_order(const char* a, usize la, const char* b, usize lb) {
    for (usize i = 0; i < la && i < lb; ++i)
        if (a[i] != b[i]) return u8(a[i]) < u8(b[i]) ? -1 : 1;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

TEST(str_order, matches_a_byte_loop) {
    // Strings of 'a' and 'é' (0xC3 0xA9): pairs share long prefixes, and
    // the bytes above 0x7F must order above 'a'.
    char a[48], b[48];
    u64 s = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    auto fill = [&](char* out, u64 pattern, usize units) {
        usize n = 0;
        for (usize i = 0; i < units; ++i) {
            if (pattern >> i & 1) {
                out[n++] = char(0xC3);
                out[n++] = char(0xA9);
            } else {
                out[n++] = 'a';
            }
        }
        return n;
    };
    for (usize trial = 0; trial < 20000; ++trial) {
        u64 pa = next() % 8 == 0 ? next() : 0;
        u64 pb = pa ^ (next() % 4 == 0 ? u64(1) << (next() % 24) : 0);
        usize la = fill(a, pa, next() % 24), lb = fill(b, pb, next() % 24);
        Str x = Str::from_utf8_unchecked(a, la), y = Str::from_utf8_unchecked(b, lb);
        int want = byte_order(a, la, b, lb);
        auto got = x <=> y;
        if ((got < 0) != (want < 0) || (got == 0) != (want == 0)) {
            report_failure(__FILE__, __LINE__, core::fmt::format_args("lengths {} and {}"_f, la, lb).get());
            return;
        }
    }
    static_assert((Str("ab") <=> Str("b")) < 0 && (Str("a") <=> Str("ab")) < 0 && (Str("") <=> Str("")) == 0);
}

}  // namespace
