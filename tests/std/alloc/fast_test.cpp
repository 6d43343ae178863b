// The fast allocator as the program's global allocator: alignment of every
// layout, size-class boundaries, reallocation, blocks freed by other
// threads, caches returned at thread exit, fork, and allocation failure.
#include "harness.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/std/alloc/fast.hpp>

QUOR_GLOBAL_ALLOCATOR(quor::std::alloc::Fast);

using namespace quor;
using namespace quor::test;
using core::alloc::Layout;
using quor::std::alloc::Fast;

namespace {

constexpr usize HUGE = usize(1) << 62;

void fill(u8* p, usize n, u8 seed) {
    for (usize i = 0; i < n; ++i) p[i] = u8(seed + i * 7);
}
bool filled(const u8* p, usize n, u8 seed) {
    for (usize i = 0; i < n; ++i)
        if (p[i] != u8(seed + i * 7)) return false;
    return true;
}
bool aligned(const void* p, usize align) { return (reinterpret_cast<usize>(p) & (align - 1)) == 0; }

// Where a block must come from: the size classes, unless valgrind runs the
// program (then every block is the C library's).
bool expect_owned(Layout l) { return !under_valgrind() && Fast::class_size_for(l) != 0; }

template <class F>
void in_thread(F f) {
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, nullptr,
                  [](void* c) -> void* {
                      (*static_cast<F*>(c))();
                      return nullptr;
                  },
                  &f),
              0);
    pthread_join(t, nullptr);
}

}  // namespace

TEST(fast_alloc, the_shims_and_new_use_it) {
    u8* p = __quor_alloc(24, 8);
    EXPECT_EQ(Fast::owns(p), !under_valgrind());
    __quor_dealloc(p, 24, 8);
    int* q = new int(5);
    EXPECT_EQ(Fast::owns(q), !under_valgrind());
    delete q;
    String s = String::from("a string long enough to need a heap block"_s);
    EXPECT_EQ(Fast::owns(s.as_str().as_ptr()), !under_valgrind());
    EXPECT_EQ(render("{:?}"_f, Fast{}), "Fast"_s);
}

TEST(fast_alloc, every_alignment_is_honoured) {
    const usize sizes[] = {1, 3, 8, 15, 16, 17, 24, 100, 128, 129, 1000, 4096, 20000, 32768, 32769, 100000};
    for (usize size : sizes) {
        for (usize shift = 0; shift <= 20; ++shift) {
            const usize align = usize(1) << shift;
            const Layout l = Layout::from_size_align_unchecked(size, align);
            u8* a = Fast{}.alloc(l);
            u8* z = Fast{}.alloc_zeroed(l);
            ASSERT_TRUE(a && z);
            EXPECT_TRUE(aligned(a, align) && aligned(z, align));
            EXPECT_EQ(Fast::owns(a), expect_owned(l));
            bool zero = true;
            for (usize i = 0; i < size; ++i) zero &= z[i] == 0;
            EXPECT_TRUE(zero);
            fill(a, size, u8(size + shift));
            fill(z, size, 1);
            // Grow and shrink: contents and alignment survive.
            u8* g = Fast{}.realloc(a, l, size * 3);
            ASSERT_TRUE(g);
            EXPECT_TRUE(aligned(g, align) && filled(g, size, u8(size + shift)));
            u8* s = Fast{}.realloc(g, Layout::from_size_align_unchecked(size * 3, align), size / 2 + 1);
            ASSERT_TRUE(s);
            EXPECT_TRUE(aligned(s, align) && filled(s, size / 2 + 1, u8(size + shift)));
            Fast{}.dealloc(s, Layout::from_size_align_unchecked(size / 2 + 1, align));
            Fast{}.dealloc(z, l);
        }
    }
}

TEST(fast_alloc, size_class_boundaries) {
    // Each class size holds exactly its bytes: two neighbours written in
    // full do not disturb each other, and one byte more is the next class.
    usize size = 1, classes = 0;
    while (usize cls = Fast::class_size_for(Layout::from_size_align_unchecked(size, 1))) {
        ++classes;
        EXPECT_TRUE(cls >= size && cls % 16 == 0);
        EXPECT_EQ(Fast::class_size_for(Layout::from_size_align_unchecked(cls, 1)), cls);
        u8* blocks[3];
        for (usize i = 0; i < 3; ++i) {
            blocks[i] = Fast{}.alloc(Layout::from_size_align_unchecked(cls, 16));
            fill(blocks[i], cls, u8(i * 31 + cls));
        }
        for (usize i = 0; i < 3; ++i) {
            EXPECT_TRUE(filled(blocks[i], cls, u8(i * 31 + cls)));
            Fast{}.dealloc(blocks[i], Layout::from_size_align_unchecked(cls, 16));
        }
        size = cls + 1;
    }
    EXPECT_EQ(classes, Fast::CLASSES);
    EXPECT_EQ(size, Fast::MAX_SMALL + 1);
    EXPECT_EQ(Fast::class_size_for(Layout::from_size_align_unchecked(129, 1)), usize(160));
    EXPECT_EQ(Fast::class_size_for(Layout::from_size_align_unchecked(100, 64)), usize(128));
    EXPECT_EQ(Fast::class_size_for(Layout::from_size_align_unchecked(1, 4096)), usize(4096));
    EXPECT_EQ(Fast::class_size_for(Layout::from_size_align_unchecked(16, 65536)), usize(0));
}

TEST(fast_alloc, realloc_stays_in_its_class_and_moves_between_kinds) {
    const Layout l = Layout::from_size_align_unchecked(100, 8);
    u8* p = Fast{}.alloc(l);
    fill(p, 100, 3);
    u8* same = Fast{}.realloc(p, l, 112);  // the same 112-byte class
    ASSERT_TRUE(same);
    EXPECT_TRUE(same == p || under_valgrind());
    // To a large block of the C library and back into the classes.
    u8* big = Fast{}.realloc(same, Layout::from_size_align_unchecked(112, 8), 200000);
    ASSERT_TRUE(big);
    EXPECT_FALSE(Fast::owns(big));
    EXPECT_TRUE(filled(big, 100, 3));
    u8* small = Fast{}.realloc(big, Layout::from_size_align_unchecked(200000, 8), 50);
    ASSERT_TRUE(small);
    EXPECT_EQ(Fast::owns(small), !under_valgrind());
    EXPECT_TRUE(filled(small, 50, 3));
    Fast{}.dealloc(small, Layout::from_size_align_unchecked(50, 8));
}

TEST(fast_alloc, failures_return_null_and_keep_the_old_block) {
    EXPECT_TRUE(__quor_alloc(HUGE, 1) == nullptr);
    EXPECT_TRUE(__quor_alloc(HUGE, 4096) == nullptr);
    EXPECT_TRUE(__quor_alloc_zeroed(HUGE, 8) == nullptr);
    for (usize align : {usize(8), usize(64)}) {
        u8* p = __quor_alloc(32, align);
        fill(p, 32, 9);
        EXPECT_TRUE(__quor_realloc(p, 32, align, HUGE) == nullptr);
        EXPECT_TRUE(filled(p, 32, 9));
        __quor_dealloc(p, 32, align);
    }
    EXPECT_TRUE(::operator new(HUGE, ::std::nothrow) == nullptr);
    // Size 0 (never asked by the library) still gives distinct, freeable blocks.
    u8* a = __quor_alloc(0, 1);
    u8* b = __quor_alloc(0, 1);
    EXPECT_TRUE(a && b && a != b);
    __quor_dealloc(a, 0, 1);
    __quor_dealloc(b, 0, 1);
}

TEST(fast_alloc, failure_goes_through_the_hook_with_and_without_the_panic_flag) {
    auto aborted = run_in_child([] {
        Vec<u32> v;
        v.reserve(HUGE / 4);
    });
    EXPECT_EQ(aborted.signal, SIGABRT);
    EXPECT_EQ(aborted.stderr_text, "memory allocation of 4611686018427387904 bytes failed\n"_s);
    auto panicked = run_in_child([] {
        __quor_alloc_error_handler_should_panic = 1;
        String s;
        s.reserve(HUGE);
    });
    EXPECT_EQ(panicked.signal, SIGABRT);
    EXPECT_TRUE(contains(panicked.stderr_text, "panicked at 'memory allocation of 4611686018427387904 bytes failed'"_s));
}

TEST(fast_alloc, blocks_freed_by_another_thread_are_reused) {
    constexpr usize N = 5000;
    static u8* blocks[N];
    for (usize i = 0; i < N; ++i) {
        blocks[i] = __quor_alloc(48, 8);
        fill(blocks[i], 48, u8(i));
    }
    bool intact = true;
    in_thread([&] {
        for (usize i = 0; i < N; ++i) {
            intact &= filled(blocks[i], 48, u8(i));
            __quor_dealloc(blocks[i], 48, 8);
        }
    });
    EXPECT_TRUE(intact);
    // The freeing thread's cache went back to the shared list when it
    // exited: allocating again here reuses those blocks.
    usize reused = 0;
    for (usize i = 0; i < N; ++i) {
        u8* p = __quor_alloc(48, 8);
        for (usize j = 0; j < N && !reused; ++j) reused += p == blocks[j];
        blocks[i] = p;
    }
    EXPECT_TRUE(reused != 0 || under_valgrind());
    for (usize i = 0; i < N; ++i) __quor_dealloc(blocks[i], 48, 8);
}

TEST(fast_alloc, a_thread_returns_its_cache_when_it_exits) {
    if (under_valgrind()) return;
    // A block freed by the thread stays in its cache until the thread
    // exits, then goes to the head of the shared list: this thread gets it
    // back once its own few cached blocks of the class are used up (it
    // would cut fresh blocks from a span otherwise).
    constexpr usize SIZE = 28000, TRIES = 8;
    u8* freed = nullptr;
    in_thread([&] {
        freed = __quor_alloc(SIZE, 8);
        __quor_dealloc(freed, SIZE, 8);
    });
    u8* got[TRIES];
    bool found = false;
    for (usize i = 0; i < TRIES; ++i) found |= (got[i] = __quor_alloc(SIZE, 8)) == freed;
    EXPECT_TRUE(found);
    for (u8* p : got) __quor_dealloc(p, SIZE, 8);
}

TEST(fast_alloc, threads_churn_with_realloc_and_contents_checked) {
    constexpr usize THREADS = 4, ROUNDS = 20000, SLOTS = 64;
    pthread_t t[THREADS];
    static bool ok[THREADS];
    for (usize k = 0; k < THREADS; ++k) {
        ok[k] = true;
        pthread_create(
            &t[k], nullptr,
            [](void* arg) -> void* {
                usize k = reinterpret_cast<usize>(arg);
                u8* slot[SLOTS] = {};
                usize len[SLOTS] = {};
                u64 rng = 0x9e3779b97f4a7c15ull * (k + 1);
                for (usize r = 0; r < ROUNDS; ++r) {
                    rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
                    usize i = rng % SLOTS;
                    usize n = 1 + (rng >> 8) % ((rng >> 40) % 8 == 0 ? 40000 : 600);
                    if (slot[i]) ok[k] &= filled(slot[i], len[i] < 32 ? len[i] : 32, u8(i + k));
                    if (slot[i] && (rng >> 20) % 3 == 0) {
                        slot[i] = __quor_realloc(slot[i], len[i], 16, n);
                        if (len[i] < n) fill(slot[i], n, u8(i + k));
                    } else {
                        if (slot[i]) __quor_dealloc(slot[i], len[i], 16);
                        slot[i] = __quor_alloc(n, 16);
                        fill(slot[i], n, u8(i + k));
                    }
                    len[i] = n;
                    ok[k] &= aligned(slot[i], 16);
                }
                for (usize i = 0; i < SLOTS; ++i)
                    if (slot[i]) __quor_dealloc(slot[i], len[i], 16);
                return nullptr;
            },
            reinterpret_cast<void*>(k));
    }
    for (usize k = 0; k < THREADS; ++k) {
        pthread_join(t[k], nullptr);
        EXPECT_TRUE(ok[k]);
    }
}

TEST(fast_alloc, a_forked_child_allocates_while_other_threads_did) {
    // Threads allocate and free without pause while the main thread forks:
    // every child must find the shared lists unlocked and consistent.
    // (Under valgrind the C library's allocator serves, and the blocks the
    // other threads held at the fork are reported lost in each child.)
    if (under_valgrind()) return;
    static bool stop = false;
    constexpr usize THREADS = 2;
    pthread_t t[THREADS];
    for (usize k = 0; k < THREADS; ++k)
        pthread_create(
            &t[k], nullptr,
            [](void*) -> void* {
                while (!__atomic_load_n(&stop, __ATOMIC_RELAXED)) {
                    u8* p[40];
                    for (usize i = 0; i < 40; ++i) p[i] = __quor_alloc(16 + i * 8, 8);
                    for (usize i = 0; i < 40; ++i) __quor_dealloc(p[i], 16 + i * 8, 8);
                }
                return nullptr;
            },
            nullptr);
    for (int round = 0; round < 10; ++round) {
        auto child = run_in_child([] {
            alarm(10);  // a lock left held would hang the child
            Vec<String> v;
            for (usize i = 0; i < 2000; ++i) v.push(String::from("child allocation"_s));
            for (usize i = 0; i < 2000; ++i) v[i].push_str("!"_s);
            _exit(v.len() == 2000 && v[1999].as_str() == "child allocation!"_s ? 0 : 3);
        });
        EXPECT_EQ(child.exit_code, 0);
    }
    __atomic_store_n(&stop, true, __ATOMIC_RELAXED);
    for (usize k = 0; k < THREADS; ++k) pthread_join(t[k], nullptr);
}
