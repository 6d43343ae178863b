// Lossy chunking and the debug view of bytes.
#include <quor/core/fmt.hpp>
#include <quor/core/str/lossy.hpp>
#include <quor/core/str/validations.hpp>

#include "escape.hpp"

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
            str::detail::DebugEscape esc = str::detail::escape_debug_char(ci->ch, true, true);
            if (esc.len == 0) continue;
            QUOR_TRY(f.write_str(Str::from_utf8_unchecked(valid.as_ptr() + from, ci->index - from)));
            for (u8 k = 0; k < esc.len; ++k) QUOR_TRY(f.write_char(static_cast<Char>(esc.text[k])));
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

// The structure form with its one field, plain or (alternate) one line per
// field; the view itself is always a single line.
Result Debug<str::lossy::Utf8Chunks>::fmt(const str::lossy::Utf8Chunks& c, Formatter& f) {
    const bool pretty = f.alternate();
    QUOR_TRY(f.write_str(pretty ? Str("Utf8Chunks {\n    source: ") : Str("Utf8Chunks { source: ")));
    QUOR_TRY(Debug<str::lossy::Debug>::fmt(c.debug(), f));
    return f.write_str(pretty ? Str(",\n}") : Str(" }"));
}

}  // namespace quor::core::fmt
