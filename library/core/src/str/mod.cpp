// Str's compiled members: the panic of a bad string slice, and trimming
// white space.
#include <quor/core/fmt.hpp>
#include <quor/core/str.hpp>

#include "white_space.hpp"

namespace quor::core::str {

Str Str::trim_start() const {
    const char* p = begin();
    while (p != end()) {
        const usize n = detail::white_space_at(p);
        if (n == 0) break;
        p += n;
    }
    return Str(p, static_cast<usize>(end() - p));
}

Str Str::trim_end() const {
    const char* e = end();
    while (e != begin()) {
        const usize n = detail::white_space_before(begin(), e);
        if (n == 0) break;
        e -= n;
    }
    return Str(begin(), static_cast<usize>(e - begin()));
}

Str Str::trim() const { return trim_start().trim_end(); }

namespace {

// Longer texts are shown cut to their first MAX_DISPLAY_LENGTH bytes (or
// up to 3 fewer, to end on a character boundary) and a marker.
constexpr usize MAX_DISPLAY_LENGTH = 256;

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
    usize char_end = char_start + static_cast<usize>(after - p);
    panicking::panic_fmt(fmt::format_args("byte index {} is not a char boundary; it is inside {:?} (bytes {}..{}) of `{}`{}"_f,
                                          index, c, char_start, char_end, shown, ellipsis)
                             .get(),
                         loc);
}

}  // namespace

void slice_error_fail(const Str& text, usize begin, usize end, const Location& loc) {
    slice_error_fail_rt(text, begin, end, loc);
}

}  // namespace quor::core::str
