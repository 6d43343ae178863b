// The fast allocator: thread caches of size classes over spans cut from one
// reserved range, a shared list per class behind a lock, large blocks from
// the C library.
#include <quor/std/alloc/fast.hpp>

#include <quor/std/sys/unix/alloc.hpp>
#include <quor/std/sys/unix/locks/futex_mutex.hpp>
#include <quor/std/sys/unix/thread_local_dtor.hpp>

namespace quor::std::alloc {

namespace {

using sys::unix::locks::futex_mutex::Mutex;

constexpr usize CLASSES = Fast::CLASSES;
constexpr usize MAX_SMALL = Fast::MAX_SMALL;
constexpr usize MIN_ALIGN = 16;

// Spans are whole pages of 64 KiB; a table of one byte per page names the
// class of the span that page belongs to.
constexpr usize PAGE_SHIFT = 16;
constexpr usize PAGE = usize(1) << PAGE_SHIFT;
// The reserved range: address space only, pages are backed when touched.
constexpr usize REGION = usize(32) << 30;
constexpr usize PAGES = REGION >> PAGE_SHIFT;
// The class table sits at the start of the range, in pages of its own.
constexpr usize TABLE_BYTES = (PAGES + PAGE - 1) & ~(PAGE - 1);

// The start of the range. Until it is reserved (and for good when it cannot
// be, or under valgrind) it is an address in the kernel's half, so that
// `ptr - REGION_BASE < REGION` holds for no block: the ownership test on
// the free path needs no separate "ready" flag.
constexpr usize NO_REGION = usize(0xffff) << 48;
constinit usize REGION_BASE = NO_REGION;
// Bytes of the range handed out to spans so far (after the table).
constinit usize REGION_USED = TABLE_BYTES;

// Sizes 1..128 in steps of 16 (classes 0..7), then four classes per
// doubling up to 32 KiB (classes 8..39). Every class size is a multiple of
// 16, and the power-of-two sizes from 32 up are classes of their own.
constexpr u32 class_of(usize size) {
    if (size <= 128) return u32((size - 1) >> 4);
    u32 e = u32(63 - __builtin_clzll(size - 1));
    return 8 + (e - 7) * 4 + u32((size - 1) >> (e - 2)) - 4;
}

constexpr usize class_size(u32 c) {
    if (c < 8) return usize(c + 1) * 16;
    u32 k = c - 8, e = 7 + k / 4, j = k % 4;
    return (usize(1) << e) + (usize(j + 1) << (e - 2));
}

static_assert(class_of(1) == 0 && class_of(16) == 0 && class_of(17) == 1 && class_of(128) == 7);
static_assert(class_of(129) == 8 && class_size(8) == 160 && class_of(256) == 11 && class_size(11) == 256);
static_assert(class_of(MAX_SMALL) == CLASSES - 1 && class_size(CLASSES - 1) == MAX_SMALL);

// The class for a layout, or CLASSES when the C library serves it. A class
// whose size is a multiple of the alignment keeps every block aligned,
// since spans start on page boundaries: for alignments above 16 the size
// is raised to a power of two of at least the alignment.
// A size of 0, which the library never asks for, gets the smallest class.
inline u32 class_for(usize size, usize align) {
    if (align <= MIN_ALIGN) [[likely]] {
        if (size - 1 < MAX_SMALL) return class_of(size);
        return size == 0 ? 0 : u32(CLASSES);
    }
    if (size < align) size = align;
    if (size > MAX_SMALL) return u32(CLASSES);
    usize pow2 = usize(1) << (64 - __builtin_clzll(size - 1));
    return class_of(pow2 < size ? size : pow2);
}

// How many free blocks a thread keeps per class: about 64 KiB worth,
// between 2 and 128 blocks. It trades half of that with the shared list.
constexpr u32 cache_limit(u32 c) {
    usize n = (usize(64) << 10) / class_size(c);
    return u32(n < 2 ? 2 : n > 128 ? 128 : n);
}

// A span holds at least four blocks and is whole pages.
constexpr usize span_bytes(u32 c) {
    usize want = 4 * class_size(c);
    return want <= PAGE ? PAGE : (want + PAGE - 1) & ~(PAGE - 1);
}

struct FreeBlock {
    FreeBlock* next;
};

// A chain of free blocks, first to last.
struct Chain {
    FreeBlock* head = nullptr;
    FreeBlock* tail = nullptr;
    u32 count = 0;
};

// The shared state of one class: its free list and the rest of its
// current span, behind one lock.
struct Central {
    Mutex lock;
    FreeBlock* head = nullptr;
    usize count = 0;
    u8* carve = nullptr;
    u8* carve_end = nullptr;
};

constinit Central CENTRAL[CLASSES];

enum class Mode : u8 { Unset, Classes, System };
constinit Mode MODE = Mode::Unset;
constinit Mutex INIT_LOCK;

// A thread's cache. `limit` is 0 until the thread has set its cache up and
// again after its exit hook flushed it, so both the empty-list test of
// alloc and the full-list test of dealloc send those states down the slow
// path without a separate check.
struct Bin {
    FreeBlock* head;
    u32 count;
    u32 limit;
};
enum class CacheState : u8 { Unset, Live, Gone };
struct Cache {
    Bin bins[CLASSES];
    CacheState state;
};
[[gnu::tls_model("initial-exec")]] constinit thread_local Cache CACHE{};

u8* table() { return reinterpret_cast<u8*>(__atomic_load_n(&REGION_BASE, __ATOMIC_RELAXED)); }

// fork() while another thread holds a class lock would leave the child's
// copy locked for good: hold them all across the fork.
void fork_prepare() {
    INIT_LOCK.lock();
    for (Central& c : CENTRAL) c.lock.lock();
}
void fork_release() {
    for (Central& c : CENTRAL) c.lock.unlock();
    INIT_LOCK.unlock();
}

QUOR_COLD void init_global() {
    INIT_LOCK.lock();
    if (__atomic_load_n(&MODE, __ATOMIC_RELAXED) == Mode::Unset) {
        Mode mode = Mode::System;
        // Under valgrind every block comes from the C library, whose calls
        // memcheck understands.
        if (!sys::unix::alloc::running_under_valgrind() &&
            sys::unix::alloc::at_fork(fork_prepare, fork_release, fork_release)) {
            if (u8* base = sys::unix::alloc::reserve(REGION, PAGE)) {
                __atomic_store_n(&REGION_BASE, reinterpret_cast<usize>(base), __ATOMIC_RELEASE);
                mode = Mode::Classes;
            }
        }
        __atomic_store_n(&MODE, mode, __ATOMIC_RELEASE);
    }
    INIT_LOCK.unlock();
}

Mode mode() {
    Mode m = __atomic_load_n(&MODE, __ATOMIC_ACQUIRE);
    if (m == Mode::Unset) [[unlikely]] {
        init_global();
        m = __atomic_load_n(&MODE, __ATOMIC_ACQUIRE);
    }
    return m;
}

// Returns every cached block to the shared lists; the thread allocates
// from those directly from now on.
void flush_cache(void*) {
    Cache& cache = CACHE;
    cache.state = CacheState::Gone;
    for (u32 c = 0; c < CLASSES; ++c) {
        Bin& bin = cache.bins[c];
        bin.limit = 0;
        if (!bin.head) continue;
        FreeBlock* tail = bin.head;
        while (tail->next) tail = tail->next;
        Central& central = CENTRAL[c];
        central.lock.lock();
        tail->next = central.head;
        central.head = bin.head;
        central.count += bin.count;
        central.lock.unlock();
        bin.head = nullptr;
        bin.count = 0;
    }
}

void init_cache(Cache& cache) {
    for (u32 c = 0; c < CLASSES; ++c) cache.bins[c].limit = cache_limit(c);
    cache.state = CacheState::Live;
    // Registration allocates its list on a thread's first use: the cache
    // is live by then, so that allocation is served like any other.
    sys::unix::thread_local_dtor::register_dtor(&cache, flush_cache);
}

// A new span for class `c`, or null when the range is used up.
u8* new_span(u32 c) {
    usize bytes = span_bytes(c);
    usize off = __atomic_fetch_add(&REGION_USED, bytes, __ATOMIC_RELAXED);
    if (off > REGION - bytes) return nullptr;
    u8* page_class = table() + (off >> PAGE_SHIFT);
    for (usize i = 0; i < (bytes >> PAGE_SHIFT); ++i) page_class[i] = u8(c);
    return table() + off;
}

// Takes up to `want` blocks of class `c` from the shared list, cutting new
// ones from the class's span when the list is empty. An empty chain means
// the range is exhausted.
Chain take(u32 c, u32 want) {
    Central& central = CENTRAL[c];
    Chain chain;
    central.lock.lock();
    if (central.head) {
        chain.head = central.head;
        FreeBlock* last = central.head;
        chain.count = 1;
        while (chain.count < want && last->next) {
            last = last->next;
            ++chain.count;
        }
        central.head = last->next;
        central.count -= chain.count;
        last->next = nullptr;
        chain.tail = last;
    } else {
        usize size = class_size(c);
        if (usize(central.carve_end - central.carve) < size) {
            u8* span = new_span(c);
            if (span) {
                central.carve = span;
                central.carve_end = span + span_bytes(c) / size * size;
            }
        }
        while (chain.count < want && usize(central.carve_end - central.carve) >= size) {
            FreeBlock* b = reinterpret_cast<FreeBlock*>(central.carve);
            central.carve += size;
            b->next = nullptr;
            if (chain.tail) chain.tail->next = b;
            else chain.head = b;
            chain.tail = b;
            ++chain.count;
        }
    }
    central.lock.unlock();
    return chain;
}

void give(u32 c, Chain chain) {
    Central& central = CENTRAL[c];
    central.lock.lock();
    chain.tail->next = central.head;
    central.head = chain.head;
    central.count += chain.count;
    central.lock.unlock();
}

// The slow path of alloc: the cache of class `c` is empty, unset or gone.
QUOR_COLD u8* refill(u32 c, usize size, usize align) {
    if (mode() != Mode::Classes) return System{}.alloc(Layout::from_size_align_unchecked(size, align));
    Cache& cache = CACHE;
    if (cache.state == CacheState::Unset) init_cache(cache);
    Bin& bin = cache.bins[c];
    // The init above may have allocated from this very class.
    if (bin.head) {
        FreeBlock* b = bin.head;
        bin.head = b->next;
        --bin.count;
        return reinterpret_cast<u8*>(b);
    }
    u32 want = cache.state == CacheState::Live ? (bin.limit + 1) / 2 : 1;
    Chain chain = take(c, want);
    if (!chain.head) return System{}.alloc(Layout::from_size_align_unchecked(size, align));
    FreeBlock* b = chain.head;
    if (chain.count > 1) {
        bin.head = b->next;
        bin.count = chain.count - 1;
    }
    return reinterpret_cast<u8*>(b);
}

// The slow path of dealloc: the cache of class `c` is full, unset or gone.
QUOR_COLD void release(FreeBlock* b, u32 c) {
    Cache& cache = CACHE;
    if (cache.state == CacheState::Unset) init_cache(cache);
    if (cache.state != CacheState::Live) {
        b->next = nullptr;
        give(c, Chain{b, b, 1});
        return;
    }
    Bin& bin = cache.bins[c];
    b->next = bin.head;
    bin.head = b;
    ++bin.count;
    if (bin.count <= bin.limit) return;
    // Hand the older half on: the newest blocks, likeliest in the processor's
    // cache, stay here.
    u32 keep = bin.limit / 2;
    FreeBlock* last_kept = bin.head;
    for (u32 i = 1; i < keep; ++i) last_kept = last_kept->next;
    Chain chain{last_kept->next, nullptr, bin.count - keep};
    last_kept->next = nullptr;
    bin.count = keep;
    FreeBlock* tail = chain.head;
    while (tail->next) tail = tail->next;
    chain.tail = tail;
    give(c, chain);
}

inline u8* alloc_class(u32 c, usize size, usize align) {
    Bin& bin = CACHE.bins[c];
    if (FreeBlock* b = bin.head) [[likely]] {
        bin.head = b->next;
        --bin.count;
        return reinterpret_cast<u8*>(b);
    }
    return refill(c, size, align);
}

inline bool in_region(const void* ptr) {
    return reinterpret_cast<usize>(ptr) - __atomic_load_n(&REGION_BASE, __ATOMIC_RELAXED) < REGION;
}

inline u32 class_of_block(const void* ptr) {
    return table()[(reinterpret_cast<usize>(ptr) - reinterpret_cast<usize>(table())) >> PAGE_SHIFT];
}

}  // namespace

u8* Fast::alloc(Layout layout) const {
    u32 c = class_for(layout.size(), layout.align());
    if (c < CLASSES) [[likely]]
        return alloc_class(c, layout.size(), layout.align());
    return System{}.alloc(layout);
}

u8* Fast::alloc_zeroed(Layout layout) const {
    u32 c = class_for(layout.size(), layout.align());
    // calloc knows when its memory is fresh from the kernel; recycled
    // class blocks are cleared here.
    if (c >= CLASSES) return System{}.alloc_zeroed(layout);
    u8* p = alloc_class(c, layout.size(), layout.align());
    if (p) __builtin_memset(p, 0, layout.size());
    return p;
}

void Fast::dealloc(u8* ptr, Layout layout) const {
    if (!in_region(ptr)) return System{}.dealloc(ptr, layout);
    u32 c = class_of_block(ptr);
    Bin& bin = CACHE.bins[c];
    if (bin.count < bin.limit) [[likely]] {
        FreeBlock* b = reinterpret_cast<FreeBlock*>(ptr);
        b->next = bin.head;
        bin.head = b;
        ++bin.count;
        return;
    }
    release(reinterpret_cast<FreeBlock*>(ptr), c);
}

u8* Fast::realloc(u8* ptr, Layout layout, usize new_size) const {
    if (!in_region(ptr)) {
        // A block of the C library stays there while it is too large for
        // the classes; one that shrinks into them moves.
        if (class_for(new_size, layout.align()) >= CLASSES || mode() != Mode::Classes)
            return System{}.realloc(ptr, layout, new_size);
    } else if (class_for(new_size, layout.align()) == class_of_block(ptr)) {
        return ptr;
    }
    u8* p = alloc(Layout::from_size_align_unchecked(new_size, layout.align()));
    if (!p) return nullptr;
    __builtin_memcpy(p, ptr, layout.size() < new_size ? layout.size() : new_size);
    dealloc(ptr, layout);
    return p;
}

usize Fast::class_size_for(Layout layout) {
    u32 c = class_for(layout.size(), layout.align());
    return c < CLASSES ? class_size(c) : 0;
}

bool Fast::owns(const void* ptr) { return in_region(ptr); }

}  // namespace quor::std::alloc

namespace quor::core::fmt {
Result Debug<::quor::std::alloc::Fast>::fmt(::quor::std::alloc::Fast, Formatter& f) { return f.write_str("Fast"); }
}  // namespace quor::core::fmt
