// The random key source: getrandom's flags and every fallback, driven
// through the per-thread probe; each case that changes the process-wide
// flags runs in a child.
#include "harness.hpp"

#include <errno.h>

#include <quor/std/sys/unix/rand.hpp>

using namespace quor;
using namespace quor::test;
namespace rand = quor::std::sys::unix::rand;

namespace {

// The tests clear their buffers first, so a buffer that is still zero was not filled. Random data
// would look like that for 16 bytes only once in 2^128 fills.
bool all_zero(const u8* p, usize n) {
    for (usize i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

template <class F>
void in_child(F body) {
    ChildResult r = run_in_child(static_cast<F&&>(body));
    EXPECT_EQ(r.exit_code, 0);
    // The exit code alone is not relied on: a child that printed "failure" is reported with its
    // output even if it exited with 0.
    if (contains(r.stdout_text, "failure"))
        report_failure(__FILE__, __LINE__, core::fmt::format_args("in the child:\n{}"_f, r.stdout_text).get());
}

}  // namespace

TEST(rand, getrandom_with_grnd_insecure) {
    rand::RandProbe p;
    rand::set_rand_probe(&p);
    u8 buf[64] = {};
    rand::fill_bytes(Slice<u8>(buf, 64));
    // `p` lives on this stack, so it is withdrawn before the test returns; this case runs in the
    // test process itself.
    rand::set_rand_probe(nullptr);
    EXPECT_FALSE(all_zero(buf, 64));
    // GRND_INSECURE, or (on kernels before 5.6) GRND_NONBLOCK after its EINVAL.
    if (rand::grnd_insecure_available()) {
        EXPECT_EQ(p.getrandom_calls, u32(1));
        // 4 is GRND_INSECURE and 1, below, is GRND_NONBLOCK.
        EXPECT_EQ(p.last_flags, u32(4));
    } else {
        EXPECT_EQ(p.last_flags, u32(1));
    }
    EXPECT_EQ(p.urandom_reads, u32(0));
    auto a = rand::hashmap_random_keys(), b = rand::hashmap_random_keys();
    // One differing word is enough, since a single word could coincide by chance.
    EXPECT_TRUE(a.k0 != b.k0 || a.k1 != b.k1);
}

TEST(rand, missing_getrandom_falls_back_to_urandom_for_good) {
    for (int e : {ENOSYS, EPERM}) {
        in_child([e] {
            rand::RandProbe p;
            p.fail_errno = e;
            rand::set_rand_probe(&p);
            u8 buf[32] = {};
            rand::fill_bytes(Slice<u8>(buf, 32));
            EXPECT_EQ(p.getrandom_calls, u32(1));
            EXPECT_EQ(p.urandom_reads, u32(1));
            EXPECT_FALSE(all_zero(buf, 32));
            EXPECT_TRUE(rand::getrandom_unavailable());
            // The error is still injected, but a second fill must not even ask getrandom: its
            // count stays at 1 while the urandom reads go to 2.
            rand::fill_bytes(Slice<u8>(buf, 32));
            EXPECT_EQ(p.getrandom_calls, u32(1));  // skipped from now on
            EXPECT_EQ(p.urandom_reads, u32(2));
        });
    }
}

TEST(rand, pool_not_ready_uses_urandom_this_time_only) {
    in_child([] {
        rand::RandProbe p;
        p.fail_errno = EAGAIN;
        rand::set_rand_probe(&p);
        u8 buf[16] = {};
        rand::fill_bytes(Slice<u8>(buf, 16));
        EXPECT_EQ(p.urandom_reads, u32(1));
        EXPECT_FALSE(rand::getrandom_unavailable());
        // Stands for the pool becoming ready. EAGAIN left no mark, so the next fill asks getrandom
        // again and the urandom count stays at 1.
        p.fail_errno = 0;
        rand::fill_bytes(Slice<u8>(buf, 16));
        EXPECT_EQ(p.getrandom_calls, u32(2));
        EXPECT_EQ(p.urandom_reads, u32(1));
    });
}

TEST(rand, kernel_without_grnd_insecure_uses_nonblock_from_then_on) {
    in_child([] {
        rand::RandProbe p;
        p.fail_errno = EINVAL;
        // Limits the injected EINVAL to calls with GRND_INSECURE, so the retry with GRND_NONBLOCK
        // goes through.
        p.only_insecure = true;
        rand::set_rand_probe(&p);
        u8 buf[16] = {};
        rand::fill_bytes(Slice<u8>(buf, 16));
        EXPECT_EQ(p.getrandom_calls, u32(2));  // GRND_INSECURE, then GRND_NONBLOCK in the same attempt
        EXPECT_EQ(p.last_flags, u32(1));
        EXPECT_FALSE(rand::grnd_insecure_available());
        rand::fill_bytes(Slice<u8>(buf, 16));
        // The second fill starts with GRND_NONBLOCK and adds one call, 2 + 1 = 3; trying
        // GRND_INSECURE again would make it 4.
        EXPECT_EQ(p.getrandom_calls, u32(3));
        EXPECT_EQ(p.last_flags, u32(1));
        EXPECT_EQ(p.urandom_reads, u32(0));
    });
}

// EFAULT, number 14 on Linux, belongs to none of the fallbacks above, so fill_bytes panics with
// the number in its message and does not turn to urandom.
TEST(rand, unexpected_getrandom_error_panics) {
    EXPECT_PANIC(
        {
            rand::RandProbe p;
            p.fail_errno = EFAULT;
            rand::set_rand_probe(&p);
            u8 buf[8];
            rand::fill_bytes(Slice<u8>(buf, 8));
        },
        "unexpected getrandom error: 14");
}
