// errno and strerror_r.
#include <quor/std/sys/unix/os.hpp>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <quor/core/str/lossy.hpp>

namespace quor::std::sys::unix::os {

i32 errno_() { return errno; }

String error_string(i32 code) {
    char buf[TMPBUF_SZ] = {};
    // musl's strerror_r is the XSI one: it returns an error number.
    if (strerror_r(code, buf, sizeof buf) < 0) core::panicking::panic("strerror_r failure");
    const usize len = __builtin_strlen(buf);
    String out = String::with_capacity(len);
    for (core::str::lossy::Utf8Chunk chunk : core::str::lossy::Utf8Chunks::new_(Bytes(reinterpret_cast<const u8*>(buf), len))) {
        out.push_str(chunk.valid());
        if (!chunk.invalid().is_empty()) out.push(U'\uFFFD');
    }
    return out;
}


Option<::quor::alloc::vec::Vec<u8>> getenv(core::ffi::CStr name) {
    const char* v = ::getenv(name.as_ptr());
    if (v == nullptr) return None;
    return Option<::quor::alloc::vec::Vec<u8>>(::quor::alloc::vec::Vec<u8>::from(Bytes(reinterpret_cast<const u8*>(v), __builtin_strlen(v))));
}

}  // namespace quor::std::sys::unix::os
