// The inner forms of OsStr and OsString on Unix: plain bytes, no encoding.
#pragma once

#include <quor/alloc/borrow.hpp>
#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>

namespace quor::std::sys::unix::os_str {

/// A borrowed byte string of the operating system.
struct Slice {
    Bytes inner;

    /// The bytes as text when they are valid UTF-8.
    QUOR_API Option<Str> to_str() const;
    /// Borrowed text when valid; otherwise an owned copy with each maximal
    /// invalid sequence replaced by U+FFFD. Allocates only in that case.
    QUOR_API Cow<Str> to_string_lossy() const;
    /// A copy in which only A–Z / a–z change case.
    QUOR_API Vec<u8> to_ascii_lowercase() const;
    QUOR_API Vec<u8> to_ascii_uppercase() const;
};

/// An owned, growable byte string of the operating system.
struct Buf {
    Vec<u8> inner;

    /// The text when the bytes are UTF-8; otherwise the same bytes back.
    QUOR_API Result<String, Buf> into_string() &&;
    static Buf from_string(String s) { return Buf{static_cast<String&&>(s).into_bytes()}; }
    void push_slice(Slice s) { inner.extend_from_slice(s.inner); }
    Slice as_slice() const { return Slice{inner.as_slice()}; }
};

}  // namespace quor::std::sys::unix::os_str
