// The unstable sort: pattern-defeating quicksort (Orson Peters) with block
// partitioning (Edelkamp and Weiß, BlockQuicksort) and a heap-sort fallback.
//
// Each step picks a pivot from a median of three (of three medians of three
// from NINTHER_MIN_LEN), partitions around it and sorts the shorter side by
// recursion and the longer one by iteration. Patterns are used where they
// help: input that looks sorted is repaired by a few insertions, input that
// looks descending is reversed, runs of an element equal to the previous
// pivot are split off in one linear pass. Unbalanced partitions shuffle a
// few elements and count down a depth limit, after which heap sort bounds
// the worst case at O(n log n). Nothing allocates.
//
// Elements move only by swaps and by a cyclic permutation with no
// comparison inside, or through the insertion holes of insertion.hpp, so a
// comparison that unwinds leaves the slice a permutation of its input.
#pragma once

#include <quor/core/slice/sort/detail/insertion.hpp>

namespace quor::core::slice::sort::detail::unstable {

/// Slices up to this length are sorted by insertion.
inline constexpr usize INSERTION_LIMIT = 20;
/// From this length the pivot is a median of three medians of three.
inline constexpr usize NINTHER_MIN_LEN = 50;
/// This many exchanges while choosing the pivot (all of them, 4 × 3) mean
/// the slice looks descending.
inline constexpr usize PIVOT_SWAP_LIMIT = 4 * 3;
/// Elements per block of the partition; the offsets within a block are
/// bytes.
inline constexpr usize PARTITION_BLOCK = 128;
/// Repairs that fix_nearly_sorted tries, and the length from which it tries.
inline constexpr usize FIX_STEPS = 5;
inline constexpr usize FIX_MIN_LEN = 50;

static_assert(PARTITION_BLOCK <= 256, "block offsets are bytes");

/// Small trivially copyable pivots are compared as a local copy, which the
/// compiler can keep in registers across the stores of the partition; other
/// pivots by reference to their slot, which the partition never touches.
template <class T>
using PivotArg = ::std::conditional_t<is_small_value<T>, T, const T&>;

template <class T, class F>
inline void sift_down(T* v, usize len, usize node, F& is_less) {
    for (;;) {
        usize child = 2 * node + 1;
        if (child >= len) return;
        if (child + 1 < len && is_less(v[child], v[child + 1])) ++child;
        if (!is_less(v[node], v[child])) return;
        swap_elems(v + node, v + child);
        node = child;
    }
}

/// Heap sort: a max-heap built by sifting down every inner node, then the
/// root swapped to the end of the shrinking heap.
template <class T, class F>
void heapsort(T* v, usize len, F& is_less) {
    for (usize i = len / 2; i-- > 0;) sift_down(v, len, i, is_less);
    for (usize end = len; end-- > 1;) {
        swap_elems(v, v + end);
        sift_down(v, end, 0, is_less);
    }
}

/// Swaps three elements around the middle with pseudo-random ones (a 32-bit
/// xorshift seeded with the length) to break the pattern that unbalanced
/// the last partition.
template <class T>
void shuffle_three(T* v, usize len) {
    u32 x = u32(len);
    auto next_u32 = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    auto next = [&] {
        u64 hi = next_u32();
        u64 lo = next_u32();
        return usize(hi << 32 | lo);
    };
    // The next power of two ≥ len, minus one (len > INSERTION_LIMIT here).
    usize mask = ~usize(0) >> __builtin_clzl(len - 1);
    usize pos = len / 4 * 2;
    for (usize i = 0; i < 3; ++i) {
        usize other = next() & mask;
        if (other >= len) other -= len;
        swap_elems(v + pos - 1 + i, v + other);
    }
}

struct Pivot {
    usize index;
    bool likely_sorted;
};

/// The pivot: the median of the elements at len/4, len/2 and 3·len/4 (each
/// first replaced by the median of itself and its neighbours from
/// NINTHER_MIN_LEN). Only indices move, except that a slice whose every
/// median step exchanged is taken for descending and reversed.
template <class T, class F>
Pivot pick_pivot(T* v, usize len, F& is_less) {
    usize q = len / 4;
    usize a = q, b = q * 2, c = q * 3;
    usize swaps = 0;
    // Index exchanges by conditional moves: the outcomes are unpredictable.
    auto sort2 = [&](usize& x, usize& y) {
        bool t = is_less(v[y], v[x]);
        usize lo = select(t, y, x);
        usize hi = select(t, x, y);
        x = lo;
        y = hi;
        swaps += t;
    };
    auto sort3 = [&](usize& x, usize& y, usize& z) {
        sort2(x, y);
        sort2(y, z);
        sort2(x, y);
    };
    if (len >= NINTHER_MIN_LEN) {
        auto adjacent = [&](usize& m) {
            usize lo = m - 1, hi = m + 1;
            sort3(lo, m, hi);
        };
        adjacent(a);
        adjacent(b);
        adjacent(c);
    }
    sort3(a, b, c);
    if (swaps < PIVOT_SWAP_LIMIT) return {b, swaps == 0};
    reverse(v, len);
    return {len - 1 - b, true};
}

/// Tries to finish a slice that looks sorted: below FIX_MIN_LEN only tells
/// whether it is sorted; otherwise repairs up to FIX_STEPS inversions, each
/// by swapping the pair and inserting both elements into place. True when
/// the slice is sorted.
template <class T, class F>
bool fix_nearly_sorted(T* v, usize len, F& is_less) {
    usize i = 1;
    for (usize step = 0; step < FIX_STEPS; ++step) {
        while (i < len && !is_less(v[i], v[i - 1])) ++i;
        if (i == len) return true;
        if (len < FIX_MIN_LEN) return false;
        swap_elems(v + i - 1, v + i);
        if (i >= 2) insert_tail(v, v + i - 1, is_less);
        if (len - i >= 2) insert_head(v + i, len - i, is_less);
    }
    return false;
}

/// BlockQuicksort: moves the elements of v[0..len) for which `goes_left`
/// holds to the front and returns their number; each element is tested
/// once. Each round scans a block of up to PARTITION_BLOCK elements from
/// each end, recording without branches the offsets of the elements on the
/// wrong side, then exchanges as many pairs as both blocks have in one
/// cyclic permutation. The last round shrinks the blocks to the width left;
/// leftovers of one side are swapped to the boundary.
template <class T, class G>
usize partition_in_blocks(T* v, usize len, G goes_left) {
    constexpr usize BLOCK = PARTITION_BLOCK;
    T* l = v;
    usize block_l = BLOCK;
    u8* start_l = nullptr;
    u8* end_l = nullptr;
    u8 offsets_l[BLOCK];

    T* r = v + len;
    usize block_r = BLOCK;
    u8* start_r = nullptr;
    u8* end_r = nullptr;
    u8 offsets_r[BLOCK];

    for (;;) {
        usize width = usize(r - l);
        bool is_done = width <= 2 * BLOCK;
        if (is_done) {
            // A side with offsets left over still owns its whole block.
            usize rem = width;
            if (start_l < end_l || start_r < end_r) rem -= BLOCK;
            if (start_l < end_l) {
                block_r = rem;
            } else if (start_r < end_r) {
                block_l = rem;
            } else {
                block_l = rem / 2;
                block_r = rem - block_l;
            }
        }
        if (start_l == end_l) {
            start_l = end_l = offsets_l;
#pragma GCC unroll 4
            for (usize i = 0; i < block_l; ++i) {
                *end_l = u8(i);
                end_l += !goes_left(l[i]);
            }
        }
        if (start_r == end_r) {
            start_r = end_r = offsets_r;
#pragma GCC unroll 4
            for (usize i = 0; i < block_r; ++i) {
                *end_r = u8(i);
                end_r += goes_left(r[-1 - isize(i)]);
            }
        }
        usize count_l = usize(end_l - start_l), count_r = usize(end_r - start_r);
        usize count = count_l < count_r ? count_l : count_r;
        if (count > 0) {
            // One cycle instead of count swaps: about half the moves.
            T tmp(static_cast<T&&>(l[*start_l]));
            l[*start_l] = static_cast<T&&>(r[-1 - isize(*start_r)]);
            for (usize k = 1; k < count; ++k) {
                ++start_l;
                r[-1 - isize(*start_r)] = static_cast<T&&>(l[*start_l]);
                ++start_r;
                l[*start_l] = static_cast<T&&>(r[-1 - isize(*start_r)]);
            }
            r[-1 - isize(*start_r)] = static_cast<T&&>(tmp);
            ++start_l;
            ++start_r;
        }
        if (start_l == end_l) l += block_l;
        if (start_r == end_r) r -= block_r;
        if (is_done) break;
    }
    if (start_l < end_l) {
        // Misplaced elements of the left block go, last first, to the end.
        while (start_l < end_l) {
            --end_l;
            swap_elems(l + *end_l, r - 1);
            --r;
        }
        return usize(r - v);
    }
    if (start_r < end_r) {
        while (start_r < end_r) {
            --end_r;
            swap_elems(l, r - 1 - *end_r);
            ++l;
        }
    }
    return usize(l - v);
}

/// Moves the pivot and every element not greater than it (all equal to it,
/// where the caller uses this) to the front; returns their number. The
/// split is a block partition too: which elements equal the pivot is as
/// unpredictable as which are less than it.
template <class T, class F>
usize split_off_equal(T* v, usize len, usize pivot, F& is_less) {
    swap_elems(v, v + pivot);
    PivotArg<T> p = v[0];
    auto not_greater = [&is_less, &p](const T& x) -> bool { return !is_less(p, x); };
    return 1 + partition_in_blocks(v + 1, len - 1, not_greater);
}

template <class T, class P, class F>
inline usize partition_rest(T* rest, usize n, P pivot, F& is_less, bool& was_partitioned) {
    usize l = 0, r = n;
    while (l < r && is_less(rest[l], pivot)) ++l;
    while (l < r && !is_less(rest[r - 1], pivot)) --r;
    was_partitioned = l >= r;
    auto less_than_pivot = [&is_less, &pivot](const T& x) -> bool { return is_less(x, pivot); };
    return l + partition_in_blocks(rest + l, r - l, less_than_pivot);
}

struct Partition {
    usize mid;
    bool was_partitioned;
};

/// Partitions v around v[pivot]: afterwards the pivot is at `mid`, the
/// elements before it are less than it and those after it are not.
/// `was_partitioned` tells that no element had to move but the pivot.
template <class T, class F>
Partition partition_around_pivot(T* v, usize len, usize pivot, F& is_less) {
    swap_elems(v, v + pivot);
    bool was_partitioned;
    usize mid = partition_rest<T, PivotArg<T>>(v + 1, len - 1, v[0], is_less, was_partitioned);
    swap_elems(v, v + mid);
    return {mid, was_partitioned};
}

/// Sorts v[0..len). `pred` is the element just left of this slice in the
/// parent (a previous pivot, not greater than any element here) or null;
/// `limit` is the number of unbalanced partitions allowed before heap sort.
template <class T, class F>
void unstable_sort_step(T* v, usize len, F& is_less, const T* pred, u32 limit) {
    bool was_balanced = true;
    bool was_partitioned = true;
    for (;;) {
        if (len <= INSERTION_LIMIT) {
            insertion_sort(v, len, is_less);
            return;
        }
        if (limit == 0) {
            heapsort(v, len, is_less);
            return;
        }
        if (!was_balanced) {
            shuffle_three(v, len);
            --limit;
        }
        Pivot p = pick_pivot(v, len, is_less);
        if (was_balanced && was_partitioned && p.likely_sorted && fix_nearly_sorted(v, len, is_less)) return;
        if (pred && !is_less(*pred, v[p.index])) {
            // Every element here is ≥ pred and the pivot equals it: split
            // off the run of equal elements and go on with the greater ones.
            usize mid = split_off_equal(v, len, p.index, is_less);
            v += mid;
            len -= mid;
            continue;
        }
        Partition part = partition_around_pivot(v, len, p.index, is_less);
        usize mid = part.mid;
        usize shorter = mid < len - mid ? mid : len - mid;
        was_balanced = shorter >= len / 8;
        was_partitioned = part.was_partitioned;
        T* pivot = v + mid;
        usize right_len = len - mid - 1;
        if (mid < right_len) {
            unstable_sort_step(v, mid, is_less, pred, limit);
            v = pivot + 1;
            len = right_len;
            pred = pivot;
        } else {
            unstable_sort_step(pivot + 1, right_len, is_less, pivot, limit);
            len = mid;
        }
    }
}

template <class T, class F>
void unstable_sort(T* v, usize len, F& is_less) {
    u32 limit = len ? u32(64 - __builtin_clzl(len)) : 0;
    unstable_sort_step(v, len, is_less, static_cast<const T*>(nullptr), limit);
}

}  // namespace quor::core::slice::sort::detail::unstable
