// Construction of the text searchers and the Debug forms of all searchers.
//
// The Two-Way method (Crochemore and Perrin, "Two-way string-matching",
// J. ACM 38(3), 1991) splits the needle at a critical position found from
// its maximal suffixes under the byte order and the reversed order. If the
// part before that position recurs one period later, the needle has a
// short period and the search remembers how much of the needle is known to
// match after a shift; otherwise any shift by at least max(left, right) + 1
// is safe and nothing is remembered.
#include <quor/core/str/pattern.hpp>

#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>

namespace quor::core::str::pattern {

namespace {

struct Suffix {
    usize pos;
    usize period;
};

// The maximal suffix of `arr` under the byte order (or, with
// order_greater, the reversed order) and its period.
Suffix maximal_suffix(const u8* arr, usize n, bool order_greater) {
    usize left = 0, right = 1, offset = 0, period = 1;
    while (right + offset < n) {
        const u8 a = arr[right + offset];
        const u8 b = arr[left + offset];
        if (order_greater ? a > b : a < b) {
            // The suffix at right is smaller: it extends the period.
            right += offset + 1;
            offset = 0;
            period = right - left;
        } else if (a == b) {
            if (offset + 1 == period) {
                right += offset + 1;
                offset = 0;
            } else {
                offset += 1;
            }
        } else {
            // The suffix at right is larger: it becomes the candidate.
            left = right;
            right += 1;
            offset = 0;
            period = 1;
        }
    }
    return Suffix{left, period};
}

// The same computed from the end of `arr`, for the reverse search; stops as
// soon as the running period reaches the needle's known period. Returns the
// suffix's length measured from the end.
usize reverse_maximal_suffix(const u8* arr, usize n, usize known_period, bool order_greater) {
    usize left = 0, right = 1, offset = 0, period = 1;
    while (right + offset < n) {
        const u8 a = arr[n - (1 + right + offset)];
        const u8 b = arr[n - (1 + left + offset)];
        if (order_greater ? a > b : a < b) {
            right += offset + 1;
            offset = 0;
            period = right - left;
        } else if (a == b) {
            if (offset + 1 == period) {
                right += offset + 1;
                offset = 0;
            } else {
                offset += 1;
            }
        } else {
            left = right;
            right += 1;
            offset = 0;
            period = 1;
        }
        if (period == known_period) break;
    }
    return left;
}

u64 byteset_create(const u8* bytes, usize n) {
    u64 set = 0;
    for (usize i = 0; i < n; ++i) set |= u64(1) << (bytes[i] & 63);
    return set;
}

}  // namespace

TwoWaySearcher TwoWaySearcher::new_(Bytes needle_bytes, usize end) {
    const u8* needle = needle_bytes.as_ptr();
    const usize n = needle_bytes.len();
    const Suffix by_less = maximal_suffix(needle, n, false);
    const Suffix by_greater = maximal_suffix(needle, n, true);
    const Suffix crit = by_less.pos > by_greater.pos ? by_less : by_greater;
    const usize crit_pos = crit.pos;
    const usize period = crit.period;

    TwoWaySearcher s{};
    s.crit_pos = crit_pos;
    s.position = 0;
    s.end = end;
    if (detail::bytes_equal(needle, needle + period, crit_pos)) {
        // Short period: the whole needle has period `period`.
        const usize back_less = reverse_maximal_suffix(needle, n, period, false);
        const usize back_greater = reverse_maximal_suffix(needle, n, period, true);
        s.crit_pos_back = n - (back_less > back_greater ? back_less : back_greater);
        s.period = period;
        s.byteset = byteset_create(needle, period);
        s.memory = 0;
        s.memory_back = n;
    } else {
        // Long period: the period is at least this large, and shifting by
        // it never skips a match.
        s.crit_pos_back = crit_pos;
        s.period = (crit_pos > n - crit_pos ? crit_pos : n - crit_pos) + 1;
        s.byteset = byteset_create(needle, n);
        s.memory = NO_MEMORY;
        s.memory_back = NO_MEMORY;
    }
    return s;
}

StrSearcher StrSearcher::new_(Str haystack, Str needle) {
    StrSearcher s;
    s.haystack = haystack;
    s.needle = needle;
    if (needle.is_empty()) {
        s.searcher.kind = StrSearcherImpl::Empty;
        s.searcher.empty = EmptyNeedle{0, haystack.len(), true, true, false};
        s.probe = prefilter::Probe{};
    } else {
        s.searcher.kind = StrSearcherImpl::TwoWay;
        s.searcher.two_way = TwoWaySearcher::new_(needle.as_bytes(), haystack.len());
        s.probe = prefilter::Probe::new_(needle.as_bytes());
    }
    return s;
}

namespace {

// The first (last) match in a haystack with fewer than 16 starts, on the
// first and last bytes of the needle (at least 2 bytes) before all of it.
Option<usize> find_few(const u8* h, usize hlen, const u8* nd, usize n) {
    const u8 a = nd[0], z = nd[n - 1];
    for (usize p = 0; p + n <= hlen; ++p)
        if (h[p] == a && h[p + n - 1] == z && detail::bytes_equal(h + p + 1, nd + 1, n - 2)) return p;
    return {};
}
Option<usize> rfind_few(const u8* h, usize hlen, const u8* nd, usize n) {
    const u8 a = nd[0], z = nd[n - 1];
    for (usize p = hlen - n + 1; p-- > 0;)
        if (h[p] == a && h[p + n - 1] == z && detail::bytes_equal(h + p + 1, nd + 1, n - 2)) return p;
    return {};
}
constexpr usize FEW_STARTS = 16;

}  // namespace

Option<usize> find_str(Str haystack, Str needle) {
    const Bytes h = haystack.as_bytes(), nd = needle.as_bytes();
    if (nd.len() == 0) return usize(0);
    if (nd.len() > h.len()) return {};
    if (nd.len() >= 2 && h.len() - nd.len() < FEW_STARTS - 1) return find_few(h.as_ptr(), h.len(), nd.as_ptr(), nd.len());
    const prefilter::Scan scan = prefilter::find(prefilter::Probe::new_(nd), h, nd, 0);
    if (scan.kind == prefilter::Scan::Found) return scan.at;
    if (scan.kind == prefilter::Scan::Absent) return {};
    TwoWaySearcher s = TwoWaySearcher::new_(nd, h.len());
    s.position = scan.at;
    const SearchStep step = s.is_long_period() ? s.next<false, true>(h, nd) : s.next<false, false>(h, nd);
    if (step.is_match()) return step.span().start;
    return {};
}

Option<usize> rfind_str(Str haystack, Str needle) {
    const Bytes h = haystack.as_bytes(), nd = needle.as_bytes();
    if (nd.len() == 0) return h.len();
    if (nd.len() > h.len()) return {};
    if (nd.len() >= 2 && h.len() - nd.len() < FEW_STARTS - 1) return rfind_few(h.as_ptr(), h.len(), nd.as_ptr(), nd.len());
    const prefilter::Scan scan = prefilter::rfind(prefilter::Probe::new_(nd), h, nd, h.len());
    if (scan.kind == prefilter::Scan::Found) return scan.at;
    if (scan.kind == prefilter::Scan::Absent) return {};
    TwoWaySearcher s = TwoWaySearcher::new_(nd, h.len());
    s.end = scan.at;
    const SearchStep step =
        s.is_long_period() ? s.next_back<false, true>(h, nd) : s.next_back<false, false>(h, nd);
    if (step.is_match()) return step.span().start;
    return {};
}

}  // namespace quor::core::str::pattern

namespace quor::core::fmt {

using namespace str::pattern;

Result Debug<SearchStep>::fmt(const SearchStep& s, Formatter& f) {
    switch (s.kind()) {
        case SearchStep::Match: return f.debug_tuple_field2_finish("Match", s.span().start, s.span().end);
        case SearchStep::Reject: return f.debug_tuple_field2_finish("Reject", s.span().start, s.span().end);
        default: return f.write_str("Done");
    }
}

Result Debug<CharSearcher>::fmt(const CharSearcher& s, Formatter& f) {
    return f.debug_struct("CharSearcher")
        .field("haystack", s.haystack)
        .field("finger", s.finger)
        .field("finger_back", s.finger_back)
        .field("needle", s.needle)
        .field("utf8_size", s.utf8_size)
        .field("utf8_encoded", s.utf8_encoded)
        .finish();
}

Result Debug<EmptyNeedle>::fmt(const EmptyNeedle& s, Formatter& f) {
    return f.debug_struct_field5_finish("EmptyNeedle", "position", s.position, "end", s.end, "is_match_fw",
                                        s.is_match_fw, "is_match_bw", s.is_match_bw, "is_finished", s.is_finished);
}

Result Debug<TwoWaySearcher>::fmt(const TwoWaySearcher& s, Formatter& f) {
    return f.debug_struct("TwoWaySearcher")
        .field("crit_pos", s.crit_pos)
        .field("crit_pos_back", s.crit_pos_back)
        .field("period", s.period)
        .field("byteset", s.byteset)
        .field("position", s.position)
        .field("end", s.end)
        .field("memory", s.memory)
        .field("memory_back", s.memory_back)
        .finish();
}

Result Debug<StrSearcherImpl>::fmt(const StrSearcherImpl& s, Formatter& f) {
    if (s.kind == StrSearcherImpl::Empty) return f.debug_tuple_field1_finish("Empty", s.empty);
    return f.debug_tuple_field1_finish("TwoWay", s.two_way);
}

Result Debug<StrSearcher>::fmt(const StrSearcher& s, Formatter& f) {
    return f.debug_struct_field3_finish("StrSearcher", "haystack", s.haystack, "needle", s.needle, "searcher",
                                        s.searcher);
}

}  // namespace quor::core::fmt
