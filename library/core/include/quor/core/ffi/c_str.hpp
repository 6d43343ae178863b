// CStr: a borrowed NUL-terminated byte string, as the C library takes them.
//
//   auto c = CStr::from_bytes_with_nul(bytes);   // Result<CStr, FromBytesWithNulError>
//   ::open(c.value().as_ptr(), ...);
//
// A CStr views n + 1 bytes: n bytes without NUL, then the NUL. Views never
// own or allocate; the owning counterpart is alloc::ffi::CString.
#pragma once

#include <compare>

#include <quor/core/fmt/argument.hpp>
#include <quor/core/result.hpp>
#include <quor/core/str.hpp>
#include <quor/core/str/error.hpp>

namespace quor::alloc::borrow {
template <class B>
class Cow;
}
namespace quor::alloc::ffi::c_str {
class CString;
}

namespace quor::core::ffi::c_str {

/// Why bytes are not one C string: a NUL before the end, or no NUL at the end.
struct FromBytesWithNulErrorKind {
    enum Tag : u8 { InteriorNul = 0, NotNulTerminated = 1 };
    Tag tag;
    usize position;  // of the NUL, for InteriorNul

    static constexpr FromBytesWithNulErrorKind interior_nul(usize p) { return {InteriorNul, p}; }
    static constexpr FromBytesWithNulErrorKind not_nul_terminated() { return {NotNulTerminated, 0}; }
    friend constexpr bool operator==(FromBytesWithNulErrorKind a, FromBytesWithNulErrorKind b) {
        return a.tag == b.tag && (a.tag != InteriorNul || a.position == b.position);
    }
};

/// The failure of CStr::from_bytes_with_nul.
struct FromBytesWithNulError {
    FromBytesWithNulErrorKind kind;
    /// "data provided contains an interior nul byte" or "data provided is
    /// not nul terminated".
    QUOR_API Str description() const;
    friend constexpr bool operator==(FromBytesWithNulError, FromBytesWithNulError) = default;
};

/// The failure of CStr::from_bytes_until_nul: there is no NUL.
struct FromBytesUntilNulError {
    friend constexpr bool operator==(FromBytesUntilNulError, FromBytesUntilNulError) = default;
};

/// The first NUL in `bytes`: the library's byte search from 16 bytes on, a
/// plain loop below.
QUOR_API Option<usize> find_nul(Bytes bytes);

[[noreturn]] QUOR_API QUOR_COLD void index_fail(usize index, usize len, const Location& loc);

class CStr {
   public:
    /// The C string at `ptr`, up to its NUL (found with strlen). `ptr` must
    /// point at a NUL-terminated sequence that outlives the view.
    static CStr from_ptr(const char* ptr) { return CStr(ptr, __builtin_strlen(ptr)); }
    /// The bytes as a C string when they end in their only NUL.
    QUOR_API static Result<CStr, FromBytesWithNulError> from_bytes_with_nul(Bytes bytes);
    /// The bytes up to and including the first NUL; what follows is ignored.
    QUOR_API static Result<CStr, FromBytesUntilNulError> from_bytes_until_nul(Bytes bytes);
    /// The bytes as a C string, unchecked: they must end in their only NUL.
    static CStr from_bytes_with_nul_unchecked(Bytes bytes) {
        return CStr(reinterpret_cast<const char*>(bytes.as_ptr()), bytes.len() - 1);
    }
    /// A string literal, checked at compile time to hold no NUL.
    template <usize N>
    consteval CStr(const char (&literal)[N]) : ptr_(literal), len_(N - 1) {
        for (usize i = 0; i + 1 < N; ++i)
            if (literal[i] == 0) interior_nul_in_literal();
    }

    /// The NUL-terminated bytes for the C library.
    constexpr const char* as_ptr() const { return ptr_; }
    /// The number of bytes without the NUL.
    constexpr usize count_bytes() const { return len_; }
    constexpr bool is_empty() const { return len_ == 0; }
    /// The bytes without the NUL.
    Bytes to_bytes() const { return Bytes(reinterpret_cast<const u8*>(ptr_), len_); }
    /// The bytes with the NUL.
    Bytes to_bytes_with_nul() const { return Bytes(reinterpret_cast<const u8*>(ptr_), len_ + 1); }
    /// The bytes as text, or where they stop being UTF-8.
    Result<Str, str::Utf8Error> to_str() const { return Str::from_utf8(to_bytes()); }
    /// The bytes as text, invalid sequences replaced by U+FFFD: borrowed
    /// when they are UTF-8, else a new String (quor/alloc/ffi/c_str.hpp).
    QUOR_API ::quor::alloc::borrow::Cow<Str> to_string_lossy() const;
    /// An owned copy (quor/alloc/ffi/c_str.hpp).
    QUOR_API ::quor::alloc::ffi::c_str::CString to_owned() const;
    /// Copies the bytes into `target`, reusing its block.
    QUOR_API void clone_into(::quor::alloc::ffi::c_str::CString& target) const;

    /// The view from byte `k` on (the NUL included); panics with "index out
    /// of bounds: the len is {n + 1} but the index is {k}" when k > n.
    CStr slice_from(usize k, const Location& loc = Location::caller()) const {
        if (k > len_) [[unlikely]]
            index_fail(k, len_ + 1, loc);
        return CStr(ptr_ + k, len_ - k);
    }

    /// Bytewise, without the NUL.
    friend bool operator==(const CStr& a, const CStr& b) { return a.to_bytes() == b.to_bytes(); }
    friend ::std::strong_ordering operator<=>(const CStr& a, const CStr& b) {
        return Str::from_utf8_unchecked(a.to_bytes()) <=> Str::from_utf8_unchecked(b.to_bytes());
    }

   private:
    constexpr CStr(const char* ptr, usize len) : ptr_(ptr), len_(len) {}
    static void interior_nul_in_literal();  // never defined: names the compile error

    const char* ptr_;  // len_ bytes, then NUL
    usize len_;
};

}  // namespace quor::core::ffi::c_str

namespace quor::core::ffi {
using c_str::CStr;
using c_str::FromBytesUntilNulError;
using c_str::FromBytesWithNulError;
}  // namespace quor::core::ffi

namespace quor::core::fmt {
/// Writes `bytes` between double quotes, each byte in its ASCII escape:
/// \t \n \r \" \' \\, printable ASCII as itself, the rest as \xNN.
QUOR_API Result debug_escaped_bytes(Bytes bytes, Formatter& f);

template <>
struct Debug<ffi::c_str::CStr> {
    static Result fmt(const ffi::c_str::CStr& s, Formatter& f) { return debug_escaped_bytes(s.to_bytes(), f); }
};
/// "InteriorNul(3)" or "NotNulTerminated".
template <>
struct Debug<ffi::c_str::FromBytesWithNulErrorKind> {
    QUOR_API static Result fmt(const ffi::c_str::FromBytesWithNulErrorKind& k, Formatter& f);
};
/// "FromBytesWithNulError { kind: InteriorNul(3) }".
template <>
struct Debug<ffi::c_str::FromBytesWithNulError> {
    QUOR_API static Result fmt(const ffi::c_str::FromBytesWithNulError& e, Formatter& f);
};
/// The description, and " at byte pos {p}" for an interior NUL.
template <>
struct Display<ffi::c_str::FromBytesWithNulError> {
    QUOR_API static Result fmt(const ffi::c_str::FromBytesWithNulError& e, Formatter& f);
};
/// "FromBytesUntilNulError(())".
template <>
struct Debug<ffi::c_str::FromBytesUntilNulError> {
    QUOR_API static Result fmt(const ffi::c_str::FromBytesUntilNulError& e, Formatter& f);
};
/// "data provided does not contain a nul".
template <>
struct Display<ffi::c_str::FromBytesUntilNulError> {
    QUOR_API static Result fmt(const ffi::c_str::FromBytesUntilNulError& e, Formatter& f);
};
}  // namespace quor::core::fmt
