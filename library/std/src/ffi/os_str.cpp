// OS strings: the lossy text form and appending text.
#include <quor/std/ffi/os_str.hpp>

namespace quor::std::ffi {

core::fmt::Result display_lossy(Bytes bytes, core::fmt::Formatter& f) {
    // Padding still applies to an empty string: a width of 3 gives three spaces.
    if (bytes.is_empty()) return f.pad("");
    for (core::str::lossy::Utf8Chunk chunk : core::str::lossy::Utf8Chunks::new_(bytes)) {
        // Only a chunk without invalid bytes (necessarily the last) is padded.
        if (chunk.invalid().is_empty()) return f.pad(chunk.valid());
        // For the bytes 'a', 0xFF, 'b', the first pass writes "a" and U+FFFD, and the second pads
        // "b" and returns.
        QUOR_TRY(f.write_str(chunk.valid()));
        QUOR_TRY(f.write_char(U'\uFFFD'));
    }
    return Ok();
}

bool OsStr::eq_ignore_ascii_case(OsStr other) const {
    Bytes a = as_bytes(), b = other.as_bytes();
    if (a.len() != b.len()) return false;
    for (usize i = 0; i < a.len(); ++i) {
        u8 x = a.get_unchecked(i), y = b.get_unchecked(i);
        // Flipping bit 0x20 turns 'A' (0x41) into 'a' (0x61). Bytes outside the range stay as they
        // are, so non-ASCII letters must match exactly.
        if (x >= 'A' && x <= 'Z') x ^= 0x20;
        if (y >= 'A' && y <= 'Z') y ^= 0x20;
        if (x != y) return false;
    }
    return true;
}

void OsString::make_ascii_lowercase() {
    for (u8& b : inner_.inner)
        if (b >= 'A' && b <= 'Z') b ^= 0x20;
}
void OsString::make_ascii_uppercase() {
    for (u8& b : inner_.inner)
        if (b >= 'a' && b <= 'z') b ^= 0x20;
}

core::fmt::Result OsString::write_str(Str s) {
    inner_.inner.extend_from_slice(s.as_bytes());
    return Ok();
}

}  // namespace quor::std::ffi
