// SipHash-2-4 and SipHash-1-3 against published and independently computed
// vectors, whatever the pieces the input arrives in.
#include "harness.hpp"
#include "sip_vectors.hpp"

#include <quor/core/hash/sip.hpp>
#include <quor/std/collections/hash_map.hpp>

using namespace quor;
using namespace quor::test;
using core::hash::sip::SipHasher;
using core::hash::sip::SipHasher13;
using core::hash::sip::SipHasher24;
using quor::std::collections::hash_map::DefaultHasher;

namespace {

constexpr u64 K0 = 0x0706050403020100, K1 = 0x0f0e0d0c0b0a0908;  // key bytes 00..0f

u8 MSG[4096];
// Fills MSG during static initialisation, so no test has to do it. The byte pattern repeats after
// 256: MSG[256] is 0 again.
struct Init {
    Init() {
        for (usize i = 0; i < sizeof MSG; ++i) MSG[i] = static_cast<u8>(i);
    }
} init;

// The range is half-open, and equal bounds give an empty piece.
Bytes msg(usize from, usize to) { return Bytes(MSG + from, to - from); }

// Hashes MSG[0..n) in three pieces split at a and b.
template <class H>
u64 split3(usize n, usize a, usize b) {
    // Needs a <= b <= n, otherwise the unsigned lengths wrap around. Equal bounds make empty
    // writes, which must not alter the hash.
    H h = H::new_with_keys(K0, K1);
    h.write(msg(0, a));
    h.write(msg(a, b));
    h.write(msg(b, n));
    return h.finish();
}

// want[n] is the hash of the first n bytes of MSG under K0 and K1, so the index doubles as the
// message length.
template <class H>
void check_vectors(const u64 (&want)[64], const u64 (&want_long)[5]) {
    for (usize n = 0; n < 64; ++n) {
        H h = H::new_with_keys(K0, K1);
        h.write(msg(0, n));
        EXPECT_EQ(h.finish(), want[n]);
        // Every way of cutting the message into three pieces.
        for (usize a = 0; a <= n; ++a)
            for (usize b = a; b <= n; ++b)
                if (split3<H>(n, a, b) != want[n]) {
                    // Stops at the first bad split, since one fault would otherwise be reported
                    // for a great many of them.
                    report_failure(__FILE__, __LINE__,
                                   core::fmt::format_args("length {} split at {}, {}"_f, n, a, b).get());
                    return;
                }
        // One byte at a time.
        H bytewise = H::new_with_keys(K0, K1);
        for (usize i = 0; i < n; ++i) bytewise.write(msg(i, i + 1));
        EXPECT_EQ(bytewise.finish(), want[n]);
    }
    // Longer messages: the length byte wraps at 256.
    for (usize k = 0; k < 5; ++k) {
        usize n = sip_vectors::LONG_LENGTHS[k];
        H h = H::new_with_keys(K0, K1);
        h.write(msg(0, n));
        EXPECT_EQ(h.finish(), want_long[k]);
        // Cuts off 3 bytes in front and 5 at the end, so the long middle piece starts inside an
        // 8-byte word. The lengths in the table must be at least 8 for the cuts to stay in order.
        EXPECT_EQ(split3<H>(n, 3, n - 5), want_long[k]);
    }
}

}  // namespace

TEST(sip, siphash24_vectors) {
    check_vectors<SipHasher24>(sip_vectors::SIP24, sip_vectors::LONG24);
    // The plain SipHasher has to give the same results as SipHasher24.
    check_vectors<SipHasher>(sip_vectors::SIP24, sip_vectors::LONG24);
}

TEST(sip, siphash13_vectors) { check_vectors<SipHasher13>(sip_vectors::SIP13, sip_vectors::LONG13); }

TEST(sip, finish_leaves_the_hasher_usable) {
    SipHasher13 h = SipHasher13::new_with_keys(K0, K1);
    h.write(msg(0, 10));
    EXPECT_EQ(h.finish(), sip_vectors::SIP13[10]);
    // Calling finish again must give the same value, and the next write must continue the message:
    // 10 bytes and then 30 more equal the 40-byte vector.
    EXPECT_EQ(h.finish(), sip_vectors::SIP13[10]);
    h.write(msg(10, 40));
    EXPECT_EQ(h.finish(), sip_vectors::SIP13[40]);
    // The reset has to drop the input but keep the keys, because the vector checked next was made
    // with K0 and K1.
    h.hasher.reset();
    h.write(msg(0, 5));
    EXPECT_EQ(h.finish(), sip_vectors::SIP13[5]);
}

TEST(sip, integer_writes_are_their_bytes_in_memory_order) {
    SipHasher24 h = SipHasher24::new_with_keys(K0, K1);
    // The writes add 1 + 2 + 4 + 8 + 1 + 8 = 24 bytes. In little-endian order 0x0201 is stored as
    // 01 02, so together they spell 00 to 17 hex, the first 24 bytes of MSG. The last write relies
    // on a 64-bit usize.
    h.write_u8(0x00);
    h.write_u16(0x0201);
    h.write_u32(0x06050403);
    h.write_u64(0x0e0d0c0b0a090807);
    h.write_i8(0x0f);
    h.write_usize(0x1716151413121110);
    EXPECT_EQ(h.finish(), sip_vectors::SIP24[24]);
}

TEST(sip, keys_and_defaults) {
    // The keys reach the state: any change of either changes the result.
    u64 base = SipHasher13::new_with_keys(K0, K1).finish();
    // One flipped bit in either key must matter: the lowest of the first, then the highest of the
    // second.
    EXPECT_NE(SipHasher13::new_with_keys(K0 ^ 1, K1).finish(), base);
    EXPECT_NE(SipHasher13::new_with_keys(K0, K1 ^ (u64(1) << 63)).finish(), base);
    EXPECT_EQ(SipHasher13::new_().finish(), SipHasher13::new_with_keys(0, 0).finish());
    EXPECT_EQ(SipHasher::new_().finish(), SipHasher24::new_with_keys(0, 0).finish());

    // Compares new_() with default construction, and both with SipHasher13 under zero keys.
    DefaultHasher a = DefaultHasher::new_(), b;
    SipHasher13 reference = SipHasher13::new_();
    a.write(msg(0, 33));
    b.write(msg(0, 20));
    b.write(msg(20, 33));
    reference.write(msg(0, 33));
    EXPECT_EQ(a.finish(), b.finish());
    EXPECT_EQ(a.finish(), reference.finish());
}

TEST(sip, debug_forms) {
    SipHasher13 h = SipHasher13::new_with_keys(1, 2);
    h.write_u8(1);
    h.write_u16(0x0302);  // three bytes held back in the tail
    // Three bytes do not fill a word, so no round has run and the state still shows just the keys
    // mixed in: v0 and v2 differ from the zero-key state by k0 = 1, v1 and v3 by k1 = 2. The tail
    // 197121 is 0x030201, the pending bytes with the first one lowest.
    EXPECT_EQ(render("{:?}"_f, h),
              "SipHasher13 { hasher: Hasher { k0: 1, k1: 2, length: 3, state: State { v0: 8317987319222330740, "
              "v2: 7816392313619706464, v1: 7237128888997146479, v3: 8387220255154660721 }, tail: 197121, ntail: 3, "
              "_marker: Sip13Rounds } }"_s);
    // With zero keys and no input the state is the same for both round counts, so one text serves
    // SipHasher and DefaultHasher.
    const Str zero_key_state =
        "state: State { v0: 8317987319222330741, v2: 7816392313619706465, v1: 7237128888997146477, "
        "v3: 8387220255154660723 }"_s;
    Str s = render("{:?}"_f, SipHasher::new_());
    EXPECT_TRUE(contains(s, "SipHasher(SipHasher24 { hasher: Hasher { k0: 0, k1: 0, length: 0, "_s));
    EXPECT_TRUE(contains(s, zero_key_state));
    EXPECT_TRUE(contains(s, "_marker: Sip24Rounds } })"_s));
    s = render("{:?}"_f, DefaultHasher::new_());
    EXPECT_TRUE(contains(s, "DefaultHasher(SipHasher13 { hasher: Hasher { k0: 0, k1: 0, length: 0, "_s));
    EXPECT_TRUE(contains(s, zero_key_state));
    EXPECT_TRUE(contains(s, "_marker: Sip13Rounds } })"_s));
    s = render("{:#?}"_f, SipHasher24::new_());
    EXPECT_TRUE(contains(s, "SipHasher24 {\n    hasher: Hasher {\n        k0: 0,\n"_s));
    EXPECT_TRUE(contains(s, "        state: State {\n            v0: 8317987319222330741,\n"_s));
}
