// The seam between system calls and io::Error: errno classification, the
// result checks every call goes through, and the stack C-string helper for
// path and name arguments.
#pragma once

#include <type_traits>

#include <quor/alloc/ffi/c_str.hpp>
#include <quor/core/intrinsics.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/path.hpp>

namespace quor::std::sys::unix {

/// The kind of a Linux errno value; Uncategorized for values outside the table.
QUOR_API io::ErrorKind decode_error_kind(i32 errno_value);

/// A system call's return value: -1 becomes the thread's errno as an
/// error, anything else is the value.
template <class T>
    requires(::std::is_integral_v<T> && ::std::is_signed_v<T>)
io::Result<T> cvt(T value) {
    if (value == T(-1)) return Err(io::Error::last_os_error());
    return Ok(value);
}
/// Calls `f` and checks its result as cvt does, again while it fails with
/// EINTR; returns the first other outcome.
template <class F>
auto cvt_r(F&& f) -> decltype(cvt(f())) {
    for (;;) {
        auto r = cvt(f());
        if (r.is_err() && r.error().kind() == io::ErrorKind::Interrupted) continue;
        return r;
    }
}
/// For calls that return an error number: 0 is success.
inline io::Result<Unit> cvt_nz(i32 error) {
    if (error == 0) return Ok();
    return Err(io::Error::from_raw_os_error(error));
}

/// Names shorter than this are made NUL-terminated on the stack.
inline constexpr usize MAX_STACK_ALLOCATION = 384;

template <class F>
auto run_with_cstr_allocating(Bytes bytes, F&& f) -> decltype(f(core::ffi::CStr(""))) {
    auto c = ::quor::alloc::ffi::CString::new_(bytes);
    if (c.is_err()) return Err(io::Error::from_static_message(io::NUL_ERR));
    return f(c.value().as_c_str());
}

/// Calls `f` with a NUL-terminated copy of `bytes` and returns its result,
/// or the fixed error NUL_ERR ("file name contained an unexpected NUL
/// byte", InvalidInput) without calling it when the bytes hold a NUL.
/// Allocates nothing for at most 383 bytes.
template <class F>
auto run_with_cstr(Bytes bytes, F&& f) -> decltype(f(core::ffi::CStr(""))) {
    if (bytes.len() >= MAX_STACK_ALLOCATION) return run_with_cstr_allocating(bytes, f);
    u8 buf[MAX_STACK_ALLOCATION];
    core::intrinsics::copy_nonoverlapping(buf, bytes.as_ptr(), bytes.len());
    buf[bytes.len()] = 0;
    auto c = core::ffi::CStr::from_bytes_with_nul(Bytes(buf, bytes.len() + 1));
    if (c.is_err()) return Err(io::Error::from_static_message(io::NUL_ERR));
    return f(c.value());
}
/// The same for a path's bytes.
template <class F>
auto run_path_with_cstr(std::path::Path path, F&& f) -> decltype(f(core::ffi::CStr(""))) {
    return run_with_cstr(path.as_bytes(), static_cast<F&&>(f));
}

}  // namespace quor::std::sys::unix
