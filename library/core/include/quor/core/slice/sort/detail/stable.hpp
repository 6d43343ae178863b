// The stable sort: a natural merge sort in the manner of TimSort.
//
// The slice is scanned from the back for natural runs (ascending, or
// strictly descending and then reversed); runs shorter than RUN_MIN_LEN are
// extended by insertion. Runs go on a stack whose lengths are kept roughly
// Fibonacci-like by merging (the collapse rules in RunStack::next_merge), so
// every element takes part in O(log n) merges. Merging copies the shorter
// run into a scratch buffer of len/2 elements and merges back into the
// slice (merge_steps).
//
// The scratch memory and the run stack are allocated, grown and freed by
// code compiled once into the library (library/core/src/slice/sort.cpp),
// through the allocator shims; a slice that turns out to be one natural
// run allocates nothing.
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
/// Allocation and growth are compiled into the library; the per-run steps
/// are inline.
class RunStack {
   public:
    QUOR_API RunStack();
    RunStack(const RunStack&) = delete;
    RunStack& operator=(const RunStack&) = delete;
    QUOR_API ~RunStack();

    void push(TimSortRun run) {
        if (len_ == cap_) [[unlikely]]
            grow();
        runs_[len_++] = run;
    }
    /// When the collapse rules call for a merge: fills `job`, replaces the
    /// two runs by the merged one and returns true. The caller then does the
    /// merge. The rules keep each run longer than the next one on the stack
    /// and than the two next together, so the stack stays logarithmic and
    /// merges stay balanced; the run that reaches the start of the slice
    /// merges everything.
    bool next_merge(MergeJob& job) {
        usize n = len_;
        if (n < 2) return false;
        TimSortRun* r = runs_;
        bool merge = r[n - 1].start == 0 || r[n - 2].len <= r[n - 1].len ||
                     (n >= 3 && r[n - 3].len <= r[n - 2].len + r[n - 1].len) ||
                     (n >= 4 && r[n - 4].len <= r[n - 3].len + r[n - 2].len);
        if (!merge) return false;
        usize at = (n >= 3 && r[n - 3].len < r[n - 1].len) ? n - 3 : n - 2;
        // r[at + 1] is the left run in the slice, r[at] the right one.
        TimSortRun left = r[at + 1];
        TimSortRun right = r[at];
        job = MergeJob{left.start, left.len, left.len + right.len};
        r[at] = TimSortRun{left.len + right.len, left.start};
        if (at + 2 < n) r[at + 1] = r[at + 2];
        len_ = n - 1;
        return true;
    }
    usize len() const { return len_; }
    const TimSortRun* runs() const { return runs_; }

   private:
    QUOR_API QUOR_COLD void grow();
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

// Cursors over a run read forwards (FWD) or backwards: the current element
// is at(p, 0), the one after it at(p, 1).
template <bool FWD, class T>
inline T& at(T* p, usize i) {
    if constexpr (FWD)
        return p[i];
    else
        return p[-1 - isize(i)];
}
template <bool FWD, class T>
inline void advance(T*& p, usize n) {
    if constexpr (FWD)
        p += n;
    else
        p -= n;
}
template <bool FWD, class T>
inline usize distance(T* p, T* end) {
    return FWD ? usize(end - p) : usize(p - end);
}

/// One step of a merge of small values, which keeps the current and the
/// next element of each side in registers: returns `t ? a : b` and shifts
/// the side it took by one (a = a1, a1 = a2 when t; else the same on b).
/// For word-sized values this is one test and five conditional moves: the
/// compiler would otherwise test the condition once per select, or turn
/// the selects into branches.
template <class T>
inline T take_step(bool t, T& a, T& a1, T a2, T& b, T& b1, T b2) {
    if constexpr (sizeof(T) == sizeof(u64)) {
        u64 x = __builtin_bit_cast(u64, a), x1 = __builtin_bit_cast(u64, a1);
        u64 y = __builtin_bit_cast(u64, b), y1 = __builtin_bit_cast(u64, b1);
        u64 out = y;
        asm("test %b[t], %b[t]\n\t"
            "cmovnz %[x], %[out]\n\t"
            "cmovnz %[x1], %[x]\n\t"
            "cmovnz %[x2], %[x1]\n\t"
            "cmovz %[y1], %[y]\n\t"
            "cmovz %[y2], %[y1]"
            : [out] "+&r"(out), [x] "+&r"(x), [x1] "+&r"(x1), [y] "+&r"(y), [y1] "+&r"(y1)
            : [t] "q"(t), [x2] "r"(__builtin_bit_cast(u64, a2)), [y2] "r"(__builtin_bit_cast(u64, b2))
            : "cc");
        a = __builtin_bit_cast(T, x);
        a1 = __builtin_bit_cast(T, x1);
        b = __builtin_bit_cast(T, y);
        b1 = __builtin_bit_cast(T, y1);
        return __builtin_bit_cast(T, out);
    } else {
        T out = t ? a : b;
        if (t) {
            a = a1;
            a1 = a2;
        } else {
            b = b1;
            b1 = b2;
        }
        return out;
    }
}

/// Merge steps of `merge`, in one direction: while both runs have
/// elements, `take_a(*a, *b)` tells whether a's element goes to out next.
/// Exactly one comparison per element written, in the order of the plain
/// loop at the end, whatever path the steps take.
///
/// For small values the steps run in chunks without a branch on the
/// comparison: the current and the next element of each side stay in
/// registers and the one after is loaded ahead, so a step waits on a
/// compare and a select rather than on a load whose address came from the
/// previous compare. A chunk whose every step took the same side starts a
/// streak, followed with a branch that the processor predicts while it
/// lasts (inputs with few distinct values merge in long streaks). Other
/// elements take the plain loop, which selects the source by address.
template <bool FWD, class T, class Take>
inline void merge_steps(T*& a, T* a_end, T*& b, T* b_end, T*& out, Take take_a) {
    if constexpr (is_small_value<T>) {
        constexpr usize CHUNK = 8;
        // A chunk reads two elements ahead: both sides need CHUNK + 2.
        while (distance<FWD>(a, a_end) > CHUNK + 1 && distance<FWD>(b, b_end) > CHUNK + 1) {
            T* a0 = a;
            T av = at<FWD>(a, 0), a1 = at<FWD>(a, 1);
            T bv = at<FWD>(b, 0), b1 = at<FWD>(b, 1);
            for (usize i = 0; i < CHUNK; ++i) {
                bool t = take_a(av, bv);
                at<FWD>(out, 0) = take_step(t, av, a1, at<FWD>(a, 2), bv, b1, at<FWD>(b, 2));
                advance<FWD>(out, 1);
                advance<FWD>(a, t);
                advance<FWD>(b, !t);
            }
            usize took_a = FWD ? usize(a - a0) : usize(a0 - a);
            if (took_a != 0 && took_a != CHUNK) continue;
            // Each streak loop moves one side only; the step that ends it
            // takes from the other.
            if (took_a) {
                while (a != a_end && b != b_end) {
                    bool t = take_a(at<FWD>(a, 0), at<FWD>(b, 0));
                    T* src = &at<FWD>(a, 0);
                    if (!t) [[unlikely]]
                        src = &at<FWD>(b, 0);
                    at<FWD>(out, 0) = *src;
                    advance<FWD>(out, 1);
                    if (!t) [[unlikely]] {
                        advance<FWD>(b, 1);
                        break;
                    }
                    advance<FWD>(a, 1);
                }
            } else {
                while (a != a_end && b != b_end) {
                    bool t = take_a(at<FWD>(a, 0), at<FWD>(b, 0));
                    T* src = &at<FWD>(b, 0);
                    if (t) [[unlikely]]
                        src = &at<FWD>(a, 0);
                    at<FWD>(out, 0) = *src;
                    advance<FWD>(out, 1);
                    if (t) [[unlikely]] {
                        advance<FWD>(a, 1);
                        break;
                    }
                    advance<FWD>(b, 1);
                }
            }
        }
    }
    while (a != a_end && b != b_end) {
        bool t = take_a(at<FWD>(a, 0), at<FWD>(b, 0));
        T* src = t ? &at<FWD>(a, 0) : &at<FWD>(b, 0);
        at<FWD>(out, 0) = static_cast<T&&>(*src);
        advance<FWD>(out, 1);
        advance<FWD>(a, t);
        advance<FWD>(b, !t);
    }
}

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
        // when it is greater. What is left of the buffer at the end fills
        // [dest, out), which has its size.
        usize n = len - mid;
        move_to_uninit(buf, v_mid, n);
        MergeHole<T> hole{buf, buf + n, v_mid, buf, n};
        T* out = v_end;
        merge_steps<false>(hole.dest, v, hole.end, hole.start, out,
                           [&is_less](const T& left, const T& right) -> bool { return is_less(right, left); });
    } else {
        // The left run goes to the buffer; the merge fills the slice from
        // the front, taking the right element only when it is less.
        move_to_uninit(buf, v, mid);
        MergeHole<T> hole{buf, buf + mid, v, buf, mid};
        T* right = v_mid;
        merge_steps<true>(right, v_end, hole.start, hole.end, hole.dest,
                          [&is_less](const T& r, const T& left) -> bool { return is_less(r, left); });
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
    usize end = len;
    usize start = find_run(v, end, is_less);
    // A slice that is one natural run is sorted now: nothing to allocate.
    if (start == 0) return;
    Scratch<T> buf(len / 2);
    RunStack runs;
    for (;;) {
        while (start > 0 && end - start < RUN_MIN_LEN) {
            --start;
            insert_head(v + start, end - start, is_less);
        }
        runs.push(TimSortRun{end - start, start});
        end = start;
        MergeJob job;
        while (runs.next_merge(job)) merge(v + job.start, job.len, job.mid, buf.get(), is_less);
        if (end == 0) return;
        start = find_run(v, end, is_less);
    }
}

}  // namespace quor::core::slice::sort::detail::stable
