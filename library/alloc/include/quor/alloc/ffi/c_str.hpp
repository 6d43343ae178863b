// CString: an owned NUL-terminated byte string for the C library.
//
//   auto c = CString::new_("file.txt");      // Result<CString, NulError>
//   ::open(c.value().as_ptr(), ...);
//
// The buffer holds exactly the bytes and one NUL, with no spare capacity.
// Interior NULs are errors that hand the bytes back; the only panics are a
// length of the largest machine word and running out of memory.
#pragma once

#include <quor/alloc/borrow.hpp>
#include <quor/alloc/boxed.hpp>
#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/core/error.hpp>
#include <quor/core/ffi/c_str.hpp>

namespace quor::alloc::ffi::c_str {

using core::ffi::c_str::CStr;
using FromBytesWithNulErrorKind = core::ffi::c_str::FromBytesWithNulErrorKind;

/// Bytes given to CString::new_ contained a NUL: where, and the bytes.
class NulError {
   public:
    NulError(usize position, Vec<u8> bytes) : position_(position), bytes_(static_cast<Vec<u8>&&>(bytes)) {}
    /// The index of the first NUL.
    usize nul_position() const { return position_; }
    /// The rejected bytes, handed back.
    Vec<u8> into_vec() && { return static_cast<Vec<u8>&&>(bytes_); }
    Bytes as_bytes() const { return bytes_.as_slice(); }
    /// "nul byte found in data".
    static Str description() { return "nul byte found in data"; }

   private:
    usize position_;
    Vec<u8> bytes_;
};

/// A buffer given to CString::from_vec_with_nul did not end in its only NUL.
class FromVecWithNulError {
   public:
    FromVecWithNulError(FromBytesWithNulErrorKind kind, Vec<u8> bytes)
        : error_kind_(kind), bytes_(static_cast<Vec<u8>&&>(bytes)) {}
    FromBytesWithNulErrorKind error_kind() const { return error_kind_; }
    Bytes as_bytes() const { return bytes_.as_slice(); }
    /// The rejected buffer, handed back.
    Vec<u8> into_bytes() && { return static_cast<Vec<u8>&&>(bytes_); }

   private:
    FromBytesWithNulErrorKind error_kind_;
    Vec<u8> bytes_;
};

class IntoStringError;

class CString {
   public:
    /// The empty C string: one NUL byte (allocated).
    QUOR_API CString();
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    CString(CString&&) noexcept = default;
    CString& operator=(CString&&) noexcept = default;
    ~CString() = default;

    /// A copy of `bytes` with a NUL appended, or NulError (with the copy)
    /// when they contain a NUL. Panics "called `Option::unwrap()` on a
    /// `None` value" for a length of the largest machine word.
    QUOR_API static Result<CString, NulError> new_(Bytes bytes, const Location& loc = Location::caller());
    static Result<CString, NulError> new_(Str text, const Location& loc = Location::caller()) {
        return new_(text.as_bytes(), loc);
    }
    /// The same for a buffer the caller gives up.
    QUOR_API static Result<CString, NulError> new_(Vec<u8> bytes, const Location& loc = Location::caller());
    /// A buffer that already ends in its only NUL, or the error with the buffer.
    QUOR_API static Result<CString, FromVecWithNulError> from_vec_with_nul(Vec<u8> bytes);
    /// Unchecked: the buffer must end in its only NUL.
    QUOR_API static CString from_vec_with_nul_unchecked(Vec<u8> bytes);
    /// Unchecked: the bytes must hold no NUL; one is appended.
    QUOR_API static CString from_vec_unchecked(Vec<u8> bytes);
    /// A copy of a borrowed C string.
    static CString from(CStr s) { return from_vec_with_nul_unchecked(Vec<u8>::from(s.to_bytes_with_nul())); }
    /// Takes back a buffer released by into_raw (its length found with strlen).
    QUOR_API static CString from_raw(char* ptr);
    /// Releases the buffer to the caller (for C code that hands it back to
    /// from_raw later).
    QUOR_API char* into_raw() &&;

    CString clone() const { return from(as_c_str()); }

    CStr as_c_str() const { return CStr::from_bytes_with_nul_unchecked(inner_.as_slice()); }
    operator CStr() const { return as_c_str(); }
    const char* as_ptr() const { return reinterpret_cast<const char*>(inner_.as_ptr()); }
    /// The bytes without (with) the NUL.
    Bytes as_bytes() const { return Bytes(inner_.as_ptr(), inner_.len() - 1); }
    Bytes as_bytes_with_nul() const { return inner_.as_slice(); }
    Vec<u8> into_bytes() && {
        (void)inner_.pop();
        return static_cast<Vec<u8>&&>(inner_);
    }
    Vec<u8> into_bytes_with_nul() && { return static_cast<Vec<u8>&&>(inner_); }
    /// The bytes as a String, or the C string back with the Utf8Error.
    QUOR_API Result<String, IntoStringError> into_string() &&;
    /// The same buffer as an owned CStr box; does not allocate.
    QUOR_API boxed::Box<CStr> into_boxed_c_str() &&;

    friend bool operator==(const CString& a, const CString& b) { return a.as_c_str() == b.as_c_str(); }
    friend ::std::strong_ordering operator<=>(const CString& a, const CString& b) {
        return a.as_c_str() <=> b.as_c_str();
    }

   private:
    explicit CString(Vec<u8> v) : inner_(static_cast<Vec<u8>&&>(v)) {}
    Vec<u8> inner_;  // the bytes, then NUL; capacity == length
};

/// CString::into_string met bytes that are not UTF-8.
class IntoStringError {
   public:
    IntoStringError(CString inner, core::str::Utf8Error error) : inner_(static_cast<CString&&>(inner)), error_(error) {}
    /// The C string, handed back.
    CString into_cstring() && { return static_cast<CString&&>(inner_); }
    const CString& inner() const { return inner_; }
    core::str::Utf8Error utf8_error() const { return error_; }
    /// The cause: the Utf8Error, through the error interface.
    Option<core::error::DynError> source() const { return core::error::DynError::of(error_); }
    /// "C string contained non-utf8 bytes".
    static Str description() { return "C string contained non-utf8 bytes"; }

   private:
    CString inner_;
    core::str::Utf8Error error_;
};

}  // namespace quor::alloc::ffi::c_str

namespace quor::alloc::boxed {

/// An owned C string of fixed length (`Box<CStr>`): exactly the bytes and
/// their NUL on the heap. CString::into_boxed_c_str and into_c_string move
/// the buffer between the two without copying. A moved-from box owns
/// nothing: reading it (`*b`, as_c_str, clone, into_c_string, comparison,
/// formatting) panics "called `*` on a moved-from Box" (naming the call);
/// `as_ptr()` gives null.
template <>
class Box<core::ffi::CStr> {
   public:
    using CStr = core::ffi::CStr;
    using CString = ffi::c_str::CString;

    /// The empty C string: one NUL byte (allocated).
    Box() : Box(CString()) {}
    /// A copy of a borrowed C string.
    static Box from(CStr s) { return CString::from(s).into_boxed_c_str(); }
    /// Takes over the buffer of a CString.
    explicit Box(CString s) : Box(static_cast<CString&&>(s).into_boxed_c_str()) {}

    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    Box(Box&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.ptr_ = nullptr; }
    Box& operator=(Box&& o) noexcept {
        if (this != &o) {
            destroy();
            ptr_ = o.ptr_;
            len_ = o.len_;
            o.ptr_ = nullptr;
        }
        return *this;
    }
    ~Box() { destroy(); }

    Box clone(const Location& loc = Location::caller()) const {
        return from(checked("called `Box::clone()` on a moved-from Box", loc));
    }

    CStr as_c_str(const Location& loc = Location::caller()) const {
        return checked("called `Box::as_c_str()` on a moved-from Box", loc);
    }
    operator CStr() const { return checked("called `Box::as_c_str()` on a moved-from Box", Location::caller()); }
    friend CStr operator*(core::detail::DerefAt<Box> d) { return d.o->checked("called `*` on a moved-from Box", d.loc); }
    friend CStr operator*(core::detail::DerefConstAt<Box> d) {
        return d.o->checked("called `*` on a moved-from Box", d.loc);
    }
    /// The bytes' address without a check: null for a moved-from box.
    const char* as_ptr() const { return reinterpret_cast<const char*>(ptr_); }
    /// The buffer back as a CString; does not allocate.
    CString into_c_string(const Location& loc = Location::caller()) && {
        (void)checked("called `Box::into_c_string()` on a moved-from Box", loc);
        u8* p = ptr_;
        ptr_ = nullptr;
        return CString::from_vec_with_nul_unchecked(Vec<u8>::from_raw_parts(p, len_, len_));
    }

    friend bool operator==(const Box& a, const Box& b) { return a.as_c_str() == b.as_c_str(); }

   private:
    friend class ffi::c_str::CString;
    Box(u8* ptr, usize len) : ptr_(ptr), len_(len) {}
    CStr checked(core::panicking::StaticStr message, const Location& loc) const {
        if (ptr_ == nullptr) [[unlikely]]
            core::detail::access_failed(message, loc);
        return CStr::from_bytes_with_nul_unchecked(Bytes(ptr_, len_));
    }
    void destroy() {
        if (ptr_ != nullptr) __quor_dealloc(ptr_, len_, 1);
        ptr_ = nullptr;
    }
    u8* ptr_;    // len_ bytes, the last one NUL
    usize len_;  // with the NUL
};

}  // namespace quor::alloc::boxed

namespace quor::alloc::ffi {
using c_str::CString;
using c_str::FromVecWithNulError;
using c_str::IntoStringError;
using c_str::NulError;
}  // namespace quor::alloc::ffi

namespace quor::core::fmt {
template <>
struct Debug<::quor::alloc::boxed::Box<ffi::c_str::CStr>> {
    static Result fmt(const ::quor::alloc::boxed::Box<ffi::c_str::CStr>& s, Formatter& f) {
        return debug_escaped_bytes(s.as_c_str().to_bytes(), f);
    }
};
template <>
struct Debug<::quor::alloc::ffi::c_str::CString> {
    static Result fmt(const ::quor::alloc::ffi::c_str::CString& s, Formatter& f) {
        return debug_escaped_bytes(s.as_bytes(), f);
    }
};
/// "NulError(1, [97, 0, 98])".
template <>
struct Debug<::quor::alloc::ffi::c_str::NulError> {
    QUOR_API static Result fmt(const ::quor::alloc::ffi::c_str::NulError& e, Formatter& f);
};
/// "nul byte found in provided data at position: {p}".
template <>
struct Display<::quor::alloc::ffi::c_str::NulError> {
    QUOR_API static Result fmt(const ::quor::alloc::ffi::c_str::NulError& e, Formatter& f);
};
/// "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [..] }".
template <>
struct Debug<::quor::alloc::ffi::c_str::FromVecWithNulError> {
    QUOR_API static Result fmt(const ::quor::alloc::ffi::c_str::FromVecWithNulError& e, Formatter& f);
};
/// "data provided contains an interior nul byte at pos {p}" or "data
/// provided is not nul terminated".
template <>
struct Display<::quor::alloc::ffi::c_str::FromVecWithNulError> {
    QUOR_API static Result fmt(const ::quor::alloc::ffi::c_str::FromVecWithNulError& e, Formatter& f);
};
/// "IntoStringError { inner: \"..\", error: Utf8Error { .. } }".
template <>
struct Debug<::quor::alloc::ffi::c_str::IntoStringError> {
    QUOR_API static Result fmt(const ::quor::alloc::ffi::c_str::IntoStringError& e, Formatter& f);
};
/// "C string contained non-utf8 bytes", padded.
template <>
struct Display<::quor::alloc::ffi::c_str::IntoStringError> {
    QUOR_API static Result fmt(const ::quor::alloc::ffi::c_str::IntoStringError& e, Formatter& f);
};
}  // namespace quor::core::fmt
