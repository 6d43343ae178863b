// The debug forms of characters and strings: quoted, with escapes.
#include <quor/core/char/detail/utf8.hpp>
#include <quor/core/char/methods.hpp>
#include <quor/core/fmt.hpp>
#include <quor/core/str/lossy.hpp>

namespace quor::core::fmt {

namespace {
// The first `max` characters of the lossy decoding of `bytes`, where each
// invalid sequence is one U+FFFD; `write` is called on each piece of text.
template <class W>
Result lossy_pieces(Bytes bytes, usize max, W&& write) {
    for (str::lossy::Utf8Chunk chunk : str::lossy::Utf8Chunks(bytes)) {
        if (max == 0) break;
        Str valid = chunk.valid();
        usize at = 0;  // the byte index after `max` characters, or the end
        const u8* p = reinterpret_cast<const u8*>(valid.as_ptr());
        for (; at < valid.len(); ++at) {
            if (static_cast<i8>(p[at]) >= -0x40) {
                if (max == 0) break;
                --max;
            }
        }
        QUOR_TRY(write(Str::from_utf8_unchecked(valid.as_ptr(), at)));
        if (!chunk.invalid().is_empty() && max != 0) {
            --max;
            QUOR_TRY(write(Str("\uFFFD")));
        }
    }
    return Ok();
}
}  // namespace

Result Display<const char*>::fmt(const char* s, Formatter& f) {
    if (s == nullptr) [[unlikely]]
        panicking::panic("formatted a null `const char*` as text");
    return detail::pad_lossy(Bytes(reinterpret_cast<const u8*>(s), __builtin_strlen(s)), f);
}

Result detail::debug_lossy(Bytes bytes, Formatter& f) {
    auto text = str::from_utf8(bytes);
    if (text.is_ok()) return Debug<Str>::fmt(*text, f);
    return Debug<str::lossy::Debug>::fmt(str::lossy::Debug(bytes), f);
}

Result detail::pad_lossy(Bytes bytes, Formatter& f) {
    auto text = str::from_utf8(bytes);
    if (text.is_ok()) return f.pad(*text);
    usize max = f.precision().unwrap_or(usize(-1));
    auto write = [&](Str piece) { return f.write_str(piece); };
    Option<usize> width = f.width();
    if (width.is_none()) return lossy_pieces(bytes, max, write);
    usize chars = 0;
    (void)lossy_pieces(bytes, max, [&](Str piece) -> Result {
        chars += piece.chars().count();
        return Ok();
    });
    if (chars >= *width) return lossy_pieces(bytes, max, write);
    PostPadding post;
    QUOR_TRY(f.padding(*width - chars, Alignment::Left, post));
    QUOR_TRY(lossy_pieces(bytes, max, write));
    return post.write(f);
}

Result Debug<Char>::fmt(Char c, Formatter& f) {
    QUOR_TRY(f.write_char(U'\''));
    char_::EscapeDebug e = char_::escape_debug_ext(c, {true, true, false});
    while (Option<Char> x = e.next()) QUOR_TRY(f.write_char(*x));
    return f.write_char(U'\'');
}

Result Debug<Str>::fmt(Str s, Formatter& f) {
    constexpr char_::EscapeDebugExtArgs ARGS{true, false, true};
    QUOR_TRY(f.write_char(U'"'));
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
    QUOR_TRY(f.write_str(Str::from_utf8_unchecked(s.as_ptr() + from, s.len() - from)));
    return f.write_char(U'"');
}

}  // namespace quor::core::fmt
