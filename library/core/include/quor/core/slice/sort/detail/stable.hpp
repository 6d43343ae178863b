// The stable sort: a natural merge sort in the manner of TimSort.
//
// The slice is scanned from the back for natural runs (ascending, or
// strictly descending and then reversed); runs shorter than RUN_MIN_LEN are
// extended by insertion. Runs go on a stack whose lengths are kept roughly
// Fibonacci-like by merging (the collapse rules in RunStack::next_merge), so
// every element takes part in O(log n) merges. Merging copies the shorter
// run into a scratch buffer of len/2 elements and merges back into the
// slice without branching on the comparison.
//
// The run stack and the scratch memory are not generic: they are compiled
// once into the library (library/core/src/slice/sort.cpp) and allocated
// through the allocator shims.
#pragma once

#include <quor/core/slice/sort/detail/insertion.hpp>

namespace quor::core::slice::sort {

/// A run of the stable sort: `len` elements from index `start`.
struct TimSortRun {
    usize len;
    usize start;
    friend constexpr bool operator==(const TimSortRun&, const TimSortRun&) = default;
};

}  // namespace quor::core::slice::sort

namespace quor::core::slice::sort::detail::stable {

/// Slices up to this length are sorted by insertion alone.
inline constexpr usize INSERTION_LIMIT = 20;
/// Natural runs shorter than this are extended by insertion to this length.
inline constexpr usize RUN_MIN_LEN = 10;
/// The first capacity of the run stack; it doubles when full.
inline constexpr usize RUN_STACK_START = 16;

/// A block of `bytes` (> 0) bytes aligned to `align`; allocation failure
/// ends in the allocation-failure handler.
QUOR_API u8* alloc_scratch(usize bytes, usize align);
QUOR_API void free_scratch(u8* ptr, usize bytes, usize align);

/// Uninitialised room for `cap` elements, freed on every exit.
template <class T>
class Scratch {
   public:
    explicit Scratch(usize cap) : ptr_(reinterpret_cast<T*>(alloc_scratch(cap * sizeof(T), alignof(T)))), cap_(cap) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { free_scratch(reinterpret_cast<u8*>(ptr_), cap_ * sizeof(T), alignof(T)); }
    T* get() const { return ptr_; }

   private:
    T* ptr_;
    usize cap_;
};

/// One merge the run stack asks for: v[start..start+len) holds two adjacent
/// sorted runs, split at start+mid.
struct MergeJob {
    usize start;
    usize mid;
    usize len;
};

/// The stack of runs found so far, the most recent (leftmost) on top. A
/// plain array that starts with room for 16 runs and doubles when full.
class RunStack {
   public:
    QUOR_API RunStack();
    RunStack(const RunStack&) = delete;
    RunStack& operator=(const RunStack&) = delete;
    QUOR_API ~RunStack();

    QUOR_API void push(TimSortRun run);
    /// When the collapse rules call for a merge: fills `job`, replaces the
    /// two runs by the merged one and returns true. The caller then does the
    /// merge.
    QUOR_API bool next_merge(MergeJob& job);
    usize len() const { return len_; }
    const TimSortRun* runs() const { return runs_; }

   private:
    TimSortRun* runs_;
    usize cap_;
    usize len_;
};

/// The buffer elements [start, end) that still belong in the slice at dest.
/// On every exit they are moved there, then the buffer's `count` elements
/// are destroyed.
template <class T>
struct MergeHole {
    T* start;
    T* end;
    T* dest;
    T* buf;
    usize count;
    ~MergeHole() {
        move_assign(dest, start, usize(end - start));
        destroy(buf, count);
    }
};

/// Merges the sorted runs v[0..mid) and v[mid..len) (both non-empty),
/// using `buf` (room for min(mid, len - mid) elements). Equal elements keep
/// their order: the left run's come first.
template <class T, class F>
void merge(T* v, usize len, usize mid, T* buf, F& is_less) {
    T* v_mid = v + mid;
    T* v_end = v + len;
    if (len - mid < mid) {
        // The right run is shorter: it goes to the buffer, and the merge
        // fills the slice from the back. The left element goes first only
        // when it is greater.
        usize n = len - mid;
        move_to_uninit(buf, v_mid, n);
        MergeHole<T> hole{buf, buf + n, v_mid, buf, n};
        T* out = v_end;
        while (v != hole.dest && hole.start != hole.end) {
            bool take_left = is_less(hole.end[-1], hole.dest[-1]);
            T* src = take_left ? hole.dest - 1 : hole.end - 1;
            *--out = static_cast<T&&>(*src);
            hole.dest -= take_left;
            hole.end -= !take_left;
        }
        // What is left of the buffer fills [dest, out), which has its size.
    } else {
        // The left run goes to the buffer; the merge fills the slice from
        // the front, taking the right element only when it is less.
        move_to_uninit(buf, v, mid);
        MergeHole<T> hole{buf, buf + mid, v, buf, mid};
        T* right = v_mid;
        while (hole.start != hole.end && right != v_end) {
            bool take_right = is_less(*right, *hole.start);
            T* src = take_right ? right : hole.start;
            *hole.dest++ = static_cast<T&&>(*src);
            right += take_right;
            hole.start += !take_right;
        }
    }
}

/// The start of the natural run that ends at `end` (≥ 1), scanning
/// backwards; a strictly descending run is reversed in place.
template <class T, class F>
inline usize find_run(T* v, usize end, F& is_less) {
    usize start = end - 1;
    if (start > 0) {
        --start;
        if (is_less(v[start + 1], v[start])) {
            while (start > 0 && is_less(v[start], v[start - 1])) --start;
            reverse(v + start, end - start);
        } else {
            while (start > 0 && !is_less(v[start], v[start - 1])) --start;
        }
    }
    return start;
}

template <class T, class F>
void stable_sort(T* v, usize len, F& is_less) {
    if (len <= INSERTION_LIMIT) {
        insertion_sort(v, len, is_less);
        return;
    }
    Scratch<T> buf(len / 2);
    RunStack runs;
    usize end = len;
    while (end > 0) {
        usize start = find_run(v, end, is_less);
        while (start > 0 && end - start < RUN_MIN_LEN) {
            --start;
            insert_head(v + start, end - start, is_less);
        }
        runs.push(TimSortRun{end - start, start});
        end = start;
        MergeJob job;
        while (runs.next_merge(job)) merge(v + job.start, job.len, job.mid, buf.get(), is_less);
    }
}

}  // namespace quor::core::slice::sort::detail::stable
