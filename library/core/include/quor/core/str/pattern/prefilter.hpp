// The fast path of text search: a vector scan for the places where a needle
// may start, each checked in full, in front of the Two-Way searcher.
//
// The scan compares two of the needle's bytes (the rarest by a fixed
// ranking of how common each byte is in text) with sixteen haystack
// positions at a time; when that lets through too many places, four bytes;
// when even that does not pay, it stops and says where the Two-Way
// searcher is to take over, so that the whole search stays linear. Long
// needles in long haystacks are sampled first: one eight-byte piece per
// needle length, and only the places next to pieces of the needle are
// scanned. Needles of one byte go to memchr / memrchr. The scans read only
// bytes of the haystack and the needle, and allocate nothing.
#pragma once

#include <quor/core/detail/vector_kernel.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::str::pattern::prefilter {

/// The needle bytes a scan compares: their offsets in the needle, the
/// rarest first, each byte value at its last offset; values repeat only
/// when the needle has no others (a needle of one repeated byte compares
/// its two ends).
struct Probe {
    usize offsets[4];
    u8 count;  // offsets chosen: 2, or the needle length when shorter;
               // a scan that needs four bytes adds the next rarest

    /// The probe of `needle` (not empty): the two rarest bytes (all of a
    /// needle of up to four). O(needle length), no allocation.
    QUOR_API static Probe new_(Bytes needle);
};


/// What a scan decided.
struct Scan {
    enum Kind : u8 {
        Found = 0,      // `at` is the start of the match
        Absent = 1,     // no match in the part searched
        Undecided = 2,  // the scan stopped; the Two-Way searcher goes on from `at`
    };
    Kind kind;
    usize at;
};

/// The first match of `needle` in `haystack` starting at `from` or later.
/// Undecided: no match starts before `at`.
QUOR_API Scan find(const Probe& probe, Bytes haystack, Bytes needle, usize from);
/// The last match of `needle` that ends at `end` or earlier. Undecided: no
/// match ends after `at`.
QUOR_API Scan rfind(const Probe& probe, Bytes haystack, Bytes needle, usize end);

namespace detail {
/// find and rfind with the given vector kernel, which the processor must
/// support. Found and Absent are the same with every kernel; where an
/// Undecided scan stops may differ. For tests.
QUOR_API Scan find_with(core::detail::VectorKernel kernel, const Probe& probe, Bytes haystack, Bytes needle,
                        usize from);
QUOR_API Scan rfind_with(core::detail::VectorKernel kernel, const Probe& probe, Bytes haystack, Bytes needle,
                         usize end);
}  // namespace detail

}  // namespace quor::core::str::pattern::prefilter
