// The type-independent half of the hash table: allocation, growth,
// rehashing, insertion slots and erasure.
#include <quor/std/collections/hash/raw.hpp>

#include <quor/alloc/alloc.hpp>
#include <quor/alloc/raw_vec.hpp>
#include <quor/core/intrinsics.hpp>

namespace quor::std::collections::hash::raw {

alignas(16) const u8 EMPTY_CTRL[GROUP_WIDTH] = {EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
                                                EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY};

using core::alloc::Layout;

namespace {

// Elements a table of bucket_mask + 1 buckets holds: 7/8 of the buckets,
// all but one below 8 buckets.
usize full_capacity(usize bucket_mask) {
    return bucket_mask < 8 ? bucket_mask : ((bucket_mask + 1) / 8) * 7;
}

// The bucket count for `cap` elements, or None on overflow.
Option<usize> capacity_to_buckets(usize cap) {
    if (cap < 8) return Option<usize>(cap < 4 ? usize(4) : usize(8));
    if (cap > usize(-1) / 8) return None;
    usize adjusted = cap * 8 / 7;
    usize b = usize(1) << (64 - __builtin_clzll(adjusted - 1));
    if (b == 0) return None;
    return Option<usize>(b);
}

struct Sizes {
    usize ctrl_offset;
    Layout layout;
};

// The allocation for `buckets` buckets: the elements, padded to 16 bytes,
// then buckets + 16 control bytes.
Option<Sizes> table_layout(TableLayout l, usize buckets) {
    usize align = l.align > GROUP_WIDTH ? l.align : GROUP_WIDTH;
    usize data;
    if (__builtin_mul_overflow(l.size, buckets, &data)) return None;
    usize ctrl_offset;
    if (__builtin_add_overflow(data, align - 1, &ctrl_offset)) return None;
    ctrl_offset &= ~(align - 1);
    usize total;
    if (__builtin_add_overflow(ctrl_offset, buckets + GROUP_WIDTH, &total)) return None;
    // Layouts stop at isize::MAX rounded down to the alignment.
    if (total > usize(0x7fffffffffffffff) - (align - 1)) return None;
    return Option<Sizes>(Sizes{ctrl_offset, Layout::from_size_align_unchecked(total, align)});
}

// The error of a failed reservation: returned when `fallible`, else the
// program's answer to it (a "capacity overflow" panic, or the
// allocation-failure handler).
TryReserveError fail(TryReserveError e, bool fallible) {
    if (!fallible) {
        if (e.kind().is_capacity_overflow()) alloc::raw_vec::capacity_overflow();
        alloc::alloc::handle_alloc_error(e.kind().layout().unwrap_unchecked());
    }
    return e;
}

Result<RawTableInner, TryReserveError> new_uninitialized(TableLayout l, usize buckets, bool fallible) {
    auto sizes = table_layout(l, buckets);
    if (sizes.is_none()) return Err(fail(TryReserveErrorKind::CapacityOverflow(), fallible));
    u8* base = alloc::alloc::alloc(sizes->layout);
    if (base == nullptr) return Err(fail(TryReserveErrorKind::AllocError(sizes->layout), fallible));
    RawTableInner t;
    t.ctrl = base + sizes->ctrl_offset;
    t.bucket_mask = buckets - 1;
    t.growth_left = full_capacity(buckets - 1);
    t.items = 0;
    __builtin_memset(t.ctrl, EMPTY, buckets + GROUP_WIDTH);
    return Ok(t);
}

// Moves every element of `t` into a new table for `capacity` elements.
// Until the new table holds them all, a panic in `hash` frees it and leaves
// `t` untouched: elements are copied, never moved out of `t`, before the end.
Result<Unit, TryReserveError> resize(RawTableInner& t, TableLayout l, usize capacity, HashFn hash, void* ctx,
                                     bool fallible) {
    auto buckets = capacity_to_buckets(capacity);
    if (buckets.is_none()) return Err(fail(TryReserveErrorKind::CapacityOverflow(), fallible));
    auto made = new_uninitialized(l, *buckets, fallible);
    if (made.is_err()) return Err(static_cast<decltype(made)&&>(made).unwrap_err_unchecked());
    struct Guard {
        RawTableInner fresh;
        TableLayout l;
        ~Guard() { free_buckets(fresh, l); }
    } g{static_cast<decltype(made)&&>(made).unwrap_unchecked(), l};
    RawTableInner& n = g.fresh;
    RawIter it(t);
    usize i;
    while (it.next(i)) {
        const u8* src = t.ctrl - (i + 1) * l.size;
        u64 h = hash(ctx, src);
        usize j = find_insert_slot(n, h);
        n.set_ctrl(j, h2(h));
        // Elements are mostly small: musl's memcpy costs more than the move.
        core::intrinsics::copy_nonoverlapping(n.ctrl - (j + 1) * l.size, src, l.size);
    }
    n.items = t.items;
    n.growth_left -= t.items;
    RawTableInner old = t;
    t = n;
    g.fresh = old;  // the guard frees the old allocation now
    return Ok();
}

}  // namespace

Result<RawTableInner, TryReserveError> with_capacity(TableLayout l, usize capacity, bool fallible) {
    if (capacity == 0) return Ok(RawTableInner());
    auto buckets = capacity_to_buckets(capacity);
    if (buckets.is_none()) return Err(fail(TryReserveErrorKind::CapacityOverflow(), fallible));
    return new_uninitialized(l, *buckets, fallible);
}

Result<Unit, TryReserveError> reserve_rehash(RawTableInner& t, TableLayout l, usize additional, HashFn hash,
                                             void* ctx, bool fallible) {
    usize new_items;
    if (__builtin_add_overflow(t.items, additional, &new_items))
        return Err(fail(TryReserveErrorKind::CapacityOverflow(), fallible));
    usize full = full_capacity(t.bucket_mask);
    // Mostly tombstones: rebuild at the same size rather than grow.
    if (new_items <= full / 2) return resize(t, l, full, hash, ctx, fallible);
    return resize(t, l, new_items > full + 1 ? new_items : full + 1, hash, ctx, fallible);
}

void shrink_to(RawTableInner& t, TableLayout l, usize min_size, HashFn hash, void* ctx) {
    usize want = min_size > t.items ? min_size : t.items;
    if (want == 0) {
        free_buckets(t, l);
        return;
    }
    auto buckets = capacity_to_buckets(want);
    if (buckets.is_none() || *buckets >= t.buckets()) return;
    (void)resize(t, l, want, hash, ctx, false);
}

void erase(RawTableInner& t, usize i) {
    // If the group ending just before `i` and the group starting at `i`
    // together hold a run of 16 or more non-EMPTY buckets around it, some
    // probe may have passed over `i` while it was full: leave a tombstone.
    // Otherwise every probe that reached `i` stopped at an EMPTY nearby.
    usize before = (i - GROUP_WIDTH) & t.bucket_mask;
    u32 eb = Group::load(t.ctrl + before).match_empty();
    u32 ea = Group::load(t.ctrl + i).match_empty();
    usize empty_before = eb ? usize(__builtin_clz(eb) - 16) : GROUP_WIDTH;
    usize empty_after = ea ? usize(__builtin_ctz(ea)) : GROUP_WIDTH;
    u8 c;
    if (empty_before + empty_after >= GROUP_WIDTH) {
        c = DELETED;
    } else {
        c = EMPTY;
        ++t.growth_left;
    }
    t.set_ctrl(i, c);
}

void clear_no_drop(RawTableInner& t) {
    if (t.is_empty_singleton()) return;
    __builtin_memset(t.ctrl, EMPTY, t.buckets() + GROUP_WIDTH);
    t.items = 0;
    t.growth_left = full_capacity(t.bucket_mask);
}

void free_buckets(RawTableInner& t, TableLayout l) {
    if (t.is_empty_singleton()) return;
    Sizes s = table_layout(l, t.buckets()).unwrap_unchecked();
    alloc::alloc::dealloc(t.ctrl - s.ctrl_offset, s.layout);
    t = RawTableInner();
}

RawTableInner clone_ctrl(const RawTableInner& src, TableLayout l) {
    if (src.is_empty_singleton()) return RawTableInner();
    RawTableInner t = new_uninitialized(l, src.buckets(), false).unwrap_unchecked();
    __builtin_memcpy(t.ctrl, src.ctrl, src.buckets() + GROUP_WIDTH);
    t.growth_left = src.growth_left;
    return t;
}

}  // namespace quor::std::collections::hash::raw
