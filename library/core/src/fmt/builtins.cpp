// The debug forms of characters and strings: quoted, with escapes.
#include <quor/core/char/detail/utf8.hpp>
#include <quor/core/char/methods.hpp>
#include <quor/core/fmt.hpp>

namespace quor::core::fmt {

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
