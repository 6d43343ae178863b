// The panic of a bad string slice.
#include <quor/core/fmt.hpp>
#include <quor/core/str.hpp>

#include "escape.hpp"

namespace quor::core::str {

namespace {

// Longer texts are shown cut to their first MAX_DISPLAY_LENGTH bytes (or
// up to 3 fewer, to end on a character boundary) and a marker.
constexpr usize MAX_DISPLAY_LENGTH = 256;

// A character in its debug form: quoted in single quotes, the single quote
// escaped and the double quote not.
struct QuotedChar {
    Char c;
};

// A byte range written as "start..end".
struct ByteRange {
    usize start;
    usize end;
};

}  // namespace

}  // namespace quor::core::str

namespace quor::core::fmt {
template <>
struct Display<str::QuotedChar> {
    static Result fmt(const str::QuotedChar& q, Formatter& f) {
        QUOR_TRY(f.write_char(U'\''));
        str::detail::DebugEscape esc = str::detail::escape_debug_char(q.c, true, false);
        if (esc.len == 0) {
            QUOR_TRY(f.write_char(q.c));
        } else {
            for (u8 k = 0; k < esc.len; ++k) QUOR_TRY(f.write_char(static_cast<Char>(esc.text[k])));
        }
        return f.write_char(U'\'');
    }
};
template <>
struct Display<str::ByteRange> {
    static Result fmt(const str::ByteRange& r, Formatter& f) { return write(f, "{}..{}"_f, r.start, r.end); }
};
}  // namespace quor::core::fmt

namespace quor::core::str {

namespace {

[[noreturn]] void slice_error_fail_rt(const Str& s, usize begin, usize end, const Location& loc) {
    Str shown = s;
    Str ellipsis = "";
    if (s.len() > MAX_DISPLAY_LENGTH) {
        shown = Str::from_utf8_unchecked(s.as_ptr(), s.floor_char_boundary(MAX_DISPLAY_LENGTH));
        ellipsis = "[...]";
    }

    // 1. Out of bounds.
    if (begin > s.len() || end > s.len()) {
        usize oob_index = begin > s.len() ? begin : end;
        panicking::panic_fmt(
            fmt::format_args("byte index {} is out of bounds of `{}`{}"_f, oob_index, shown, ellipsis).get(), loc);
    }

    // 2. Reversed.
    if (begin > end) {
        panicking::panic_fmt(
            fmt::format_args("begin <= end ({} <= {}) when slicing `{}`{}"_f, begin, end, shown, ellipsis).get(), loc);
    }

    // 3. Inside a character: name the character that holds the index. The
    // index is below the length here (the length is a boundary), so the
    // character exists and starts at most 3 bytes before it.
    usize index = s.is_char_boundary(begin) ? end : begin;
    usize char_start = s.floor_char_boundary(index);
    const char* p = s.as_ptr() + char_start;
    const char* after = p;
    Char c = validations::next_code_point(after);
    QuotedChar quoted{c};
    ByteRange range{char_start, char_start + static_cast<usize>(after - p)};
    panicking::panic_fmt(fmt::format_args("byte index {} is not a char boundary; it is inside {} (bytes {}) of `{}`{}"_f,
                                          index, quoted, range, shown, ellipsis)
                             .get(),
                         loc);
}

}  // namespace

void slice_error_fail(const Str& text, usize begin, usize end, const Location& loc) {
    slice_error_fail_rt(text, begin, end, loc);
}

}  // namespace quor::core::str
