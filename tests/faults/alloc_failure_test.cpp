// Allocation failure end to end: requests the allocator cannot meet, with
// the panic flag set (a panic the program catches, the collection intact)
// and unset (the message, then abort); try_reserve answering with the
// error value; and real exhaustion under an address-space limit.
#include "harness.hpp"

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <quor/alloc/fmt.hpp>
#include <quor/std/alloc.hpp>
// After std/alloc.hpp on purpose: headers inside quor::std must name
// quor::alloc in full, not find quor::std::alloc instead.
#include <quor/std/collections/hash_map.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/thread.hpp>
#include <quor/alloc/sync.hpp>

using namespace quor;
using namespace quor::test;

namespace {

constexpr usize HUGE = usize(1) << 62;  // a valid layout no allocator meets

/// The text of a panic payload (a String or a static Str), or "".
Str payload_text(const BoxAny& p) {
    if (p.is<String>()) return p.downcast_ref<String>()->as_str();
    if (p.is<Str>()) return *p.downcast_ref<Str>();
    return ""_s;
}

/// Runs `f` with the panic flag set; true when it panicked with `msg`.
template <class F>
bool panics_with(F f, Str msg) {
    __quor_alloc_error_handler_should_panic = 1;
    auto r = quor::std::panic::catch_unwind(f);
    __quor_alloc_error_handler_should_panic = 0;
    return r.is_err() && payload_text(r.error()) == msg;
}

}  // namespace

TEST(alloc_failure, with_the_flag_failures_are_catchable_panics) {
    auto child = run_in_child([] {
        bool ok = true;
        ok &= panics_with([] { (void)Vec<u8>::with_capacity(HUGE); },
                          "memory allocation of 4611686018427387904 bytes failed"_s);
        String s = String::from("kept");
        // Amortised growth asks for exactly what is needed beyond the length.
        ok &= panics_with([&] { s.reserve(HUGE / 2); }, "memory allocation of 2305843009213693956 bytes failed"_s);
        ok &= s.as_str() == "kept"_s && s.capacity() == 4;
        Vec<u32> v = Vec<u32>::from({1, 2, 3});
        ok &= panics_with([&] { v.reserve_exact(HUGE / 4); }, "memory allocation of 4611686018427387916 bytes failed"_s);
        ok &= v.len() == 3 && v[2] == 3;
        // Beyond the largest layout it is an overflow, not an allocation.
        ok &= panics_with([] { (void)Vec<u64>::with_capacity(usize(-1) / 8); }, "capacity overflow"_s);
        // And the program goes on allocating.
        v.push(4);
        ok &= v.len() == 4 && quor::format("{:?}"_f, v).as_str() == "[1, 2, 3, 4]"_s;
        _exit(ok ? 0 : 1);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "panicked at 'memory allocation of 4611686018427387904 bytes failed'"_s));
}

TEST(alloc_failure, without_the_flag_the_message_then_abort) {
    struct Case {
        void (*body)();
        Str message;
    };
    const Case cases[] = {
        {[] { (void)Vec<u8>::with_capacity(HUGE); }, "memory allocation of 4611686018427387904 bytes failed\n"_s},
        {[] { String::new_().reserve(HUGE / 2); }, "memory allocation of 2305843009213693952 bytes failed\n"_s},
    };
    for (const Case& c : cases) {
        auto child = run_in_child([&c] { c.body(); });
        EXPECT_EQ(child.signal, SIGABRT);
        EXPECT_EQ(child.stderr_text, c.message);
    }
}

TEST(alloc_failure, try_reserve_answers_with_the_error) {
    Vec<u16> v = Vec<u16>::from({7, 8});
    auto e = v.try_reserve(HUGE / 2);
    ASSERT_TRUE(e.is_err());
    EXPECT_TRUE(e.error().kind().is_alloc_error());
    EXPECT_EQ(e.error().kind().layout().unwrap().size(), HUGE + 4);  // (2 + HUGE / 2) elements
    EXPECT_EQ(quor::format("{}"_f, e.error()).as_str(),
              "memory allocation failed because the memory allocator returned an error"_s);
    auto o = v.try_reserve(usize(-1) / 2);
    ASSERT_TRUE(o.is_err());
    EXPECT_TRUE(o.error().kind().is_capacity_overflow());
    EXPECT_EQ(v.len(), usize(2));
    EXPECT_EQ(v.capacity(), usize(2));

    String s = String::from("abc");
    EXPECT_TRUE(s.try_reserve_exact(HUGE).is_err());
    EXPECT_EQ(s.as_str(), "abc"_s);
    EXPECT_TRUE(s.try_reserve(10).is_ok());
    EXPECT_TRUE(s.capacity() >= 13);
}

// Real exhaustion: under an address-space limit a growing string's
// reallocation fails; the panic is caught with the string as it was, and
// the memory is usable again once the string is gone. valgrind's own
// mappings do not fit under such a limit.
TEST(alloc_failure, growth_under_an_address_space_limit) {
    if (under_valgrind()) {
        quor::println("  skipped growth_under_an_address_space_limit: valgrind needs the address space"_f);
        return;
    }
    auto child = run_in_child([] {
        long pages = 0;
        FILE* f = fopen("/proc/self/statm", "r");
        if (f == nullptr || fscanf(f, "%ld", &pages) != 1) _exit(70);
        fclose(f);
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(71);

        String s;
        usize len_at_failure = 0;
        const Str chunk = "0123456789abcdef"_s;
        __quor_alloc_error_handler_should_panic = 1;
        auto r = quor::std::panic::catch_unwind([&] {
            for (;;) {
                len_at_failure = s.len();
                s.push_str(chunk);
            }
        });
        __quor_alloc_error_handler_should_panic = 0;
        if (r.is_ok() || !payload_text(r.error()).starts_with("memory allocation of "_s)) _exit(1);
        if (s.len() != len_at_failure || s.len() < (usize(64) << 20)) _exit(2);
        for (usize i = 0; i < s.len(); i += 4099)
            if (s.as_bytes()[i] != u8(chunk.as_bytes()[i % 16])) _exit(3);
        s = String();
        Vec<u8> again = Vec<u8>::with_capacity(usize(128) << 20);
        again.resize(usize(128) << 20, 1);
        _exit(again[again.len() - 1] == 1 ? 0 : 4);
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_TRUE(contains(child.stderr_text, "bytes failed"_s));
}

// A thread whose stack cannot be had: the spawn answers with an error
// value, the closure is dropped unrun (nothing leaks: valgrind checks),
// and the next spawn works.
TEST(alloc_failure, thread_spawn_without_memory_for_the_stack) {
    namespace thread = quor::std::thread;
    namespace io = quor::std::io;
    u64 ran = 0;
    auto big = Arc<u64>::new_(5);
    auto r = thread::Builder::new_().stack_size(usize(1) << 52).spawn([&ran, b = big.clone()] { ran += *b; });
    EXPECT_TRUE(r.is_err());
    EXPECT_EQ(ran, u64(0));
    EXPECT_EQ(Arc<u64>::strong_count(big), usize(1));
    auto ok = thread::Builder::new_().stack_size(usize(1) << 20).spawn([&ran, b = big.clone()] { ran += *b; });
    ASSERT_TRUE(ok.is_ok());
    using Handle = thread::JoinHandle<Unit>;
    EXPECT_TRUE(static_cast<io::Result<Handle>&&>(ok).unwrap().join().is_ok());
    EXPECT_EQ(ran, u64(5));
}

// A hash map asked for more than memory holds: try_reserve answers with
// the error, reserve with the panic flag panics; either way the map keeps
// its entries and goes on working.
namespace {
// Returns with the map gone, so that the child's _exit leaves nothing for
// valgrind to count.
bool map_survives_growth_failure() {
    quor::std::collections::HashMap<u64, u64> m;
    for (u64 i = 0; i < 100; ++i) (void)m.insert(i, i * i);
    const usize cap = m.capacity();
    auto intact = [&] {
        if (m.len() != 100 || m.capacity() != cap) return false;
        for (u64 i = 0; i < 100; ++i)
            if (m.get(i) != Option<const u64&>(i * i)) return false;
        return true;
    };
    bool ok = m.try_reserve(HUGE / 16).is_err() && intact();
    ok &= m.try_reserve(usize(-1) / 2).is_err() && intact();
    __quor_alloc_error_handler_should_panic = 1;
    ok &= quor::std::panic::catch_unwind([&] { m.reserve(HUGE / 16); }).is_err() && intact();
    __quor_alloc_error_handler_should_panic = 0;
    for (u64 i = 100; i < 1000; ++i) (void)m.insert(i, i * i);
    return ok && m.len() == 1000 && m.get(999) == Option<const u64&>(999 * 999);
}
}  // namespace

TEST(alloc_failure, hash_map_growth_failure_leaves_the_map_intact) {
    auto child = run_in_child([] { _exit(map_survives_growth_failure() ? 0 : 1); });
    EXPECT_EQ(child.exit_code, 0);
}
