// Lossy chunking and the debug view of bytes.
#include <quor/core/char/methods.hpp>
#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/str/lossy.hpp>
#include <quor/core/str/validations.hpp>

namespace quor::core::str::lossy {

// The chunk boundary is exactly where validation stops: valid_up_to ends
// the valid run, and the invalid part is the error's length, or the rest
// of the input when a character is cut short (the rest is then the part of
// that character that the input holds, at most 3 bytes). Going through the
// validator gives chunking its word-at-a-time ASCII path.
Option<Utf8Chunk> Utf8Chunks::next() {
    if (source_.is_empty()) return {};
    const u8* p = source_.as_ptr();
    const usize len = source_.len();
    Result<Unit, Utf8Error> checked = run_utf8_validation(source_);
    usize valid_up_to = len, end = len;
    if (checked.is_err()) {
        const Utf8Error& e = checked.error();
        valid_up_to = e.valid_up_to();
        Option<u8> n = e.error_len();
        end = n.is_some() ? valid_up_to + *n : len;
    }
    source_ = Bytes(p + end, len - end);
    return Utf8Chunk(Str::from_utf8_unchecked(Bytes(p, valid_up_to)), Bytes(p + valid_up_to, end - valid_up_to));
}

}  // namespace quor::core::str::lossy

namespace quor::core::fmt {

Result Debug<str::lossy::Debug>::fmt(const str::lossy::Debug& d, Formatter& f) {
    constexpr char HEX[] = "0123456789ABCDEF";
    QUOR_TRY(f.write_char(U'"'));
    str::lossy::Utf8Chunks chunks(d.bytes());
    while (true) {
        Option<str::lossy::Utf8Chunk> chunk = chunks.next();
        if (chunk.is_none()) break;
        // The valid part: unescaped runs in one write each.
        Str valid = chunk->valid();
        usize from = 0;
        str::CharIndices it = valid.char_indices();
        while (true) {
            Option<str::CharIndex> ci = it.next();
            if (ci.is_none()) break;
            // Both quotes are escaped here: the view may be shown inside
            // either kind.
            char_::EscapeDebug esc = char_::escape_debug(ci->ch);
            if (esc.kind() == char_::detail::EscapeState::Kind::Char) continue;
            QUOR_TRY(f.write_str(Str::from_utf8_unchecked(valid.as_ptr() + from, ci->index - from)));
            while (Option<Char> e = esc.next()) QUOR_TRY(f.write_char(*e));
            from = it.offset();
        }
        QUOR_TRY(f.write_str(Str::from_utf8_unchecked(valid.as_ptr() + from, valid.len() - from)));
        for (u8 b : chunk->invalid()) {
            const char text[4] = {'\\', 'x', HEX[b >> 4], HEX[b & 0xF]};
            QUOR_TRY(f.write_str(Str::from_utf8_unchecked(text, 4)));
        }
    }
    return f.write_char(U'"');
}

Result Debug<str::lossy::Utf8Chunks>::fmt(const str::lossy::Utf8Chunks& c, Formatter& f) {
    const str::lossy::Debug view = c.debug();
    return f.debug_struct_field1_finish("Utf8Chunks", "source", view);
}

}  // namespace quor::core::fmt
