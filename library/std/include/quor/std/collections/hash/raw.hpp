// The open-addressing engine under HashMap and HashSet.
//
// A table of 2^n buckets (at least 4) keeps one control byte per bucket:
// EMPTY, DELETED (a tombstone) or FULL with the low 7 bits of the element's
// hash (the tag); the bits above the tag choose where the probe starts.
// Lookups hash once, then compare 16 control bytes at a time with SSE2
// against the tag, and only touch the elements whose bytes match;
// probing moves by whole groups with growing strides (triangular numbers of
// groups, which visit every group of a power-of-two table). The first 16
// control bytes are mirrored after the last, so a group may start at any
// bucket. The table is one allocation: the buckets, last first, then the
// control bytes; `ctrl` points between them. An empty table points at a
// shared group of EMPTY bytes and allocates nothing.
//
// Everything that does not depend on the element type is compiled once in
// the library and works on a `TableLayout` (element size and alignment):
// allocation, growth and rehashing (which moves elements by copying their
// bytes and asks the caller's hash function for each), choosing the bucket
// for an insertion, and erasing. The headers keep what must see the types
// or is hot: probing with the caller's equality, element construction and
// destruction, and iteration.
#pragma once

#include <quor/alloc/collections/try_reserve_error.hpp>
#include <quor/core/option.hpp>
#include <quor/core/primitives.hpp>
#include <quor/core/result.hpp>

namespace quor::std::collections::hash::raw {

using ::quor::alloc::collections::TryReserveError;
using ::quor::alloc::collections::TryReserveErrorKind;

inline constexpr usize GROUP_WIDTH = 16;
inline constexpr u8 EMPTY = 0xFF;    // 0b1111_1111
inline constexpr u8 DELETED = 0x80;  // 0b1000_0000; FULL bytes have the top bit clear

/// 16 control bytes shared by every empty table; never written.
alignas(16) QUOR_API extern const u8 EMPTY_CTRL[GROUP_WIDTH];

struct TableLayout {
    usize size;
    usize align;
};

/// The type-independent state of a table.
struct RawTableInner {
    u8* ctrl;           // control bytes; bucket i ends at ctrl - i * size
    usize bucket_mask;  // buckets - 1; 0 for the shared empty table
    usize growth_left;  // insertions into EMPTY buckets before a resize is due
    usize items;

    constexpr RawTableInner() : ctrl(const_cast<u8*>(EMPTY_CTRL)), bucket_mask(0), growth_left(0), items(0) {}
    constexpr bool is_empty_singleton() const { return bucket_mask == 0; }
    constexpr usize buckets() const { return bucket_mask + 1; }
    constexpr usize capacity() const { return items + growth_left; }

    /// Writes `c` into bucket `i`'s control byte and its mirror.
    void set_ctrl(usize i, u8 c) {
        ctrl[i] = c;
        ctrl[((i - GROUP_WIDTH) & bucket_mask) + GROUP_WIDTH] = c;
    }
};

/// Hashes the element at `elem` for a rehash; `ctx` is the caller's.
using HashFn = u64 (*)(void* ctx, const u8* elem);

/// The bucket a probe starts at, before masking: the bits above the tag.
/// (Measured: taking the tag from the top bits instead doubled the branch
/// mispredictions of failed lookups under a multiply-fold hash, whose top
/// and bottom bits move together over keys a constant step apart.)
inline constexpr usize h1(u64 hash) { return usize(hash >> 7); }
/// The low 7 bits of a hash: the FULL control byte.
inline constexpr u8 h2(u64 hash) { return u8(hash & 0x7F); }

/// 16 control bytes, matched with SSE2.
struct Group {
    typedef char V16 __attribute__((vector_size(16)));
    V16 v;
    static Group load(const u8* p) {
        Group g;
        __builtin_memcpy(&g.v, p, 16);
        return g;
    }
    /// A bit per byte equal to `b`.
    u32 match_byte(u8 b) const {
        V16 s = {char(b), char(b), char(b), char(b), char(b), char(b), char(b), char(b),
                 char(b), char(b), char(b), char(b), char(b), char(b), char(b), char(b)};
        return u32(__builtin_ia32_pmovmskb128(V16(v == s)));
    }
    u32 match_empty() const { return match_byte(EMPTY); }
    /// EMPTY and DELETED: the bytes with the top bit set.
    u32 match_empty_or_deleted() const { return u32(__builtin_ia32_pmovmskb128(v)); }
    u32 match_full() const { return match_empty_or_deleted() ^ 0xFFFF; }
};

/// A table of `capacity` elements or more: allocation failure and overflow
/// are errors when `fallible`, else "capacity overflow" panics or the
/// allocation-failure handler.
QUOR_API Result<RawTableInner, TryReserveError> with_capacity(TableLayout layout, usize capacity, bool fallible);
/// Makes room for `additional` more insertions: rehashes into a new table
/// (twice as big, or as big when tombstones are the reason), hashing every
/// element with `hash`. A panicking `hash` leaves the table as it was.
QUOR_API Result<Unit, TryReserveError> reserve_rehash(RawTableInner& t, TableLayout layout, usize additional,
                                                      HashFn hash, void* ctx, bool fallible);
/// Moves the elements into the smallest table that holds max(items,
/// min_size) (or frees it when both are 0); a panicking `hash` leaves it as
/// it was.
QUOR_API void shrink_to(RawTableInner& t, TableLayout layout, usize min_size, HashFn hash, void* ctx);
/// Marks bucket `i` free: EMPTY when no probe sequence can have passed it
/// while the group was full, else DELETED.
QUOR_API void erase(RawTableInner& t, usize i);
/// Marks every bucket EMPTY (the elements must be gone already).
QUOR_API void clear_no_drop(RawTableInner& t);
/// Frees the allocation (the elements must be gone already); the table is
/// then the empty singleton.
QUOR_API void free_buckets(RawTableInner& t, TableLayout layout);
/// A copy of `src`'s control bytes in a new table of the same size, with
/// no elements counted yet (for clone).
QUOR_API RawTableInner clone_ctrl(const RawTableInner& src, TableLayout layout);

/// The bucket an element of hash `hash` goes into: the first EMPTY or
/// DELETED on its probe sequence. The table must have one. (Inline: it is
/// half of every insertion.)
inline usize find_insert_slot(const RawTableInner& t, u64 hash) {
    usize pos = h1(hash) & t.bucket_mask;
    usize stride = 0;
    for (;;) {
        u32 m = Group::load(t.ctrl + pos).match_empty_or_deleted();
        if (m != 0) [[likely]] {
            usize i = (pos + usize(__builtin_ctz(m))) & t.bucket_mask;
            // In a table smaller than a group, the bytes past the last bucket
            // are EMPTY padding that maps back onto real, perhaps full,
            // buckets; the group at 0 then has a real free bucket first.
            if (t.ctrl[i] < 0x80) [[unlikely]]
                i = usize(__builtin_ctz(Group::load(t.ctrl).match_empty_or_deleted()));
            return i;
        }
        stride += GROUP_WIDTH;
        pos = (pos + stride) & t.bucket_mask;
    }
}

/// Walks the FULL buckets in bucket order.
struct RawIter {
    const u8* ctrl;
    usize base;       // first bucket of the current group
    u32 bits;         // FULL buckets of the current group not yet yielded
    usize remaining;  // FULL buckets not yet yielded

    explicit RawIter(const RawTableInner& t)
        : ctrl(t.ctrl), base(0), bits(Group::load(t.ctrl).match_full()), remaining(t.items) {}
    /// The next FULL bucket's index.
    bool next(usize& index) {
        if (remaining == 0) return false;
        while (bits == 0) {
            base += GROUP_WIDTH;
            bits = Group::load(ctrl + base).match_full();
        }
        index = base + usize(__builtin_ctz(bits));
        bits &= bits - 1;
        --remaining;
        return true;
    }
};

/// The typed table: elements of type T in a RawTableInner.
template <class T>
class RawTable {
   public:
    static constexpr TableLayout LAYOUT{sizeof(T), alignof(T)};
    static constexpr bool nothrow_drop = ::std::is_nothrow_destructible_v<T>;

    constexpr RawTable() = default;
    explicit RawTable(RawTableInner inner) : t(inner) {}
    RawTable(RawTable&& o) noexcept : t(o.t) { o.t = RawTableInner(); }
    RawTable(const RawTable&) = delete;
    RawTable& operator=(const RawTable&) = delete;
    RawTable& operator=(RawTable&& o) noexcept(nothrow_drop) {
        if (this != &o) {
            RawTable old(static_cast<RawTable&&>(*this));
            t = o.t;
            o.t = RawTableInner();
        }
        return *this;
    }
    ~RawTable() noexcept(nothrow_drop) {
        if (!t.is_empty_singleton()) drop_elements_and_free();
    }

    T* bucket(usize i) const { return reinterpret_cast<T*>(t.ctrl - (i + 1) * sizeof(T)); }

    /// The bucket of the element of hash `hash` for which `eq(elem)` holds.
    template <class Eq>
    bool find(u64 hash, Eq&& eq, usize& index) const {
        u8 tag = h2(hash);
        usize pos = h1(hash) & t.bucket_mask;
        usize stride = 0;
        for (;;) {
            Group g = Group::load(t.ctrl + pos);
            for (u32 m = g.match_byte(tag); m != 0; m &= m - 1) {
                usize i = (pos + usize(__builtin_ctz(m))) & t.bucket_mask;
                if (eq(*bucket(i))) [[likely]] {
                    index = i;
                    return true;
                }
            }
            if (g.match_empty() != 0) [[likely]]
                return false;
            stride += GROUP_WIDTH;
            pos = (pos + stride) & t.bucket_mask;
        }
    }

    /// Room for `additional` more insertions; `hasher(const T&)` rehashes.
    template <class H>
    void reserve(usize additional, H& hasher) {
        if (additional > t.growth_left) [[unlikely]]
            (void)reserve_rehash(t, LAYOUT, additional, &hash_thunk<H>, &hasher, false);
    }
    template <class H>
    Result<Unit, TryReserveError> try_reserve(usize additional, H& hasher) {
        if (additional <= t.growth_left) return Ok();
        return reserve_rehash(t, LAYOUT, additional, &hash_thunk<H>, &hasher, true);
    }
    template <class H>
    void shrink_to(usize min_size, H& hasher) {
        raw::shrink_to(t, LAYOUT, min_size, &hash_thunk<H>, &hasher);
    }

    /// Builds an element in a free bucket; the table must have room
    /// (growth_left > 0, or the bucket found is a tombstone).
    template <class... A>
    usize insert_no_grow(u64 hash, A&&... args) {
        usize i = find_insert_slot(t, hash);
        ::new (static_cast<void*>(bucket(i))) T{static_cast<A&&>(args)...};
        t.growth_left -= usize(t.ctrl[i] & 1);  // only an EMPTY byte has the low bit set
        t.set_ctrl(i, h2(hash));
        ++t.items;
        return i;
    }

    /// Moves the element of bucket `i` out and frees the bucket.
    T take(usize i) {
        T* p = bucket(i);
        erase(t, i);
        --t.items;
        struct Destroy {
            T* p;
            ~Destroy() { p->~T(); }
        } d{p};
        return static_cast<T&&>(*p);
    }
    /// Drops the element of bucket `i` and frees the bucket.
    void erase_drop(usize i) noexcept(nothrow_drop) {
        erase(t, i);
        --t.items;
        bucket(i)->~T();
    }

    /// Drops every element, keeping the allocation; a panicking drop still
    /// drops the rest.
    void clear() noexcept(nothrow_drop) {
        if (t.items == 0) return;
        RawIter it(t);
        Guard<false> g{this, &it};
        usize i;
        while (it.next(i)) bucket(i)->~T();
    }

    RawTableInner t;

    /// Ends a walk that drops elements: when a destructor panics, drops
    /// the elements after it (a second panic then aborts), and in any case
    /// leaves the table empty (Free: frees it).
    template <bool Free>
    struct Guard {
        RawTable* self;
        RawIter* it;
        ~Guard() noexcept(nothrow_drop) {
            usize i;
            while (it->next(i)) self->bucket(i)->~T();
            if constexpr (Free)
                free_buckets(self->t, LAYOUT);
            else
                clear_no_drop(self->t);
        }
    };

   private:
    template <class H>
    static u64 hash_thunk(void* ctx, const u8* elem) {
        return (*static_cast<H*>(ctx))(*reinterpret_cast<const T*>(elem));
    }
    void drop_elements_and_free() noexcept(nothrow_drop) {
        RawIter it(t);
        Guard<true> g{this, &it};
        if constexpr (!::std::is_trivially_destructible_v<T>) {
            usize i;
            while (it.next(i)) bucket(i)->~T();
        }
    }
};

}  // namespace quor::std::collections::hash::raw
