// CStr: construction checks, and the text forms of C strings and their errors.
#include <quor/core/ffi/c_str.hpp>

#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/slice/memchr.hpp>

namespace quor::core::ffi::c_str {

// Gives the index of the first zero byte, or nothing when there is none, which includes empty
// input. Inputs of 16 bytes or more go to memchr; shorter ones use the plain loop.
Option<usize> find_nul(Bytes bytes) {
    if (bytes.len() >= 16) return slice::memchr::memchr(0, bytes);
    for (usize i = 0; i < bytes.len(); ++i)
        if (bytes.as_ptr()[i] == 0) return i;
    return {};
}

void index_fail(usize index, usize len, const Location& loc) { panicking::panic_bounds_check(index, len, loc); }

Str FromBytesWithNulError::description() const {
    if (kind.tag == FromBytesWithNulErrorKind::InteriorNul) return "data provided contains an interior nul byte";
    return "data provided is not nul terminated";
}

// The first nul must also be the last byte. "ab\0" has it at 2, and 2 + 1 equals the length 3, so
// it is accepted; "a\0b\0" has it at 1, and 2 differs from 4, so the error carries position 1.
// Empty input counts as not terminated.
Result<CStr, FromBytesWithNulError> CStr::from_bytes_with_nul(Bytes bytes) {
    Option<usize> nul = find_nul(bytes);
    if (nul.is_none()) return Err(FromBytesWithNulError{FromBytesWithNulErrorKind::not_nul_terminated()});
    if (*nul + 1 != bytes.len()) return Err(FromBytesWithNulError{FromBytesWithNulErrorKind::interior_nul(*nul)});
    // The length passed on leaves out the terminator, and the pointer is the input's own: no bytes
    // are copied here.
    return Ok(CStr(reinterpret_cast<const char*>(bytes.as_ptr()), *nul));
}

// Unlike from_bytes_with_nul, bytes after the first nul are allowed and ignored: "ab\0cd" gives a
// string of length 2.
Result<CStr, FromBytesUntilNulError> CStr::from_bytes_until_nul(Bytes bytes) {
    Option<usize> nul = find_nul(bytes);
    if (nul.is_none()) return Err(FromBytesUntilNulError{});
    return Ok(CStr(reinterpret_cast<const char*>(bytes.as_ptr()), *nul));
}

}  // namespace quor::core::ffi::c_str

namespace quor::core::fmt {

using namespace ffi::c_str;

Result debug_escaped_bytes(Bytes bytes, Formatter& f) {
    static constexpr char HEX[] = "0123456789abcdef";
    QUOR_TRY(f.write_str("\""));
    // Runs of bytes that stand for themselves go out in one write.
    const u8* p = bytes.as_ptr();
    // Start of the bytes not yet written. For "a\nb" the escape at index 1 first flushes "a", then
    // run becomes 2 and the final write sends "b".
    usize run = 0;
    for (usize i = 0; i < bytes.len(); ++i) {
        const u8 b = p[i];
        char esc[4];
        usize n = 0;
        switch (b) {
            case '\t': esc[0] = '\\', esc[1] = 't', n = 2; break;
            case '\n': esc[0] = '\\', esc[1] = 'n', n = 2; break;
            case '\r': esc[0] = '\\', esc[1] = 'r', n = 2; break;
            case '"':
            case '\'':
            case '\\': esc[0] = '\\', esc[1] = char(b), n = 2; break;
            default:
                // This continue belongs to the for loop, so run stays put and the byte joins the
                // pending run.
                if (b >= 0x20 && b <= 0x7E) continue;
                // The longest escape, filling all four bytes of esc: 0xC3 becomes \xc3.
                esc[0] = '\\', esc[1] = 'x', esc[2] = HEX[b >> 4], esc[3] = HEX[b & 15], n = 4;
        }
        // Two escapes in a row leave an empty run, which is skipped. Runs hold printable ASCII
        // alone, so they are valid UTF-8.
        if (i > run) QUOR_TRY(f.write_str(Str::from_utf8_unchecked(reinterpret_cast<const char*>(p + run), i - run)));
        QUOR_TRY(f.write_str(Str::from_utf8_unchecked(esc, n)));
        run = i + 1;
    }
    if (bytes.len() > run)
        QUOR_TRY(f.write_str(Str::from_utf8_unchecked(reinterpret_cast<const char*>(p + run), bytes.len() - run)));
    return f.write_str("\"");
}

Result Debug<FromBytesWithNulErrorKind>::fmt(const FromBytesWithNulErrorKind& k, Formatter& f) {
    // The position is read for this tag alone; the other kind has none to report.
    if (k.tag == FromBytesWithNulErrorKind::InteriorNul) return f.debug_tuple_field1_finish("InteriorNul", k.position);
    return f.write_str("NotNulTerminated");
}

Result Debug<FromBytesWithNulError>::fmt(const FromBytesWithNulError& e, Formatter& f) {
    return f.debug_struct_field1_finish("FromBytesWithNulError", "kind", e.kind);
}

Result Display<FromBytesWithNulError>::fmt(const FromBytesWithNulError& e, Formatter& f) {
    QUOR_TRY(f.write_str(e.description()));
    if (e.kind.tag == FromBytesWithNulErrorKind::InteriorNul) return write(f, " at byte pos {}"_f, e.kind.position);
    return Ok();
}

Result Debug<FromBytesUntilNulError>::fmt(const FromBytesUntilNulError&, Formatter& f) {
    return f.debug_tuple_field1_finish("FromBytesUntilNulError", Unit{});
}

Result Display<FromBytesUntilNulError>::fmt(const FromBytesUntilNulError&, Formatter& f) {
    return f.write_str("data provided does not contain a nul");
}

}  // namespace quor::core::fmt
