// The C-library allocator behind the shims, and what happens when an
// allocation fails: the hook, the default message, the panic flag.
#include "harness.hpp"

#include <signal.h>
#include <unistd.h>

#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/alloc.hpp>

using namespace quor;
using namespace quor::test;
using core::alloc::Layout;

namespace {

// This is 2^62, or 4611686018427387904, the number that the expected messages below spell out.
// Reserving HUGE / 4 elements of four bytes in an empty vector comes back to exactly this many
// bytes.
constexpr usize HUGE = usize(1) << 62;  // a valid layout no allocator can serve

// Byte i gets seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. As 7 is odd, the pattern repeats
// only after 256 bytes, and contents moved by a smaller distance do not pass for intact ones.
void fill(u8* p, usize n, u8 seed) {
    for (usize i = 0; i < n; ++i) p[i] = u8(seed + i * 7);
}
// The pattern of a prefix does not depend on n, so a block that was shrunk can be checked with a
// smaller n than it was filled with.
bool filled(const u8* p, usize n, u8 seed) {
    for (usize i = 0; i < n; ++i)
        if (p[i] != u8(seed + i * 7)) return false;
    return true;
}

// A hook that reports the layout it was given on standard error.
void reporting_hook(Layout layout) {
    // The hook returns instead of ending the process, so the abort the test sees comes from the
    // code that called it. The `!` before the write uses up its result, which a plain cast to void
    // does not do for GCC's unused-result warning.
    Str text = render("hook saw {} bytes aligned to {}\n"_f, layout.size(), layout.align());
    (void)!::write(2, text.as_ptr(), text.len());
}
// It has its own address and nothing more: the test installs it and replaces it at once to show
// that the later of two set calls wins.
void other_hook(Layout) {}

}  // namespace

TEST(system_alloc, blocks_are_aligned_and_usable) {
    // Each size meets the 13 powers of two from 1 to 4096, so the alignment lies below the size in
    // some rounds and far above it in others, such as 1 byte aligned to 4096.
    const usize sizes[] = {1, 3, 4, 8, 24, 64, 100, 4096, 65537};
    for (usize size : sizes) {
        for (usize align = 1; align <= 4096; align *= 2) {
            u8* p = __rdl_alloc(size, align);
            ASSERT_TRUE(p != nullptr);
            EXPECT_EQ(usize(p) % align, usize(0));
            fill(p, size, u8(size));
            EXPECT_TRUE(filled(p, size, u8(size)));
            __rdl_dealloc(p, size, align);

            // The request follows the release of a filled block with the same size and alignment,
            // so a recycled block that was not cleared would show its old bytes in the loop below.
            u8* z = __rdl_alloc_zeroed(size, align);
            ASSERT_TRUE(z != nullptr);
            EXPECT_EQ(usize(z) % align, usize(0));
            bool zero = true;
            for (usize i = 0; i < size; ++i) zero = zero && z[i] == 0;
            EXPECT_TRUE(zero);
            __rdl_dealloc(z, size, align);
        }
    }
    // The cases that pick posix_memalign (alignment above the size or above
    // 16) and the one that stays with malloc all honour their alignment.
    struct Case {
        usize size, align;
    };
    // In {4, 8} and {1, 16} the alignment exceeds the size, in {64, 32} it exceeds 16, {16, 64}
    // does both, and {24, 8} does neither and is the malloc case. These blocks go through
    // __quor_alloc, while the loops above call the __rdl_ functions directly.
    for (Case c : {Case{4, 8}, Case{64, 32}, Case{24, 8}, Case{1, 16}, Case{16, 64}}) {
        u8* p = __quor_alloc(c.size, c.align);
        EXPECT_EQ(usize(p) % c.align, usize(0));
        __quor_dealloc(p, c.size, c.align);
    }
}

TEST(system_alloc, realloc_keeps_contents_and_alignment) {
    struct Case {
        usize from, to, align;
    };
    // The pairs grow and shrink at small and large alignments. {8, 4, 8} ends with a size below
    // its alignment, so the old and the new layout fall on different sides of the rule that picks
    // the C function.
    const Case cases[] = {{16, 4000, 8},  {4000, 16, 8},   {100, 5000, 64}, {5000, 100, 64},
                          {8, 4, 8},      {64, 4096, 4096}, {3, 1, 1},       {32, 48, 32}};
    for (const Case& c : cases) {
        u8* p = __rdl_alloc(c.from, c.align);
        fill(p, c.from, 3);
        u8* q = __rdl_realloc(p, c.from, c.align, c.to);
        ASSERT_TRUE(q != nullptr);
        EXPECT_EQ(usize(q) % c.align, usize(0));
        // Only the smaller of the two sizes holds known bytes: 16 of them both for 16 to 4000 and
        // for 4000 to 16. What a grown block holds beyond that is unspecified.
        EXPECT_TRUE(filled(q, c.from < c.to ? c.from : c.to, 3));
        // The block now has the new size, so c.to is what must be handed back with it, not c.from.
        __rdl_dealloc(q, c.to, c.align);
    }
}

TEST(system_alloc, failures_return_null_and_keep_the_old_block) {
    // Alignments 1 and 64 lie on either side of the limit of 16, as do 8 and 128 for the zeroed
    // calls, so failure has to come out as null on both routes.
    EXPECT_TRUE(__rdl_alloc(HUGE, 1) == nullptr);
    EXPECT_TRUE(__rdl_alloc(HUGE, 64) == nullptr);
    EXPECT_TRUE(__rdl_alloc_zeroed(HUGE, 8) == nullptr);
    EXPECT_TRUE(__rdl_alloc_zeroed(HUGE, 128) == nullptr);
    for (usize align : {usize(8), usize(64)}) {
        u8* p = __rdl_alloc(32, align);
        fill(p, 32, 9);
        // After a failed realloc the caller still owns the old block. Its 32 bytes are read again,
        // and it is freed with its old size.
        EXPECT_TRUE(__rdl_realloc(p, 32, align, HUGE) == nullptr);
        EXPECT_TRUE(filled(p, 32, 9));
        __rdl_dealloc(p, 32, align);
    }
    EXPECT_EQ(render("{:?} {:?}"_f, quor::std::alloc::System{}, alloc::alloc::Global{}), "System Global"_s);
}

TEST(alloc_error, default_hook_prints_the_size_and_aborts) {
    // Calling the handler with an invented layout needs no real shortage of memory. It does not
    // return, hence the child process.
    auto child = run_in_child([] { alloc::alloc::handle_alloc_error(Layout::from_size_align_unchecked(1234, 8)); });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.stderr_text, "memory allocation of 1234 bytes failed\n"_s);
}

TEST(alloc_error, installed_hook_sees_the_failing_layout_then_the_process_aborts) {
    auto child = run_in_child([] {
        quor::std::alloc::set_alloc_error_hook(&reporting_hook);
        Vec<u32> v;
        v.reserve(HUGE / 4);
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.stderr_text, "hook saw 4611686018427387904 bytes aligned to 4\n"_s);
}

TEST(alloc_error, take_returns_the_hook_and_restores_the_default) {
    // With no hook installed, take yields the address of the default hook, not null.
    EXPECT_TRUE(quor::std::alloc::take_alloc_error_hook() == &quor::std::alloc::default_alloc_error_hook);
    quor::std::alloc::set_alloc_error_hook(&other_hook);
    quor::std::alloc::set_alloc_error_hook(&reporting_hook);
    EXPECT_TRUE(quor::std::alloc::take_alloc_error_hook() == &reporting_hook);
    // The take before this one already put the default back, so a second take finds it, and the
    // test process leaves with the hook it started with.
    EXPECT_TRUE(quor::std::alloc::take_alloc_error_hook() == &quor::std::alloc::default_alloc_error_hook);
    auto child = run_in_child([] {
        // If take returned the hook but left it installed, the child would print "hook saw 99
        // bytes" in place of the default message.
        quor::std::alloc::set_alloc_error_hook(&reporting_hook);
        (void)quor::std::alloc::take_alloc_error_hook();
        __quor_alloc_error_handler(99, 1);
    });
    EXPECT_EQ(child.stderr_text, "memory allocation of 99 bytes failed\n"_s);
}

TEST(alloc_error, the_flag_turns_failure_into_a_panic) {
    // The flag is global to the process. The tests set it only inside children, so it keeps its 0
    // here whatever order they run in.
    EXPECT_EQ(__quor_alloc_error_handler_should_panic, u8(0));
    auto child = run_in_child([] {
        __quor_alloc_error_handler_should_panic = 1;
        __quor_alloc_error_handler(77, 4);
    });
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'memory allocation of 77 bytes failed', library/std/src/alloc:"_s));
}

TEST(alloc_error, with_the_flag_the_panic_unwinds_from_the_failing_allocation) {
    auto child = run_in_child([] {
        __quor_alloc_error_handler_should_panic = 1;
        Vec<u16> v = Vec<u16>::from({1, 2, 3});
        // The vector already holds 3 elements, so it asks for 3 + 2^61 elements of two bytes,
        // which is 2^62 + 6 = 4611686018427387910 bytes.
        auto r = quor::std::panic::catch_unwind([&] { v.reserve(HUGE / 2); });
        // The failed growth must leave the vector as it was, with its length, its elements and its
        // capacity of 3.
        bool ok = r.is_err() && v.len() == 3 && v[2] == 3 && v.capacity() == 3;
        if (ok) {
            BoxAny payload = static_cast<decltype(r)&&>(r).unwrap_err();
            ok = payload.is<String>() &&
                 payload.downcast_ref<String>()->as_str() == "memory allocation of 4611686018427387910 bytes failed"_s;
        }
        _exit(ok ? 0 : 3);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'memory allocation of 4611686018427387910 bytes failed'"_s));
}

TEST(alloc_error, rdl_oom_panics_at_its_own_location) {
    // Message and location have to be the same for both flag values. The path library/alloc also
    // tells this panic from that of __quor_alloc_error_handler, which reports library/std.
    for (u8 flag : {u8(0), u8(1)}) {
        auto child = run_in_child([flag] {
            __quor_alloc_error_handler_should_panic = flag;
            __rdl_oom(5, 1);
        });
        EXPECT_EQ(child.signal, SIGABRT);
        EXPECT_TRUE(contains(child.stderr_text,
                             "panicked at 'memory allocation of 5 bytes failed', library/alloc/src/alloc:"_s));
    }
}

// Growing from and shrinking to a zero-size block: a block of size 0 is
// the layout's dangling address and is never passed to the allocator.
TEST(global_alloc, grow_and_shrink_through_zero_size_blocks) {
    using core::alloc::Layout;
    const alloc::alloc::Global global;
    for (usize align : {usize(8), usize(64)}) {
        // The empty layout keeps alignment 8 in both rounds, so in the second one the grow has to
        // go from alignment 8 to 64 as well as from no bytes to 40.
        const Layout zero = Layout::from_size_align(0, 8).unwrap();
        const Layout big = Layout::from_size_align(40, align).unwrap();
        u8* p = global.grow(zero.dangling(), zero, big).unwrap();
        EXPECT_TRUE(p != nullptr && p != big.dangling());
        EXPECT_EQ(usize(p) % align, usize(0));
        for (u8 i = 0; i < 40; ++i) p[i] = u8(i * 7);
        // Larger alignment, contents kept.
        const Layout wider = Layout::from_size_align(100, 128).unwrap();
        // The alignment rises from 8 or 64 to 128 together with the size, so the result has to
        // satisfy the new layout while the first 40 bytes carry over.
        u8* q = global.grow(p, big, wider).unwrap();
        EXPECT_EQ(usize(q) % 128, usize(0));
        bool kept = true;
        for (u8 i = 0; i < 40; ++i) kept = kept && q[i] == u8(i * 7);
        EXPECT_TRUE(kept);
        // Same alignment, smaller, contents kept.
        const Layout less = Layout::from_size_align(16, 128).unwrap();
        u8* r = global.shrink(q, wider, less).unwrap();
        kept = true;
        for (u8 i = 0; i < 16; ++i) kept = kept && r[i] == u8(i * 7);
        EXPECT_TRUE(kept);
        // Down to nothing: the block is freed and the address is dangling.
        const Layout none = Layout::from_size_align(0, align).unwrap();
        EXPECT_EQ(global.shrink(r, less, none).unwrap(), none.dangling());
        // From nothing to nothing: no allocator call.
        EXPECT_EQ(global.shrink(none.dangling(), none, zero).unwrap(), zero.dangling());
        const Layout zero_wide = Layout::from_size_align(0, 256).unwrap();
        // Even with no bytes on either side the address follows the new layout, so the result is
        // the dangling address for alignment 256, not the one passed in.
        EXPECT_EQ(global.grow(zero.dangling(), zero, zero_wide).unwrap(), zero_wide.dangling());
    }
}
