// The text forms of the string escapes.
#include <quor/core/fmt.hpp>
#include <quor/core/str/escape.hpp>

namespace quor::core::fmt {

namespace {

// Drains its own copy of the iterator, so the escape that a Display form holds by const reference
// keeps its state. The first failed write ends the loop.
template <class It>
Result write_rest(It it, Formatter& f) {
    while (Option<Char> c = it.next()) QUOR_TRY(f.write_char(*c));
    return Ok();
}

// Writes the escapes of `rest`: runs of characters that stand for
// themselves go out in one write_str each.
template <class Make>
Result write_escaped(Str rest, Make make, Formatter& f) {
    const u8* bytes = reinterpret_cast<const u8*>(rest.as_ptr());
    usize from = 0, i = 0;
    // bytes[from..i) is the run read but not yet written, and decode_forward moves i past each
    // character, so `at` keeps where that character began. With "ab\ncd" the newline is met at 2:
    // "ab" goes out, then the escape, and from becomes 3. The write after the loop sends "cd".
    while (i < rest.len()) {
        usize at = i;
        auto e = make(char_::detail::decode_forward(bytes, i));
        if (e.kind() == char_::detail::EscapeState::Kind::Char) continue;
        if (at > from) QUOR_TRY(f.write_str(Str::from_utf8_unchecked(rest.as_ptr() + from, at - from)));
        QUOR_TRY(write_rest(e, f));
        from = i;
    }
    if (rest.len() > from) QUOR_TRY(f.write_str(Str::from_utf8_unchecked(rest.as_ptr() + from, rest.len() - from)));
    return Ok();
}

template <class E>
Result debug_escape(Str name, const E& e, Formatter& f) {
    return f.debug_struct(name).field("front", e.front()).field("rest", e.rest()).finish();
}

}  // namespace

// The front is an escape iterator and is drained first, since its characters come before those of
// the rest. The rest is still plain text and is escaped only here, while it is written.
Result Display<str::EscapeDebug>::fmt(const str::EscapeDebug& e, Formatter& f) {
    QUOR_TRY(write_rest(e.front(), f));
    return write_escaped(e.rest(), str::detail::escape_debug_later, f);
}
Result Debug<str::EscapeDebug>::fmt(const str::EscapeDebug& e, Formatter& f) { return debug_escape("EscapeDebug", e, f); }

Result Display<str::EscapeDefault>::fmt(const str::EscapeDefault& e, Formatter& f) {
    QUOR_TRY(write_rest(e.front(), f));
    return write_escaped(e.rest(), str::detail::escape_default_char, f);
}
Result Debug<str::EscapeDefault>::fmt(const str::EscapeDefault& e, Formatter& f) {
    return debug_escape("EscapeDefault", e, f);
}

Result Display<str::EscapeUnicode>::fmt(const str::EscapeUnicode& e, Formatter& f) { return write_rest(e, f); }
Result Debug<str::EscapeUnicode>::fmt(const str::EscapeUnicode& e, Formatter& f) {
    return debug_escape("EscapeUnicode", e, f);
}

}  // namespace quor::core::fmt
