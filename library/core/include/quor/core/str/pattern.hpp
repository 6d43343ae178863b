// Searching text for a character or for another text.
//
//   Str s = "a,b,,c";
//   s.find(','), s.rfind(","), s.contains("b,"), s.starts_with(U'a')
//   for (Str piece : s.split(',')) ...      // "a", "b", "", "c"
//
// A pattern (a Str, a string literal or a Char) makes a searcher over a
// haystack; the searcher walks it in steps that report a match or a
// rejected stretch, always on character boundaries. Texts are searched with
// the Two-Way method of Crochemore and Perrin (linear time, constant space),
// behind a vector scan for candidate starts when only matches are wanted
// (quor/core/str/pattern/prefilter.hpp); characters with the library's
// memchr. Nothing here allocates.
#pragma once

#include <type_traits>

#include <quor/core/detail/next_cursor.hpp>
#include <quor/core/fmt/argument.hpp>
#include <quor/core/option.hpp>
#include <quor/core/slice/memchr.hpp>
#include <quor/core/str.hpp>
#include <quor/core/str/pattern/prefilter.hpp>

namespace quor::core::str::pattern {

/// A byte range of the haystack.
struct Span {
    usize start;
    usize end;
    friend constexpr bool operator==(Span, Span) = default;
};

/// One step of a search: a match, a rejected stretch, or the end.
class SearchStep {
   public:
    enum Kind : u8 { Match = 0, Reject = 1, Done = 2 };

    static constexpr SearchStep match(usize start, usize end) { return SearchStep(Match, start, end); }
    static constexpr SearchStep reject(usize start, usize end) { return SearchStep(Reject, start, end); }
    static constexpr SearchStep done() { return SearchStep(Done, 0, 0); }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_match() const { return kind_ == Match; }
    constexpr bool is_reject() const { return kind_ == Reject; }
    constexpr bool is_done() const { return kind_ == Done; }
    /// The range of a match or rejection; (0, 0) for Done.
    constexpr Span span() const { return Span{start_, end_}; }

    friend constexpr bool operator==(SearchStep, SearchStep) = default;

   private:
    constexpr SearchStep(Kind k, usize s, usize e) : kind_(k), start_(s), end_(e) {}
    Kind kind_;
    usize start_;
    usize end_;
};

namespace detail {
/// The length of the UTF-8 sequence that starts with `lead`.
constexpr usize utf8_width(u8 lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
constexpr bool is_continuation(u8 b) { return (b & 0xC0) == 0x80; }
/// Encodes `c` as UTF-8 into `buf`; returns the length (1 to 4).
constexpr usize encode_utf8(Char c, u8* buf) {
    const u32 v = u32(c);
    if (v < 0x80) {
        buf[0] = u8(v);
        return 1;
    }
    if (v < 0x800) {
        buf[0] = u8(0xC0 | (v >> 6));
        buf[1] = u8(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        buf[0] = u8(0xE0 | (v >> 12));
        buf[1] = u8(0x80 | ((v >> 6) & 0x3F));
        buf[2] = u8(0x80 | (v & 0x3F));
        return 3;
    }
    buf[0] = u8(0xF0 | (v >> 18));
    buf[1] = u8(0x80 | ((v >> 12) & 0x3F));
    buf[2] = u8(0x80 | ((v >> 6) & 0x3F));
    buf[3] = u8(0x80 | (v & 0x3F));
    return 4;
}
constexpr bool bytes_equal(const u8* a, const u8* b, usize n) {
    for (usize i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
inline u64 load_u64(const u8* p) {
    u64 w;
    __builtin_memcpy(&w, p, 8);
    return w;
}
/// The first index in [i, n) where `a` and `b` differ, or n (i when i >= n),
/// eight bytes per step.
inline usize first_difference(const u8* a, const u8* b, usize i, usize n) {
    if (i >= n) return i;
    for (; n - i >= 8; i += 8)
        if (const u64 x = load_u64(a + i) ^ load_u64(b + i)) return i + usize(__builtin_ctzll(x)) / 8;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}
/// Going down from j: the least k in [stop, j] such that `a` and `b`
/// agree on [k, j); so k > stop means they differ at k - 1.
inline usize last_difference_end(const u8* a, const u8* b, usize j, usize stop) {
    if (j <= stop) return j;
    for (; j - stop >= 8; j -= 8)
        if (const u64 x = load_u64(a + j - 8) ^ load_u64(b + j - 8)) return j - usize(__builtin_clzll(x)) / 8;
    while (j > stop && a[j - 1] == b[j - 1]) --j;
    return j;
}
}  // namespace detail

/// Searches for one character: memchr for the last byte of its UTF-8
/// encoding, then a check of the whole encoding. Searches from both ends.
struct CharSearcher {
    Str haystack;
    usize finger;       // the front: everything before it has been reported
    usize finger_back;  // the back: everything from it on has been reported
    Char needle;
    u8 utf8_size;       // 1 to 4
    u8 utf8_encoded[4];

    static CharSearcher new_(Str haystack, Char needle) {
        CharSearcher s{haystack, 0, haystack.len(), needle, 0, {0, 0, 0, 0}};
        s.utf8_size = u8(detail::encode_utf8(needle, s.utf8_encoded));
        return s;
    }

    Str get_haystack() const { return haystack; }

    /// The next character from the front, as a match or a rejection.
    SearchStep next() {
        if (finger >= finger_back) return SearchStep::done();
        const u8* bytes = reinterpret_cast<const u8*>(haystack.as_ptr());
        const usize start = finger;
        const usize width = detail::utf8_width(bytes[start]);
        finger += width;
        if (width == utf8_size && detail::bytes_equal(bytes + start, utf8_encoded, width))
            return SearchStep::match(start, finger);
        return SearchStep::reject(start, finger);
    }
    /// The next match from the front.
    Option<Span> next_match() {
        const u8* bytes = reinterpret_cast<const u8*>(haystack.as_ptr());
        const u8 last_byte = utf8_encoded[utf8_size - 1];
        while (finger < finger_back) {
            Option<usize> index = slice::memchr::memchr(last_byte, Bytes(bytes + finger, finger_back - finger));
            if (index.is_none()) {
                finger = finger_back;
                return {};
            }
            finger += *index + 1;
            // The last byte alone may end another character (or be a
            // continuation byte of one): check the whole encoding.
            if (finger >= utf8_size) {
                const usize found = finger - utf8_size;
                if (detail::bytes_equal(bytes + found, utf8_encoded, utf8_size)) return Span{found, finger};
            }
        }
        return {};
    }
    /// The next rejected stretch from the front (one character).
    Option<Span> next_reject() {
        for (;;) {
            SearchStep s = next();
            if (s.is_reject()) return s.span();
            if (s.is_done()) return {};
        }
    }

    /// The next character from the back, as a match or a rejection.
    SearchStep next_back() {
        if (finger >= finger_back) return SearchStep::done();
        const u8* bytes = reinterpret_cast<const u8*>(haystack.as_ptr());
        const usize end = finger_back;
        usize start = end - 1;
        while (start > finger && detail::is_continuation(bytes[start])) --start;
        finger_back = start;
        if (end - start == utf8_size && detail::bytes_equal(bytes + start, utf8_encoded, utf8_size))
            return SearchStep::match(start, end);
        return SearchStep::reject(start, end);
    }
    /// The next match from the back.
    Option<Span> next_match_back() {
        const u8* bytes = reinterpret_cast<const u8*>(haystack.as_ptr());
        const u8 last_byte = utf8_encoded[utf8_size - 1];
        while (finger < finger_back) {
            Option<usize> found_last = slice::memchr::memrchr(last_byte, Bytes(bytes + finger, finger_back - finger));
            if (found_last.is_none()) {
                finger_back = finger;
                return {};
            }
            const usize index = finger + *found_last;
            const usize shift = utf8_size - 1;
            if (index >= shift) {
                const usize found = index - shift;
                if (found + utf8_size <= haystack.len() &&
                    detail::bytes_equal(bytes + found, utf8_encoded, utf8_size)) {
                    finger_back = found;
                    return Span{found, found + utf8_size};
                }
            }
            finger_back = index;
        }
        return {};
    }
    /// The next rejected stretch from the back (one character).
    Option<Span> next_reject_back() {
        for (;;) {
            SearchStep s = next_back();
            if (s.is_reject()) return s.span();
            if (s.is_done()) return {};
        }
    }
};

/// The searcher of an empty needle: an empty match at every character
/// boundary, with a rejection of each character in between.
struct EmptyNeedle {
    usize position;
    usize end;
    bool is_match_fw;
    bool is_match_bw;
    bool is_finished;
};

/// The Two-Way searcher for a non-empty needle.
struct TwoWaySearcher {
    usize crit_pos;       // critical position of the needle's factorization
    usize crit_pos_back;  // the same for the reverse search
    usize period;         // the period, or a lower bound of it for long periods
    u64 byteset;          // bit (b & 63) for every byte b of the needle (or its first period)
    usize position;       // front
    usize end;            // back
    usize memory;         // prefix known to match at position; usize max: long period, no memory
    usize memory_back;    // the same for the reverse search

    static constexpr usize NO_MEMORY = ~usize(0);

    /// Builds the searcher for `needle` (not empty) over a haystack of
    /// `end` bytes.
    QUOR_API static TwoWaySearcher new_(Bytes needle, usize end);

    constexpr bool byteset_contains(u8 b) const { return ((byteset >> (b & 63)) & 1) != 0; }
    constexpr bool is_long_period() const { return memory == NO_MEMORY; }

    /// The next step forward. With `early_reject`, a stretch skipped since
    /// the last step is reported as a rejection before anything else;
    /// without it, only matches are reported and the end is a rejection
    /// with position at the end.
    template <bool early_reject, bool long_period>
    SearchStep next(Bytes haystack, Bytes needle) {
        // Works on local copies of the moving state and of the constants,
        // written back on exit, so the loop keeps them in registers. The
        // window (the haystack under the needle) moves as a pointer.
        const u8* const h = haystack.as_ptr();
        const u8* const nd = needle.as_ptr();
        const usize n = needle.len();
        const usize hlen = haystack.len();
        const usize old_pos = position;
        const u8* w = h + old_pos;
        usize mem = memory;
        auto leave = [&](SearchStep step) {
            position = usize(w - h);
            memory = mem;
            return step;
        };
        if (n > hlen) {
            w = h + hlen;
            return leave(SearchStep::reject(old_pos, hlen));
        }
        const u8* const w_last = h + (hlen - n);  // the last window that fits
        const usize crit = crit_pos;
        const u8 crit_byte = nd[crit];
        const usize shift = period;
        const u64 set = byteset;
        for (;;) {
            if (w > w_last) {
                w = h + hlen;
                return leave(SearchStep::reject(old_pos, hlen));
            }
            if (early_reject && w != h + old_pos) return leave(SearchStep::reject(old_pos, usize(w - h)));
            // The byte under the needle's last position decides most shifts;
            // when only matches are wanted, the skips run as a loop of
            // their own.
            if (!((set >> (w[n - 1] & 63)) & 1)) {
                if (!long_period) mem = 0;
                w += n;
                if (!early_reject)
                    while (w <= w_last && !((set >> (w[n - 1] & 63)) & 1)) w += n;
                continue;
            }
            // Right part of the factorization, from the critical position
            // (or from what is remembered to match, always short of n).
            usize i = crit;
            if (long_period || mem <= crit) {
                if (w[crit] != crit_byte) {
                    ++w;
                    if (!long_period) mem = 0;
                    continue;
                }
                ++i;
            } else {
                i = mem;
            }
            i = detail::first_difference(nd, w, i, n);
            if (i < n) {
                w += i - crit + 1;
                if (!long_period) mem = 0;
                continue;
            }
            // Left part, backwards from the critical position.
            const usize left_stop = long_period ? 0 : mem;
            if (detail::last_difference_end(nd, w, crit, left_stop) > left_stop) {
                w += shift;
                if (!long_period) mem = n - shift;
                continue;
            }
            w += n;  // matches never overlap
            if (!long_period) mem = 0;
            const usize match_end = usize(w - h);
            return leave(SearchStep::match(match_end - n, match_end));
        }
    }

    /// The next step backward, mirroring `next` from `end`.
    template <bool early_reject, bool long_period>
    SearchStep next_back(Bytes haystack, Bytes needle) {
        const u8* const h = haystack.as_ptr();
        const u8* const nd = needle.as_ptr();
        const usize n = needle.len();
        const usize crit = crit_pos_back;
        const usize shift = period;
        const u64 set = byteset;
        const usize old_end = end;
        usize e = end;
        usize mem = memory_back;
        auto leave = [&](SearchStep step) {
            end = e;
            memory_back = mem;
            return step;
        };
        for (;;) {
            if (e < n) {
                e = 0;
                return leave(SearchStep::reject(0, old_end));
            }
            if (early_reject && old_end != e) return leave(SearchStep::reject(e, old_end));
            const u8* const w = h + (e - n);
            if (!((set >> (w[0] & 63)) & 1)) {
                e -= n;
                if (!long_period) mem = n;
                continue;
            }
            // Left part, backwards from the reverse critical position.
            const usize j = detail::last_difference_end(nd, w, long_period || crit < mem ? crit : mem, 0);
            if (j > 0) {
                e -= crit - (j - 1);
                if (!long_period) mem = n;
                continue;
            }
            // Right part, forwards from the reverse critical position.
            const usize needle_end = long_period ? n : mem;
            if (detail::first_difference(nd, w, crit, needle_end) < needle_end) {
                e -= shift;
                if (!long_period) mem = shift;
                continue;
            }
            e -= n;
            if (!long_period) mem = n;
            return leave(SearchStep::match(e, e + n));
        }
    }
};

/// The two kinds of text searcher.
struct StrSearcherImpl {
    enum Kind : u8 { Empty = 0, TwoWay = 1 };
    Kind kind;
    union {
        EmptyNeedle empty;
        TwoWaySearcher two_way;
    };
};

/// Searches for a text, from either end (but not both on one searcher).
/// The searches for matches only (`next_match`, `next_match_back`) go
/// through the vector scan of `prefilter`, which hands over to the Two-Way
/// searcher where it does not pay; the stepping functions use the Two-Way
/// searcher alone.
struct StrSearcher {
    Str haystack;
    Str needle;
    StrSearcherImpl searcher;
    prefilter::Probe probe;  // for a non-empty needle

    /// The searcher of `needle` in `haystack`; the empty needle matches at
    /// every character boundary.
    QUOR_API static StrSearcher new_(Str haystack, Str needle);

    Str get_haystack() const { return haystack; }

    SearchStep next() {
        if (searcher.kind == StrSearcherImpl::Empty) {
            EmptyNeedle& s = searcher.empty;
            if (s.is_finished) return SearchStep::done();
            const bool is_match = s.is_match_fw;
            s.is_match_fw = !s.is_match_fw;
            const usize pos = s.position;
            if (is_match) return SearchStep::match(pos, pos);
            if (pos >= haystack.len()) {
                s.is_finished = true;
                return SearchStep::done();
            }
            s.position += detail::utf8_width(u8(haystack.as_ptr()[pos]));
            return SearchStep::reject(pos, s.position);
        }
        TwoWaySearcher& s = searcher.two_way;
        if (s.position == haystack.len()) return SearchStep::done();
        SearchStep step = s.is_long_period() ? s.next<true, true>(haystack.as_bytes(), needle.as_bytes())
                                             : s.next<true, false>(haystack.as_bytes(), needle.as_bytes());
        if (step.is_reject()) {
            // A shift may stop inside a character; no match starts there.
            // Moving on drops what the searcher remembered about the old
            // position.
            usize b = step.span().end;
            while (!haystack.is_char_boundary(b)) ++b;
            if (b > s.position) {
                s.position = b;
                if (!s.is_long_period()) s.memory = 0;
            }
            return SearchStep::reject(step.span().start, b);
        }
        return step;
    }
    Option<Span> next_match() {
        if (searcher.kind == StrSearcherImpl::Empty) {
            for (;;) {
                SearchStep s = next();
                if (s.is_match()) return s.span();
                if (s.is_done()) return {};
            }
        }
        TwoWaySearcher& s = searcher.two_way;
        const usize n = needle.len();
        const prefilter::Scan scan = prefilter::find(probe, haystack.as_bytes(), needle.as_bytes(), s.position);
        // A jump forgets what the Two-Way searcher remembered.
        if (!s.is_long_period()) s.memory = 0;
        if (scan.kind == prefilter::Scan::Found) {
            s.position = scan.at + n;  // matches never overlap
            return Span{scan.at, scan.at + n};
        }
        if (scan.kind == prefilter::Scan::Absent) {
            s.position = haystack.len();
            return {};
        }
        s.position = scan.at;
        SearchStep step = s.is_long_period() ? s.next<false, true>(haystack.as_bytes(), needle.as_bytes())
                                             : s.next<false, false>(haystack.as_bytes(), needle.as_bytes());
        if (step.is_match()) return step.span();
        return {};
    }
    Option<Span> next_reject() {
        for (;;) {
            SearchStep s = next();
            if (s.is_reject()) return s.span();
            if (s.is_done()) return {};
        }
    }

    SearchStep next_back() {
        if (searcher.kind == StrSearcherImpl::Empty) {
            EmptyNeedle& s = searcher.empty;
            if (s.is_finished) return SearchStep::done();
            const bool is_match = s.is_match_bw;
            s.is_match_bw = !s.is_match_bw;
            const usize end = s.end;
            if (is_match) return SearchStep::match(end, end);
            if (end == 0) {
                s.is_finished = true;
                return SearchStep::done();
            }
            usize start = end - 1;
            while (start > 0 && detail::is_continuation(u8(haystack.as_ptr()[start]))) --start;
            s.end = start;
            return SearchStep::reject(start, end);
        }
        TwoWaySearcher& s = searcher.two_way;
        if (s.end == 0) return SearchStep::done();
        SearchStep step = s.is_long_period() ? s.next_back<true, true>(haystack.as_bytes(), needle.as_bytes())
                                             : s.next_back<true, false>(haystack.as_bytes(), needle.as_bytes());
        if (step.is_reject()) {
            usize a = step.span().start;
            while (!haystack.is_char_boundary(a)) --a;
            if (a < s.end) {
                s.end = a;
                if (!s.is_long_period()) s.memory_back = needle.len();
            }
            return SearchStep::reject(a, step.span().end);
        }
        return step;
    }
    Option<Span> next_match_back() {
        if (searcher.kind == StrSearcherImpl::Empty) {
            for (;;) {
                SearchStep s = next_back();
                if (s.is_match()) return s.span();
                if (s.is_done()) return {};
            }
        }
        TwoWaySearcher& s = searcher.two_way;
        const usize n = needle.len();
        const prefilter::Scan scan = prefilter::rfind(probe, haystack.as_bytes(), needle.as_bytes(), s.end);
        if (!s.is_long_period()) s.memory_back = n;
        if (scan.kind == prefilter::Scan::Found) {
            s.end = scan.at;
            return Span{scan.at, scan.at + n};
        }
        if (scan.kind == prefilter::Scan::Absent) {
            s.end = 0;
            return {};
        }
        s.end = scan.at;
        SearchStep step = s.is_long_period() ? s.next_back<false, true>(haystack.as_bytes(), needle.as_bytes())
                                             : s.next_back<false, false>(haystack.as_bytes(), needle.as_bytes());
        if (step.is_match()) return step.span();
        return {};
    }
    Option<Span> next_reject_back() {
        for (;;) {
            SearchStep s = next_back();
            if (s.is_reject()) return s.span();
            if (s.is_done()) return {};
        }
    }
};

/// The start of the first (last) match of `needle` in `haystack`, or None;
/// an empty needle matches at 0 (at the end). The searches of Str::find and
/// Str::rfind for text: the vector scan, and a Two-Way searcher only if the
/// scan hands over to one. No allocation.
QUOR_API Option<usize> find_str(Str haystack, Str needle);
QUOR_API Option<usize> rfind_str(Str haystack, Str needle);

/// What a type does as a pattern: the searcher it makes, the prefix and
/// suffix tests, and the text left when a prefix or suffix match is taken
/// off (strip_prefix_of, strip_suffix_of: None when there is no match).
/// Specialised for Str, string literals and Char.
template <class P>
struct Pattern;

template <>
struct Pattern<Str> {
    using Searcher = StrSearcher;
    static Str as_str(Str needle) { return needle; }
    static StrSearcher into_searcher(Str needle, Str haystack) { return StrSearcher::new_(haystack, needle); }
    static bool is_prefix_of(Str needle, Str haystack) {
        return needle.len() <= haystack.len() &&
               detail::bytes_equal(haystack.as_bytes().as_ptr(), needle.as_bytes().as_ptr(), needle.len());
    }
    static bool is_suffix_of(Str needle, Str haystack) {
        return needle.len() <= haystack.len() &&
               detail::bytes_equal(haystack.as_bytes().as_ptr() + haystack.len() - needle.len(),
                                   needle.as_bytes().as_ptr(), needle.len());
    }
    static Option<Str> strip_prefix_of(Str needle, Str haystack) {
        if (!is_prefix_of(needle, haystack)) return {};
        return Str::from_utf8_unchecked(haystack.as_ptr() + needle.len(), haystack.len() - needle.len());
    }
    static Option<Str> strip_suffix_of(Str needle, Str haystack) {
        if (!is_suffix_of(needle, haystack)) return {};
        return Str::from_utf8_unchecked(haystack.as_ptr(), haystack.len() - needle.len());
    }
};

template <usize N>
struct Pattern<char[N]> : Pattern<Str> {
    static Str as_str(const char (&s)[N]) { return Str::from_utf8_unchecked(s, __builtin_strlen(s)); }
    static StrSearcher into_searcher(const char (&s)[N], Str haystack) { return StrSearcher::new_(haystack, as_str(s)); }
    static bool is_prefix_of(const char (&s)[N], Str haystack) { return Pattern<Str>::is_prefix_of(as_str(s), haystack); }
    static bool is_suffix_of(const char (&s)[N], Str haystack) { return Pattern<Str>::is_suffix_of(as_str(s), haystack); }
    static Option<Str> strip_prefix_of(const char (&s)[N], Str haystack) {
        return Pattern<Str>::strip_prefix_of(as_str(s), haystack);
    }
    static Option<Str> strip_suffix_of(const char (&s)[N], Str haystack) {
        return Pattern<Str>::strip_suffix_of(as_str(s), haystack);
    }
};

template <>
struct Pattern<Char> {
    using Searcher = CharSearcher;
    static CharSearcher into_searcher(Char c, Str haystack) { return CharSearcher::new_(haystack, c); }
    static bool is_prefix_of(Char c, Str haystack) { return Pattern<Str>::is_prefix_of(Encoded(c).str(), haystack); }
    static bool is_suffix_of(Char c, Str haystack) { return Pattern<Str>::is_suffix_of(Encoded(c).str(), haystack); }
    static Option<Str> strip_prefix_of(Char c, Str haystack) {
        return Pattern<Str>::strip_prefix_of(Encoded(c).str(), haystack);
    }
    static Option<Str> strip_suffix_of(Char c, Str haystack) {
        return Pattern<Str>::strip_suffix_of(Encoded(c).str(), haystack);
    }

   private:
    // The character's UTF-8 encoding, as the text it matches.
    struct Encoded {
        u8 buf[4];
        usize len;
        explicit Encoded(Char c) : len(detail::encode_utf8(c, buf)) {}
        Str str() const { return Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf), len); }
    };
};
/// An ASCII char literal ('x') searches for that character.
template <>
struct Pattern<char> : Pattern<Char> {};

template <class P>
using SearcherOf = typename Pattern<::std::remove_cvref_t<P>>::Searcher;

/// Whether a searcher may step from both ends of one search. The text
/// searcher may not: its two directions keep separate state.
template <class S>
inline constexpr bool is_double_ended = false;
template <>
inline constexpr bool is_double_ended<CharSearcher> = true;

template <class S>
class RSplit;

/// The pieces of a text between the matches of a pattern, from the front.
/// A text with n matches has n + 1 pieces, empty ones included. A character
/// pattern may also be walked from the back (`next_back`), meeting in the
/// middle; a text pattern is walked from the back with `rsplit`.
template <class S>
class Split {
   public:
    constexpr Split(S matcher, Str haystack)
        : start_(0), end_(haystack.len()), matcher_(matcher), haystack_(haystack), finished_(false) {}

    /// The next piece from the front.
    Option<Str> next() {
        if (finished_) return {};
        Option<Span> m = matcher_.next_match();
        if (m.is_some()) {
            Str piece = piece_of(start_, m->start);
            start_ = m->end;
            return piece;
        }
        finished_ = true;
        return piece_of(start_, end_);
    }
    /// The next piece from the back.
    Option<Str> next_back()
        requires is_double_ended<S>
    {
        return back();
    }
    /// What is left of the text, without searching it.
    Option<Str> remainder() const {
        if (finished_) return {};
        return piece_of(start_, end_);
    }

    /// Range-for over the pieces (of a copy: the split itself does not move).
    constexpr core::detail::NextCursor<Split> begin() const { return core::detail::NextCursor<Split>(*this); }
    constexpr core::detail::NextEnd end() const { return {}; }

   private:
    friend class RSplit<S>;
    Option<Str> back() {
        if (finished_) return {};
        Option<Span> m = matcher_.next_match_back();
        if (m.is_some()) {
            Str piece = piece_of(m->end, end_);
            end_ = m->start;
            return piece;
        }
        finished_ = true;
        return piece_of(start_, end_);
    }
    Str piece_of(usize a, usize b) const { return Str::from_utf8_unchecked(haystack_.as_ptr() + a, b - a); }

    usize start_;
    usize end_;
    S matcher_;
    Str haystack_;
    bool finished_;
};

/// The pieces of a text between the matches of a pattern, from the back.
template <class S>
class RSplit {
   public:
    constexpr explicit RSplit(Split<S> inner) : inner_(inner) {}
    /// The next piece from the back.
    Option<Str> next() { return inner_.back(); }
    /// What is left of the text, without searching it.
    Option<Str> remainder() const { return inner_.remainder(); }

    constexpr core::detail::NextCursor<RSplit> begin() const { return core::detail::NextCursor<RSplit>(*this); }
    constexpr core::detail::NextEnd end() const { return {}; }

   private:
    Split<S> inner_;
};

}  // namespace quor::core::str::pattern

namespace quor::core::str {

template <class P>
Option<usize> Str::find(const P& pat) const {
    using Pat = pattern::Pattern<::std::remove_cvref_t<P>>;
    if constexpr (::std::is_same_v<typename Pat::Searcher, pattern::StrSearcher>) {
        return pattern::find_str(*this, Pat::as_str(pat));
    } else {
        auto s = Pat::into_searcher(pat, *this);
        Option<pattern::Span> m = s.next_match();
        if (m.is_some()) return m->start;
        return {};
    }
}
template <class P>
Option<usize> Str::rfind(const P& pat) const {
    using Pat = pattern::Pattern<::std::remove_cvref_t<P>>;
    if constexpr (::std::is_same_v<typename Pat::Searcher, pattern::StrSearcher>) {
        return pattern::rfind_str(*this, Pat::as_str(pat));
    } else {
        auto s = Pat::into_searcher(pat, *this);
        Option<pattern::Span> m = s.next_match_back();
        if (m.is_some()) return m->start;
        return {};
    }
}
template <class P>
bool Str::contains(const P& pat) const {
    return find(pat).is_some();
}
template <class P>
bool Str::starts_with(const P& pat) const {
    return pattern::Pattern<::std::remove_cvref_t<P>>::is_prefix_of(pat, *this);
}
template <class P>
bool Str::ends_with(const P& pat) const {
    return pattern::Pattern<::std::remove_cvref_t<P>>::is_suffix_of(pat, *this);
}
template <class P>
Option<Str> Str::strip_prefix(const P& pat) const {
    return pattern::Pattern<::std::remove_cvref_t<P>>::strip_prefix_of(pat, *this);
}
template <class P>
Option<Str> Str::strip_suffix(const P& pat) const {
    return pattern::Pattern<::std::remove_cvref_t<P>>::strip_suffix_of(pat, *this);
}
template <class P>
Str Str::trim_start_matches(const P& pat) const {
    Str rest = *this;
    // A match that takes nothing off (the empty pattern) ends the loop.
    while (Option<Str> shorter = pattern::Pattern<::std::remove_cvref_t<P>>::strip_prefix_of(pat, rest)) {
        if (shorter->len() == rest.len()) break;
        rest = *shorter;
    }
    return rest;
}
template <class P>
Str Str::trim_end_matches(const P& pat) const {
    Str rest = *this;
    while (Option<Str> shorter = pattern::Pattern<::std::remove_cvref_t<P>>::strip_suffix_of(pat, rest)) {
        if (shorter->len() == rest.len()) break;
        rest = *shorter;
    }
    return rest;
}
template <class P>
Str Str::trim_matches(const P& pat) const {
    return trim_start_matches(pat).trim_end_matches(pat);
}
template <class P>
Option<Str::SplitAt> Str::split_once(const P& pat) const {
    using Pat = pattern::Pattern<::std::remove_cvref_t<P>>;
    Option<pattern::Span> m;
    if constexpr (::std::is_same_v<typename Pat::Searcher, pattern::StrSearcher>) {
        Str needle = Pat::as_str(pat);
        if (Option<usize> at = pattern::find_str(*this, needle)) m = pattern::Span{*at, *at + needle.len()};
    } else {
        m = Pat::into_searcher(pat, *this).next_match();
    }
    if (m.is_none()) return {};
    return SplitAt{Str(ptr_, m->start), Str(ptr_ + m->end, len_ - m->end)};
}
template <class P>
Option<Str::SplitAt> Str::rsplit_once(const P& pat) const {
    using Pat = pattern::Pattern<::std::remove_cvref_t<P>>;
    Option<pattern::Span> m;
    if constexpr (::std::is_same_v<typename Pat::Searcher, pattern::StrSearcher>) {
        Str needle = Pat::as_str(pat);
        if (Option<usize> at = pattern::rfind_str(*this, needle)) m = pattern::Span{*at, *at + needle.len()};
    } else {
        m = Pat::into_searcher(pat, *this).next_match_back();
    }
    if (m.is_none()) return {};
    return SplitAt{Str(ptr_, m->start), Str(ptr_ + m->end, len_ - m->end)};
}
template <class P>
auto Str::split(const P& pat) const {
    using S = pattern::SearcherOf<P>;
    return pattern::Split<S>(pattern::Pattern<::std::remove_cvref_t<P>>::into_searcher(pat, *this), *this);
}
template <class P>
auto Str::rsplit(const P& pat) const {
    using S = pattern::SearcherOf<P>;
    return pattern::RSplit<S>(split(pat));
}

}  // namespace quor::core::str

namespace quor::core::fmt {
/// "Match(0, 3)", "Reject(3, 5)" or "Done".
template <>
struct Debug<str::pattern::SearchStep> {
    QUOR_API static Result fmt(const str::pattern::SearchStep& s, Formatter& f);
};
template <>
struct Debug<str::pattern::CharSearcher> {
    QUOR_API static Result fmt(const str::pattern::CharSearcher& s, Formatter& f);
};
template <>
struct Debug<str::pattern::EmptyNeedle> {
    QUOR_API static Result fmt(const str::pattern::EmptyNeedle& s, Formatter& f);
};
template <>
struct Debug<str::pattern::TwoWaySearcher> {
    QUOR_API static Result fmt(const str::pattern::TwoWaySearcher& s, Formatter& f);
};
/// "Empty(EmptyNeedle { .. })" or "TwoWay(TwoWaySearcher { .. })".
template <>
struct Debug<str::pattern::StrSearcherImpl> {
    QUOR_API static Result fmt(const str::pattern::StrSearcherImpl& s, Formatter& f);
};
template <>
struct Debug<str::pattern::StrSearcher> {
    QUOR_API static Result fmt(const str::pattern::StrSearcher& s, Formatter& f);
};
}  // namespace quor::core::fmt
