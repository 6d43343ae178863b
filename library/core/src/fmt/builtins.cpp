// The debug forms of characters and strings: quoted, with escapes.
#include <quor/core/char/detail/utf8.hpp>
#include <quor/core/char/methods.hpp>
#include <quor/core/ffi/c_str.hpp>
#include <quor/core/fmt.hpp>
#include <quor/core/str/lossy.hpp>

namespace quor::core::fmt {

Result Display<const char*>::fmt(const char* s, Formatter& f) {
    if (s == nullptr) [[unlikely]]
        panicking::panic("formatted a null `const char*` as text");
    return display_char_array(s, __builtin_strlen(s), f);
}

Result Debug<const char*>::fmt(const char* s, Formatter& f) {
    if (s == nullptr) [[unlikely]]
        panicking::panic("formatted a null `const char*` as text");
    return debug_char_array(s, __builtin_strlen(s), f);
}

Result Debug<Char>::fmt(Char c, Formatter& f) {
    QUOR_TRY(f.write_char(U'\''));
    char_::EscapeDebug e = char_::escape_debug_ext(c, {true, true, false});
    while (Option<Char> x = e.next()) QUOR_TRY(f.write_char(*x));
    return f.write_char(U'\'');
}

namespace {

// The inside of the quoted debug form of text: escapes, no quotes.
Result write_debug_body(Str s, Formatter& f) {
    constexpr char_::EscapeDebugExtArgs ARGS{true, false, true};
    const u8* bytes = reinterpret_cast<const u8*>(s.as_ptr());
    usize from = 0;  // start of the pending unescaped run
    usize i = 0;
    while (i < s.len()) {
        u8 b = bytes[i];
        // Printable ASCII other than the two escaped ones stands for itself.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            ++i;
            continue;
        }
        usize at = i;
        Char c = char_::detail::decode_forward(bytes, i);
        char_::EscapeDebug e = char_::escape_debug_ext(c, ARGS);
        if (e.kind() == char_::detail::EscapeState::Kind::Char) continue;
        QUOR_TRY(f.write_str(Str::from_utf8_unchecked(s.as_ptr() + from, at - from)));
        while (Option<Char> x = e.next()) QUOR_TRY(f.write_char(*x));
        from = i;
    }
    return f.write_str(Str::from_utf8_unchecked(s.as_ptr() + from, s.len() - from));
}

// The first `max` characters of `s` (all of it when shorter).
Str first_chars(Str s, usize max, usize& taken) {
    const u8* bytes = reinterpret_cast<const u8*>(s.as_ptr());
    usize i = 0;
    taken = 0;
    for (; i < s.len(); ++i) {
        if (static_cast<i8>(bytes[i]) >= -0x40) {
            if (taken == max) break;
            ++taken;
        }
    }
    return Str::from_utf8_unchecked(s.as_ptr(), i);
}

// Walks the lossy decoding of `bytes` (each invalid sequence one U+FFFD)
// up to `max` characters; writes it when `f` is given. Returns the number
// of characters.
usize walk_lossy(Bytes bytes, usize max, Formatter* f, Result& status) {
    usize count = 0;
    str::lossy::Utf8Chunks chunks(bytes);
    while (count < max) {
        Option<str::lossy::Utf8Chunk> chunk = chunks.next();
        if (chunk.is_none()) break;
        usize taken;
        Str valid = first_chars(chunk->valid(), max - count, taken);
        count += taken;
        if (f != nullptr && f->write_str(valid).is_err()) status = Err(Error{});
        if (chunk->invalid().is_empty() || count == max) continue;
        ++count;
        if (f != nullptr && f->write_char(U'\uFFFD').is_err()) status = Err(Error{});
    }
    return count;
}

// The length of a character array's text: up to the first NUL, or all N.
Bytes array_text(const char* s, usize n) {
    Bytes all(reinterpret_cast<const u8*>(s), n);
    Option<usize> nul = ffi::c_str::find_nul(all);
    return nul.is_some() ? all.slice(0, *nul) : all;
}

}  // namespace

Result Debug<Str>::fmt(Str s, Formatter& f) {
    QUOR_TRY(f.write_char(U'"'));
    QUOR_TRY(write_debug_body(s, f));
    return f.write_char(U'"');
}

Result Debug<str::SplitAt>::fmt(const str::SplitAt& s, Formatter& f) {
    return f.debug_tuple_field2_finish("", s.head, s.tail);
}

Result display_char_array(const char* s, usize n, Formatter& f) {
    Bytes text = array_text(s, n);
    auto checked = Str::from_utf8(text);
    if (checked.is_ok()) return f.pad(checked.value());
    // Not UTF-8: shown as its lossy decoding, padded and cut like text.
    const usize max = f.precision().is_some() ? *f.precision() : ~usize(0);
    Result status = Ok();
    if (f.width().is_none()) {
        walk_lossy(text, max, &f, status);
        return status;
    }
    const usize chars = walk_lossy(text, max, nullptr, status);
    const usize width = *f.width();
    if (chars >= width) {
        walk_lossy(text, max, &f, status);
        return status;
    }
    PostPadding post;
    QUOR_TRY(f.padding(width - chars, Alignment::Left, post));
    walk_lossy(text, max, &f, status);
    QUOR_TRY(status);
    return post.write(f);
}

Result debug_char_array(const char* s, usize n, Formatter& f) {
    Bytes text = array_text(s, n);
    auto checked = Str::from_utf8(text);
    if (checked.is_ok()) return Debug<Str>::fmt(checked.value(), f);
    QUOR_TRY(f.write_char(U'"'));
    str::lossy::Utf8Chunks chunks(text);
    while (true) {
        Option<str::lossy::Utf8Chunk> chunk = chunks.next();
        if (chunk.is_none()) break;
        QUOR_TRY(write_debug_body(chunk->valid(), f));
        if (!chunk->invalid().is_empty()) QUOR_TRY(f.write_char(U'\uFFFD'));
    }
    return f.write_char(U'"');
}

}  // namespace quor::core::fmt
