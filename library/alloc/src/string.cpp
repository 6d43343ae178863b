// The compiled parts of String: editing at byte indices and the sink.
#include <quor/alloc/string.hpp>

#include <quor/core/char/decode.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/panicking.hpp>
#include <quor/core/str/lossy.hpp>
#include <quor/core/str/validations.hpp>

namespace quor::alloc::string {

namespace {

// The character starting at p (valid UTF-8) and its encoded length.
struct Decoded {
    Char c;
    usize len;
};
Decoded decode_at(const u8* p) {
    u8 b = p[0];
    if (b < 0x80) return {Char(b), 1};
    // The lead byte gives the length: below 0xE0 two bytes, below 0xF0 three, otherwise four. For
    // "é", 0xC3 0xA9, the lead leaves 3, and (3 << 6) | 0x29 is 0xE9. Nothing is checked, so p
    // must be at the start of a valid character.
    usize w = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    u32 c = w == 2 ? b & 0x1F : w == 3 ? b & 0x0F : b & 0x07;
    for (usize k = 1; k < w; ++k) c = (c << 6) | (p[k] & 0x3F);
    return {Char(c), w};
}

[[noreturn]] QUOR_COLD void not_a_boundary(core::panicking::StaticStr what, const Location& loc) { core::panicking::panic(what, loc); }

constexpr Str REPLACEMENT = "\uFFFD";

}  // namespace

Result<String, FromUtf8Error> String::from_utf8(Vec<u8> bytes) {
    Result<Str, Utf8Error> checked = core::str::from_utf8(bytes.as_slice());
    // The error takes the vector back along with the reason, so the caller does not lose the
    // bytes.
    if (checked.is_err()) return Err(FromUtf8Error(static_cast<Vec<u8>&&>(bytes), checked.error()));
    return Ok(String(static_cast<Vec<u8>&&>(bytes)));
}

Cow<Str> String::from_utf8_lossy(Bytes bytes) {
    core::str::lossy::Utf8Chunks chunks(bytes);
    Option<core::str::lossy::Utf8Chunk> first = chunks.next();
    if (first.is_none()) return Cow<Str>::Borrowed("");
    if (first->invalid().is_empty()) return Cow<Str>::Borrowed(first->valid());  // the whole input
    String out = with_capacity(bytes.len());
    out.push_str(first->valid());
    // No test is needed: an empty invalid part has already returned above, so the first chunk here
    // ends in an invalid piece.
    out.push_str(REPLACEMENT);
    for (;;) {
        Option<core::str::lossy::Utf8Chunk> chunk = chunks.next();
        if (chunk.is_none()) break;
        out.push_str(chunk->valid());
        if (!chunk->invalid().is_empty()) out.push_str(REPLACEMENT);
    }
    return Cow<Str>::Owned(static_cast<String&&>(out));
}

Result<String, FromUtf16Error> String::from_utf16(Slice<const u16> units) {
    // A lower bound for text that decodes fully: one unit gives one to three bytes and a surrogate
    // pair gives four, so the string may still grow.
    String out = with_capacity(units.len());
    core::char_::DecodeUtf16 decoder = core::char_::decode_utf16(units);
    for (;;) {
        auto item = decoder.next();
        if (item.is_none()) break;
        // The first lone surrogate ends the conversion, and the text decoded so far is dropped.
        if (item->is_err()) return Err(FromUtf16Error{});
        out.push(item->value());
    }
    return Ok(static_cast<String&&>(out));
}

String String::from_utf16_lossy(Slice<const u16> units) {
    String out = with_capacity(units.len());
    core::char_::DecodeUtf16 decoder = core::char_::decode_utf16(units);
    for (;;) {
        auto item = decoder.next();
        if (item.is_none()) break;
        out.push(item->is_ok() ? item->value() : U'\uFFFD');
    }
    return out;
}

void String::push_encoded(Char c) {
    u8 buf[4];
    usize n = core::fmt::encode_utf8_raw(c, buf);
    vec_.extend_from_slice(Bytes(buf, n));
}

Option<Char> String::pop() {
    usize n = vec_.len();
    if (n == 0) return None;
    const u8* p = vec_.as_ptr();
    // Steps back over continuation bytes, 0x80 to 0xBF, which as signed bytes lie below -0x40. For
    // "aé" it starts at index 2 on 0xA9 and stops at index 1 on 0xC3.
    usize start = n - 1;
    while (start > 0 && static_cast<i8>(p[start]) < -0x40) --start;
    Char c = decode_at(p + start).c;
    vec_.set_len(start);
    return c;
}

void String::truncate(usize new_len, const Location& loc) {
    // A length at or past the end is no error and changes nothing.
    if (new_len >= len()) return;
    if (!is_char_boundary(new_len)) not_a_boundary("assertion failed: self.is_char_boundary(new_len)", loc);
    vec_.set_len(new_len);
}

void String::insert(usize idx, Char c, const Location& loc) {
    u8 buf[4];
    usize n = core::fmt::encode_utf8_raw(c, buf);
    insert_str(idx, Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf), n), loc);
}

void String::insert_str(usize idx, Str s, const Location& loc) {
    // Checked before the empty test, so a bad index panics even when there is nothing to insert.
    if (!is_char_boundary(idx)) not_a_boundary("assertion failed: self.is_char_boundary(idx)", loc);
    usize n = s.len();
    if (n == 0) return;
    usize old_len = len();
    // `s` may be part of this string: note where, before the block moves.
    const u8* base = vec_.as_ptr();
    const u8* src = reinterpret_cast<const u8*>(s.as_ptr());
    // Reserving may move the block and leave s pointing at the old one, so a source inside this
    // string is remembered as an offset.
    bool inside = src >= base && src < base + old_len;
    usize offset = inside ? usize(src - base) : 0;
    vec_.reserve(n);
    u8* p = vec_.as_mut_ptr();
    // Opens a gap of n bytes at idx. The old and new places of the tail can overlap, hence
    // memmove.
    __builtin_memmove(p + idx + n, p + idx, old_len - idx);
    if (!inside) {
        core::intrinsics::copy_nonoverlapping(p + idx, src, n);
    } else {
        // The source bytes were before idx (unmoved), after it (shifted by
        // n), or straddle it (a character boundary of s at idx).
        usize before = offset < idx ? (idx - offset < n ? idx - offset : n) : 0;
        // Take "abcd" with its own "bc" inserted at 2: offset is 1 and n is 2. The shift gives
        // "abcdcd", before is 1 and copies 'b' from index 1 to 2. The rest starts at old index 2,
        // now at 4, and puts 'c' at 3, giving "abbccd".
        if (before) __builtin_memmove(p + idx, p + offset, before);
        usize rest_from = offset + before;  // the rest starts at or after idx in the old text
        if (before < n) __builtin_memmove(p + idx + before, p + rest_from + n, n - before);
    }
    vec_.set_len(old_len + n);
}

Char String::remove(usize idx, const Location& loc) {
    Str tail = as_str().slice_from(idx, loc);
    // An index equal to the length passes the slicing but has no character to remove.
    if (tail.is_empty()) core::panicking::panic("cannot remove a char from the end of a string", loc);
    Decoded d = decode_at(reinterpret_cast<const u8*>(tail.as_ptr()));
    u8* p = vec_.as_mut_ptr();
    usize n = len();
    // Closes the gap over the whole encoded character: removing index 1 of "aéb" moves one byte
    // from 3 to 1 and leaves a length of 2. The character was decoded before this move overwrites
    // it.
    __builtin_memmove(p + idx, p + idx + d.len, n - idx - d.len);
    vec_.set_len(n - d.len);
    return d.c;
}

String String::split_off(usize at, const Location& loc) {
    // The boundary check keeps both halves valid UTF-8; this string keeps the head and the tail is
    // returned.
    if (!is_char_boundary(at)) not_a_boundary("assertion failed: self.is_char_boundary(at)", loc);
    return String(vec_.split_off(at, loc));
}

core::fmt::Result String::write_str(Str s) {
    // Appending has no error to return, so a formatting error met while writing to a String comes
    // from the value being formatted.
    push_str(s);
    return Ok();
}

core::fmt::Result String::write_char(Char c) {
    push(c);
    return Ok();
}

namespace detail {
void to_string_failed(const Location& loc) {
    core::fmt::Error e;
    core::result::unwrap_failed("a Display implementation returned an error unexpectedly",
                                core::fmt::ArgumentV1::debug(e), loc);
}
}  // namespace detail

}  // namespace quor::alloc::string

namespace quor::core::fmt {

Result Debug<::quor::alloc::string::FromUtf8Error>::fmt(const ::quor::alloc::string::FromUtf8Error& e, Formatter& f) {
    Bytes bytes = e.as_bytes();
    return f.debug_struct_field2_finish("FromUtf8Error", "bytes", bytes, "error", e.utf8_error());
}

Result Display<::quor::alloc::string::FromUtf16Error>::fmt(const ::quor::alloc::string::FromUtf16Error&,
                                                            Formatter& f) {
    return f.pad("invalid utf-16: lone surrogate found");
}

Result Debug<::quor::alloc::string::FromUtf16Error>::fmt(const ::quor::alloc::string::FromUtf16Error&, Formatter& f) {
    return f.debug_tuple_field1_finish("FromUtf16Error", Unit{});
}

}  // namespace quor::core::fmt
