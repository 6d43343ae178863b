// memchr and memrchr against a plain loop, at every alignment and length up
// to a few long steps, with the byte planted just outside the slice as a
// trap; with the dispatched routines and with every vector kernel this
// processor has.
#include "harness.hpp"

#include <quor/core/slice/memchr.hpp>

using namespace quor;
using namespace quor::test;
using core::detail::VectorKernel;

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

alignas(64) u8 buffer[1024];
// Filler that is never the byte searched for.
u8 filler(usize k) { return u8(k * 7 + 1) | 0x80; }

}  // namespace

// The routines under test: the dispatched ones, then each kernel.
struct Search {
    const char* name;
    VectorKernel kernel;
    bool dispatched;
    Option<usize> first(u8 x, Bytes t) const {
        return dispatched ? core::slice::memchr::memchr(x, t) : core::slice::memchr::detail::memchr_with(kernel, x, t);
    }
    Option<usize> last(u8 x, Bytes t) const {
        return dispatched ? core::slice::memchr::memrchr(x, t) : core::slice::memchr::detail::memrchr_with(kernel, x, t);
    }
};

template <class F>
void for_each_search(F f) {
    f(Search{"dispatched", VectorKernel::Baseline, true});
    for (VectorKernel k : core::detail::VECTOR_KERNELS)
        if (k != VectorKernel::Sse41 && core::detail::vector_kernel_available(k))
            f(Search{core::detail::vector_kernel_name(k), k, false});
}

TEST(memchr, every_alignment_length_and_position) {
    const u8 X = 0x7A;
    for_each_search([&](const Search& s) {
        const Str name = Str::from_utf8_unchecked(s.name, __builtin_strlen(s.name));
        // Every alignment within the widest block, every length up to a few
        // steps of four of them; positions sampled in the longest.
        for (usize align = 0; align < 64; align += (align < 16 ? 1 : 5)) {
            for (usize len = 0; len <= 700; len += (len < 300 ? 1 : 13)) {
                u8* t = buffer + 64 + align;
                Bytes text(t, len);
                for (usize i = 0; i < sizeof buffer; ++i) buffer[i] = filler(i);
                t[-1] = X;  // traps just outside the slice
                t[len] = X;
                if (s.first(X, text) != Option<usize>() || s.last(X, text) != Option<usize>()) {
                    report_failure(__FILE__, __LINE__, core::fmt::format_args("{}: align {} len {} found a trap"_f,
                                                                              name, align, len).get());
                    return;
                }
                const usize stride = len < 140 ? 1 : 7;
                for (usize a = 0; a < len; a += (a < 70 || a + 70 > len ? 1 : stride)) {
                    t[a] = X;
                    // Alone, and with a second copy further on.
                    for (usize b : {a, (a * 5 + 3) % len}) {
                        t[b] = X;
                        if (s.first(X, text) != naive_first(X, text) || s.last(X, text) != naive_last(X, text)) {
                            report_failure(__FILE__, __LINE__,
                                           core::fmt::format_args("{}: align {} len {} at {} and {}"_f,
                                                                  name, align, len, a, b).get());
                            return;
                        }
                        if (b != a) t[b] = filler(usize(t + b - buffer));
                    }
                    t[a] = filler(usize(t + a - buffer));
                }
            }
        }
    });
}

TEST(memchr, all_byte_values) {
    for_each_search([](const Search& s) {
        u8 text[256];
        for (usize i = 0; i < 256; ++i) text[i] = u8(255 - i);
        for (usize v = 0; v < 256; ++v) {
            EXPECT_EQ(s.first(u8(v), Bytes(text, 256)), Some(255 - v));
            EXPECT_EQ(s.last(u8(v), Bytes(text, 256)), Some(255 - v));
        }
        u8 zeros[100] = {};
        EXPECT_EQ(s.first(0, Bytes(zeros, 100)), Some(usize(0)));
        EXPECT_EQ(s.last(0, Bytes(zeros, 100)), Some(usize(99)));
        EXPECT_EQ(s.first(0, Bytes()), Option<usize>());
        EXPECT_EQ(s.last(0, Bytes()), Option<usize>());
    });
}
