// memchr and memrchr against a plain loop, at every alignment and length up
// to a few long steps, with the byte planted just outside the slice as a trap.
#include "harness.hpp"

#include <quor/core/slice/memchr.hpp>

using namespace quor;
using namespace quor::test;
using core::slice::memchr::memchr;
using core::slice::memchr::memrchr;

namespace {

Option<usize> naive_first(u8 x, Bytes t) {
    for (usize i = 0; i < t.len(); ++i)
        if (t.as_ptr()[i] == x) return i;
    return {};
}
Option<usize> naive_last(u8 x, Bytes t) {
    for (usize i = t.len(); i > 0; --i)
        if (t.as_ptr()[i - 1] == x) return i - 1;
    return {};
}

alignas(64) u8 buffer[512];
// Filler that is never the byte searched for.
u8 filler(usize k) { return u8(k * 7 + 1) | 0x80; }

}  // namespace

TEST(memchr, every_alignment_length_and_position) {
    const u8 X = 0x7A;
    for (usize align = 0; align < 16; ++align) {
        for (usize len = 0; len <= 300; ++len) {
            u8* t = buffer + 8 + align;
            Bytes text(t, len);
            for (usize i = 0; i < sizeof buffer; ++i) buffer[i] = filler(i);
            t[-1] = X;  // traps just outside the slice
            t[len] = X;
            EXPECT_EQ(memchr(X, text), Option<usize>());
            EXPECT_EQ(memrchr(X, text), Option<usize>());
            for (usize a = 0; a < len; ++a) {
                t[a] = X;
                // Alone, and with a second copy further on.
                for (usize b : {a, (a * 5 + 3) % len}) {
                    t[b] = X;
                    if (memchr(X, text) != naive_first(X, text) || memrchr(X, text) != naive_last(X, text)) {
                        report_failure(__FILE__, __LINE__,
                                       core::fmt::format_args("align {} len {} at {} and {}"_f, align, len, a, b).get());
                        return;
                    }
                    if (b != a) t[b] = filler(usize(t + b - buffer));
                }
                t[a] = filler(usize(t + a - buffer));
            }
        }
    }
}

TEST(memchr, all_byte_values) {
    u8 text[256];
    for (usize i = 0; i < 256; ++i) text[i] = u8(255 - i);
    for (usize v = 0; v < 256; ++v) {
        EXPECT_EQ(memchr(u8(v), Bytes(text, 256)), Some(255 - v));
        EXPECT_EQ(memrchr(u8(v), Bytes(text, 256)), Some(255 - v));
    }
    u8 zeros[100] = {};
    EXPECT_EQ(memchr(0, Bytes(zeros, 100)), Some(usize(0)));
    EXPECT_EQ(memrchr(0, Bytes(zeros, 100)), Some(usize(99)));
    EXPECT_EQ(memchr(0, Bytes()), Option<usize>());
    EXPECT_EQ(memrchr(0, Bytes()), Option<usize>());
}
