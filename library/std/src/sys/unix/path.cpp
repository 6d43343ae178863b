// Path conversions that need the system: the absolute form of a path.
#include <quor/std/sys/unix/path.hpp>

#include <errno.h>
#include <unistd.h>

#include <quor/std/sys/unix/mod.hpp>

namespace quor::std::sys::unix::path {

io::Result<PathBuf> getcwd() {
    // The kernel refuses a buffer that is too small with ERANGE: grow and retry.
    Vec<u8> buf = Vec<u8>::with_capacity(512);
    for (;;) {
        if (::getcwd(reinterpret_cast<char*>(buf.as_mut_ptr()), buf.capacity()) != nullptr) {
            buf.set_len(__builtin_strlen(reinterpret_cast<const char*>(buf.as_ptr())));
            buf.shrink_to_fit();
            return Ok(PathBuf::from_vec(static_cast<Vec<u8>&&>(buf)));
        }
        io::Error e = io::Error::last_os_error();
        if (e.raw_os_error() != Option<i32>(ERANGE)) return Err(static_cast<io::Error&&>(e));
        buf.reserve(buf.capacity() + 1);
    }
}


io::Result<PathBuf> absolute(Path path) {
    auto stripped = path._strip_prefix(".");
    Path rest = stripped.is_ok() ? stripped.value() : path;
    std::path::Components comps = rest.components();
    PathBuf out;
    if (path.is_absolute()) {
        Bytes b = path.as_bytes();
        if (b.len() >= 2 && b.get_unchecked(1) == '/' && (b.len() == 2 || b.get_unchecked(2) != '/')) {
            (void)comps.next();  // the root, kept as "//"
            out = PathBuf("//");
        }
    } else {
        out = QUOR_TRY(getcwd());
    }
    for (std::path::Component c : comps) out._push(c.as_path());
    Bytes b = path.as_bytes();
    if (*b.last() == '/') out._push("");
    return Ok(static_cast<PathBuf&&>(out));
}

}  // namespace quor::std::sys::unix::path
