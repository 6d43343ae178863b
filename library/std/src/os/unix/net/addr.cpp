// Unix socket addresses.
#include <quor/std/os/unix/net/addr.hpp>

#include <quor/std/ffi/os_str.hpp>

namespace quor::std::os::unix::net {

// Builds and takes apart Unix socket addresses, where the stored length matters as much as the
// bytes. Three forms share one sockaddr_un: a pathname has a nonzero first byte and a terminating
// zero, an abstract name has a zero first byte and no terminator, and an unnamed address stops
// before sun_path. The constructors set the length to match the form, and the accessors and Debug
// code tell the forms apart again from the length and first byte. An empty path gets the unnamed
// length.
io::Result<::std::pair<::sockaddr_un, ::socklen_t>> sockaddr_un(path::Path path) {
    Bytes bytes = path.as_bytes();
    for (u8 b : bytes)
        if (b == 0) return Err(io::Error::from_static_message(INTERIOR_NUL));
    ::sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Equality is refused too, so that one byte is left for the terminator, which the zeroed
    // struct supplies: with Linux's 108-byte sun_path, a path has at most 107 bytes.
    if (bytes.len() >= sizeof(a.sun_path)) return Err(io::Error::from_static_message(PATH_TOO_LONG));
    __builtin_memcpy(a.sun_path, bytes.as_ptr(), bytes.len());
    ::socklen_t len = ::socklen_t(SUN_PATH_OFFSET + bytes.len() + (bytes.is_empty() ? 0 : 1));
    return Ok(::std::pair<::sockaddr_un, ::socklen_t>(a, len));
}

io::Result<SocketAddr> SocketAddr::from_parts(const ::sockaddr_un& addr, ::socklen_t len) {
    // Tested before the family because with length 0 nothing was written to the address, so its
    // family means nothing.
    if (len == 0) return Ok(SocketAddr(addr, ::socklen_t(SUN_PATH_OFFSET)));
    if (addr.sun_family != AF_UNIX) return Err(io::Error::from_static_message(NOT_UNIX_SOCKET));
    // The system may report a length larger than the buffer it was given; the cap keeps the
    // accessors inside sun_path.
    if (len > SOCKADDR_UN_LEN) len = SOCKADDR_UN_LEN;
    return Ok(SocketAddr(addr, len));
}

io::Result<SocketAddr> SocketAddr::from_pathname(path::Path path) {
    auto [a, len] = QUOR_TRY(sockaddr_un(path));
    return Ok(SocketAddr(a, len));
}

io::Result<SocketAddr> SocketAddr::from_abstract_name(Bytes name) {
    ::sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (name.len() + 1 > sizeof(a.sun_path)) return Err(io::Error::from_static_message(PATH_TOO_LONG));
    // Copying from index 1 leaves the leading zero that marks the name as abstract. Zero bytes
    // inside the name are allowed, since the length delimits it.
    __builtin_memcpy(a.sun_path + 1, name.as_ptr(), name.len());
    return Ok(SocketAddr(a, ::socklen_t(SUN_PATH_OFFSET + 1 + name.len())));
}

SocketAddr SocketAddr::unnamed() {
    ::sockaddr_un a{};
    a.sun_family = AF_UNIX;
    return SocketAddr(a, ::socklen_t(SUN_PATH_OFFSET));
}

Option<path::Path> SocketAddr::as_pathname() const {
    if (is_unnamed() || addr_.sun_path[0] == 0) return {};
    // The kernel's length counts the terminating zero.
    usize n = usize(len_) - SUN_PATH_OFFSET - 1;
    const u8* p = reinterpret_cast<const u8*>(addr_.sun_path);
    return path::Path(OsStr::from_bytes(Bytes(p, n)));
}

Option<Bytes> SocketAddr::as_abstract_name() const {
    if (is_unnamed() || addr_.sun_path[0] != 0) return {};
    // The 1 taken off is the leading zero: "abc" is stored with length SUN_PATH_OFFSET + 4, giving
    // n = 3.
    usize n = usize(len_) - SUN_PATH_OFFSET - 1;
    return Bytes(reinterpret_cast<const u8*>(addr_.sun_path) + 1, n);
}

}  // namespace quor::std::os::unix::net

namespace quor::core::fmt {

Result Debug<std::os::unix::net::SocketAddr>::fmt(const std::os::unix::net::SocketAddr& a, Formatter& f) {
    if (a.is_unnamed()) return f.write_str("(unnamed)");
    if (Option<Bytes> name = a.as_abstract_name()) {
        static constexpr char HEX[] = "0123456789abcdef";
        QUOR_TRY(f.write_str("\""));
        for (u8 b : *name) {
            char esc[4];
            usize n = 0;
            switch (b) {
                case '\t': esc[0] = '\\', esc[1] = 't', n = 2; break;
                case '\r': esc[0] = '\\', esc[1] = 'r', n = 2; break;
                case '\n': esc[0] = '\\', esc[1] = 'n', n = 2; break;
                case '\\': case '\'': case '"': esc[0] = '\\', esc[1] = char(b), n = 2; break;
                default:
                    if (b >= 0x20 && b < 0x7f) {
                        esc[0] = char(b), n = 1;
                    } else {
                        // Bytes outside printable ASCII take four characters, so 0x01 prints as
                        // \x01; this keeps the unchecked UTF-8 conversion below valid.
                        esc[0] = '\\', esc[1] = 'x', esc[2] = HEX[b >> 4], esc[3] = HEX[b & 0xf], n = 4;
                    }
            }
            QUOR_TRY(f.write_str(Str::from_utf8_unchecked(esc, n)));
        }
        return f.write_str("\" (abstract)");
    }
    // The unwrap holds because the unnamed and abstract forms have returned above.
    QUOR_TRY(Debug<std::path::Path>::fmt(a.as_pathname().unwrap(), f));
    return f.write_str(" (pathname)");
}

}  // namespace quor::core::fmt
