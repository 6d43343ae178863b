// C++ new and delete in every form share the allocator and its failure
// path: new failing reaches the allocation-error hook, nothrow new returns
// null.
#include "harness.hpp"

#include <new>
#include <signal.h>
#include <unistd.h>

#include <quor/std/alloc.hpp>

using namespace quor;
using namespace quor::test;

namespace {

// 2^62 bytes: more than a 64-bit Linux process can map, yet still a size that fits in a signed
// 64-bit integer.
constexpr usize HUGE = usize(1) << 62;

void reporting_hook(core::alloc::Layout layout) {
    // The text goes straight to descriptor 2 with no stream buffer in between, so it is out before
    // the abort that follows.
    Str text = render("hook saw {} bytes aligned to {}\n"_f, layout.size(), layout.align());
    (void)!::write(2, text.as_ptr(), text.len());
}

// 128 exceeds the default alignment of new, so the new and delete expressions for this type pick
// the overloads that take an align_val_t.
struct alignas(128) Line {
    u8 bytes[128];
};

// Keeps the optimiser from pairing away a new with its delete.
template <class T>
T* opaque(T* p) {
    // The empty assembly claims to read and change the pointer, so the compiler can no longer tell
    // that it came from new.
    asm volatile("" : "+r"(p));
    return p;
}

}  // namespace

TEST(cxx_new, every_form_allocates_and_frees) {
    using ::std::align_val_t;
    const ::std::nothrow_t& nt = ::std::nothrow;
    struct Case {
        usize size;
        usize align;
    };
    // Size 0 is a valid request: new must still return a non-null pointer for it. The alignments
    // are powers of two, as align_val_t requires.
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{7, 1}, Case{24, 8}, Case{100, 64}, Case{5000, 4096}}) {
        align_val_t al = align_val_t(c.align);
        void* ps[] = {
            opaque(::operator new(c.size)),         opaque(::operator new[](c.size)),
            opaque(::operator new(c.size, nt)),     opaque(::operator new[](c.size, nt)),
            opaque(::operator new(c.size, al)),     opaque(::operator new[](c.size, al)),
            opaque(::operator new(c.size, al, nt)), opaque(::operator new[](c.size, al, nt)),
        };
        for (usize i = 0; i < 8; ++i) {
            ASSERT_TRUE(ps[i] != nullptr);
            // Entries 4 to 7 come from the aligned forms. The first four were not asked for
            // c.align, so a check against 4096 there could fail rightly.
            if (i >= 4) EXPECT_EQ(usize(ps[i]) % c.align, usize(0));
            __builtin_memset(ps[i], 0xA5, c.size);
        }
        // Two live blocks have different addresses, even when both were requested with size 0.
        EXPECT_TRUE(ps[0] != ps[1]);
        ::operator delete(ps[0], c.size);
        ::operator delete[](ps[1], c.size);
        ::operator delete(ps[2], nt);
        ::operator delete[](ps[3], nt);
        ::operator delete(ps[4], c.size, al);
        ::operator delete[](ps[5], al);
        ::operator delete(ps[6], al, nt);
        ::operator delete[](ps[7], c.size, al);
    }
    // The forms of delete that get neither size nor alignment, and the null pointer, which delete
    // must accept.
    void* plain = opaque(::operator new(16));
    ::operator delete(plain);
    void* arr = opaque(::operator new[](16));
    ::operator delete[](arr);
    ::operator delete(nullptr);

    Line* line = opaque(new Line);
    EXPECT_EQ(usize(line) % 128, usize(0));
    delete line;
    Line* lines = opaque(new Line[3]);
    EXPECT_EQ(usize(lines) % 128, usize(0));
    delete[] lines;
    int* n = opaque(new int(41));
    ++*n;
    EXPECT_EQ(*n, 42);
    delete n;
}

TEST(cxx_new, nothrow_forms_return_null_without_the_hook) {
    auto child = run_in_child([] {
        // The hook is set just so that a wrong call to it would show up in the child's error
        // output. The child keeps this setting away from the other tests.
        quor::std::alloc::set_alloc_error_hook(&reporting_hook);
        bool all_null = opaque(::operator new(HUGE, ::std::nothrow)) == nullptr &&
                        opaque(::operator new[](HUGE, ::std::nothrow)) == nullptr &&
                        opaque(::operator new(HUGE, ::std::align_val_t(64), ::std::nothrow)) == nullptr &&
                        opaque(new (::std::nothrow) u8[HUGE]) == nullptr;
        // Leaves at once, without the exit handlers inherited from the parent. The code 3 marks a
        // form that returned a non-null pointer.
        _exit(all_null ? 0 : 3);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.stderr_text, ""_s);
}

TEST(cxx_new, failing_new_reaches_the_hook_then_aborts) {
    struct Case {
        void (*run)();
        Str seen;
    };
    // Volatile keeps the compiler from working with the size as a constant. Static storage lets
    // the lambdas use it without a capture, which they need to convert to plain function pointers.
    static volatile usize huge = HUGE;
    // The forms without an alignment report 16, the aligned one its own 64. The size huge + 3 ends
    // in 907 instead of 904, so the hook must see the requested count unrounded.
    const Case cases[] = {
        {[] { (void)opaque(new u8[huge]); }, "hook saw 4611686018427387904 bytes aligned to 16\n"},
        {[] { (void)opaque(::operator new(huge, ::std::align_val_t(64))); },
         "hook saw 4611686018427387904 bytes aligned to 64\n"},
        {[] { (void)opaque(::operator new(huge + 3)); }, "hook saw 4611686018427387907 bytes aligned to 16\n"},
    };
    for (const Case& c : cases) {
        auto child = run_in_child([&] {
            quor::std::alloc::set_alloc_error_hook(&reporting_hook);
            c.run();
        });
        // The hook returns normally, so the abort has to come from the failure path after it.
        EXPECT_EQ(child.signal, SIGABRT);
        EXPECT_EQ(child.stderr_text, c.seen);
    }
    // With no hook set, the default message appears instead.
    auto plain = run_in_child([] { (void)opaque(new u8[huge]); });
    EXPECT_EQ(plain.stderr_text, "memory allocation of 4611686018427387904 bytes failed\n"_s);
}
