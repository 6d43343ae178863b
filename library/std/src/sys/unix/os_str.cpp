// Byte strings of the operating system: UTF-8 views and ASCII case changes.
#include <quor/std/sys/unix/os_str.hpp>

namespace quor::std::sys::unix::os_str {

Option<Str> Slice::to_str() const {
    auto r = Str::from_utf8(inner);
    if (r.is_ok()) return r.value();
    return {};
}

Cow<Str> Slice::to_string_lossy() const { return String::from_utf8_lossy(inner); }

// The flip of 0x20 goes either way: 'A' (0x41) becomes 'a' (0x61), and 'z' (0x7A) becomes 'Z'
// (0x5A). Bytes from 0x80 up fall outside both ranges, so multi-byte UTF-8 sequences come through
// intact.
static Vec<u8> map_ascii(Bytes in, u8 lo, u8 hi) {
    Vec<u8> out = Vec<u8>::from(in);
    for (u8& b : out)
        if (b >= lo && b <= hi) b ^= 0x20;
    return out;
}
Vec<u8> Slice::to_ascii_lowercase() const { return map_ascii(inner, 'A', 'Z'); }
Vec<u8> Slice::to_ascii_uppercase() const { return map_ascii(inner, 'a', 'z'); }

Result<String, Buf> Buf::into_string() && {
    // The check has just passed, so the unchecked conversion spares a second scan.
    if (Str::from_utf8(inner.as_slice()).is_ok()) return Ok(String::from_utf8_unchecked(static_cast<Vec<u8>&&>(inner)));
    return Err(static_cast<Buf&&>(*this));
}

}  // namespace quor::std::sys::unix::os_str
