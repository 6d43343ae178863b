// String: an owned, growable UTF-8 text.
//
// A String is a Vec<u8> that always holds valid UTF-8. It is move-only
// (clone() copies it) and grows by RawVec's policy, with the same failure
// handling as Vec. It takes formatted text (a core::fmt::TextSink, lent the
// Write interface for each call, so String itself has no virtual table):
// formatting into it appends, and never fails.
#pragma once

#include <quor/alloc/borrow.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/core/fmt.hpp>
#include <quor/core/hash/hash.hpp>
#include <quor/core/str/error.hpp>

namespace quor::alloc::string {

using collections::TryReserveError;
using core::str::Utf8Error;
using vec::Vec;

/// The failure of String::from_utf8: the rejected bytes, handed back, and
/// where validation failed. Display: the Utf8Error's text.
class FromUtf8Error {
   public:
    FromUtf8Error(Vec<u8> bytes, Utf8Error error) : bytes_(static_cast<Vec<u8>&&>(bytes)), error_(error) {}

    /// The rejected bytes.
    Bytes as_bytes() const { return bytes_.as_slice(); }
    /// The rejected bytes, taking the buffer back.
    Vec<u8> into_bytes() && { return static_cast<Vec<u8>&&>(bytes_); }
    /// Where and how the bytes stop being UTF-8.
    Utf8Error utf8_error() const { return error_; }
    static constexpr Str description() { return "invalid utf-8"; }

    FromUtf8Error clone() const { return FromUtf8Error(bytes_.clone(), error_); }
    friend bool operator==(const FromUtf8Error& a, const FromUtf8Error& b) {
        return a.bytes_ == b.bytes_ && a.error_ == b.error_;
    }

   private:
    Vec<u8> bytes_;
    Utf8Error error_;
};

/// The failure of String::from_utf16: the units held a lone surrogate.
/// Display: "invalid utf-16: lone surrogate found".
struct FromUtf16Error {
    static constexpr Str description() { return "invalid utf-16"; }
    friend constexpr bool operator==(FromUtf16Error, FromUtf16Error) { return true; }
};

class QUOR_API String {
   public:
    /// The empty string; allocates nothing. Constant-initialisable.
    constexpr String() = default;
    static constexpr String new_() { return String(); }
    /// An empty string with room for exactly `capacity` bytes.
    static String with_capacity(usize capacity) { return String(Vec<u8>::with_capacity(capacity)); }
    /// A copy of `s` (capacity = its length).
    static String from(Str s) { return String(Vec<u8>::from(s.as_bytes())); }
    /// `String s{"text"}`: the same as from("text"). Explicit, as it allocates.
    explicit String(Str s) : String(from(s)) {}
    /// The bytes as a string, unchecked: they must be valid UTF-8.
    static String from_utf8_unchecked(Vec<u8> bytes) { return String(static_cast<Vec<u8>&&>(bytes)); }
    /// The bytes as a string, taking the buffer over, when they are UTF-8;
    /// else FromUtf8Error holding the buffer. Does not allocate.
    [[nodiscard]] static Result<String, FromUtf8Error> from_utf8(Vec<u8> bytes);
    /// The bytes as text: borrowed when they are all valid UTF-8, otherwise
    /// a new string (capacity = the input length) with one U+FFFD for each
    /// invalid piece.
    static Cow<Str> from_utf8_lossy(Bytes bytes);
    /// The text of UTF-16 units (capacity = the number of units), or
    /// FromUtf16Error at the first unpaired surrogate.
    [[nodiscard]] static Result<String, FromUtf16Error> from_utf16(Slice<const u16> units);
    /// The text of UTF-16 units with each unpaired surrogate as U+FFFD.
    static String from_utf16_lossy(Slice<const u16> units);

    String(const String&) = delete;
    String& operator=(const String&) = delete;
    constexpr String(String&& o) noexcept : vec_(static_cast<Vec<u8>&&>(o.vec_)) {}
    String& operator=(String&& o) noexcept {
        vec_ = static_cast<Vec<u8>&&>(o.vec_);
        return *this;
    }
    constexpr ~String() = default;

    /// A copy with capacity = length.
    String clone() const { return from(as_str()); }

    // ---- views -------------------------------------------------------
    Str as_str() const { return Str::from_utf8_unchecked(as_bytes()); }
    operator Str() const { return as_str(); }
    /// Hashes as its Str, so a String-keyed map is looked up by Str.
    template <class H>
    void hash(H& h) const {
        core::hash::hash(as_str(), h);
    }
    Bytes as_bytes() const { return vec_.as_slice(); }
    const u8* as_ptr() const { return vec_.as_ptr(); }
    /// The byte vector itself, unchecked: the caller keeps it valid UTF-8.
    Vec<u8>& as_mut_vec() { return vec_; }
    /// The bytes, taking the buffer over.
    Vec<u8> into_bytes() && { return static_cast<Vec<u8>&&>(vec_); }
    /// The bytes as a contiguous range: as_ptr() and len() under their C++ names.
    const char* data() const { return reinterpret_cast<const char*>(vec_.begin()); }
    usize size() const { return vec_.len(); }
    const char* begin() const { return reinterpret_cast<const char*>(vec_.begin()); }
    const char* end() const { return reinterpret_cast<const char*>(vec_.end()); }

    usize len() const { return vec_.len(); }
    bool is_empty() const { return vec_.is_empty(); }
    usize capacity() const { return vec_.capacity(); }
    bool is_char_boundary(usize i) const { return as_str().is_char_boundary(i); }

    // ---- capacity (in bytes, as Vec's) -------------------------------
    void reserve(usize additional) { vec_.reserve(additional); }
    void reserve_exact(usize additional) { vec_.reserve_exact(additional); }
    [[nodiscard]] Result<Unit, TryReserveError> try_reserve(usize additional) { return vec_.try_reserve(additional); }
    [[nodiscard]] Result<Unit, TryReserveError> try_reserve_exact(usize additional) {
        return vec_.try_reserve_exact(additional);
    }
    void shrink_to_fit() { vec_.shrink_to_fit(); }
    void shrink_to(usize min_capacity) { vec_.shrink_to(min_capacity); }

    // ---- editing -----------------------------------------------------
    /// Appends `s` (which may be part of this string).
    void push_str(Str s) { vec_.extend_from_slice(s.as_bytes()); }
    String& operator+=(Str s) {
        push_str(s);
        return *this;
    }
    /// `a + b`: a temporary `a` grows in place; a named one is left as it is.
    friend String operator+(String&& a, Str b) {
        a.push_str(b);
        return static_cast<String&&>(a);
    }
    friend String operator+(const String& a, Str b) {
        String out = with_capacity(a.len() + b.len());
        out.push_str(a.as_str());
        out.push_str(b);
        return out;
    }
    /// Appends the UTF-8 encoding of `c` (1 byte below 0x80, else 2 to 4).
    void push(Char c) {
        if (static_cast<u32>(c) < 0x80)
            vec_.push(static_cast<u8>(c));
        else
            push_encoded(c);
    }
    /// Removes and returns the last character, or None.
    Option<Char> pop();
    /// Cuts the string to `new_len` bytes; nothing when new_len ≥ len.
    /// Panics when new_len is not on a character boundary.
    void truncate(usize new_len, const Location& loc = Location::caller());
    void clear() { vec_.clear(); }
    /// Inserts `c` at byte index `idx`; panics when idx is past the end or
    /// not on a character boundary.
    void insert(usize idx, Char c, const Location& loc = Location::caller());
    /// Inserts `s` at byte index `idx`; panics as insert does.
    void insert_str(usize idx, Str s, const Location& loc = Location::caller());
    /// Removes and returns the character starting at byte index `idx`;
    /// panics when idx is at the end ("cannot remove a char from the end of
    /// a string"), past it or not on a boundary (the text slicing panics).
    Char remove(usize idx, const Location& loc = Location::caller());
    /// Splits off the bytes from `at` into a new string; panics when at is
    /// not on a character boundary.
    String split_off(usize at, const Location& loc = Location::caller());
    /// Keeps only the characters for which `keep(c)` is true.
    template <class F>
    void retain(F&& keep);

    // ---- formatting sink ---------------------------------------------
    /// Appends `s`; never fails.
    core::fmt::Result write_str(Str s);
    /// Appends `c`; never fails.
    core::fmt::Result write_char(Char c);

    friend bool operator==(const String& a, const String& b) { return a.as_str() == b.as_str(); }
    friend bool operator==(const String& a, Str b) { return a.as_str() == b; }
    friend ::std::strong_ordering operator<=>(const String& a, const String& b) { return a.as_str() <=> b.as_str(); }
    friend ::std::strong_ordering operator<=>(const String& a, Str b) { return a.as_str() <=> b; }

   private:
    explicit String(Vec<u8>&& v) : vec_(static_cast<Vec<u8>&&>(v)) {}
    void push_encoded(Char c);

    Vec<u8> vec_;
};

template <class F>
void String::retain(F&& keep) {
    // Decodes in place and compacts the kept characters towards the front.
    u8* p = vec_.as_mut_ptr();
    usize n = vec_.len(), read = 0, write = 0;
    vec_.set_len(0);
    while (read < n) {
        u8 b = p[read];
        usize w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        u32 c = w == 1 ? b : w == 2 ? b & 0x1F : w == 3 ? b & 0x0F : b & 0x07;
        for (usize k = 1; k < w; ++k) c = (c << 6) | (p[read + k] & 0x3F);
        if (keep(static_cast<Char>(c))) {
            if (write != read) __builtin_memmove(p + write, p + read, w);
            write += w;
        }
        read += w;
        vec_.set_len(write);  // a panicking predicate leaves the kept prefix
    }
    vec_.set_len(write);
}

namespace detail {
[[noreturn]] QUOR_API QUOR_COLD void to_string_failed(const Location& loc);
}  // namespace detail

/// The Display form of `value` as a new string. Panics "a Display
/// implementation returned an error unexpectedly: Error" when the form
/// fails.
template <class T>
    requires requires(const T& v, core::fmt::Formatter& f) { core::fmt::Display<T>::fmt(v, f); }
String to_string(const T& value, const Location& loc = Location::caller()) {
    String out;
    core::fmt::SinkAdapter<String> sink(out);
    core::fmt::Formatter f(sink);
    if (core::fmt::Display<T>::fmt(value, f).is_err()) [[unlikely]]
        detail::to_string_failed(loc);
    return out;
}

}  // namespace quor::alloc::string

// Three words, like the byte vector it wraps.
static_assert(sizeof(quor::alloc::string::String) == 3 * sizeof(void*));

namespace quor {
using alloc::string::String;
}  // namespace quor

namespace quor::alloc::borrow {
template <>
struct ToOwned<Str> {
    using Owned = string::String;
    static string::String to_owned(Str s) { return string::String::from(s); }
    static Str borrow(const string::String& s) { return s.as_str(); }
};
template <class T>
struct ToOwned<Slice<const T>> {
    using Owned = vec::Vec<T>;
    static vec::Vec<T> to_owned(Slice<const T> s) { return vec::Vec<T>::from(s); }
    static Slice<const T> borrow(const vec::Vec<T>& v) { return v.as_slice(); }
};
}  // namespace quor::alloc::borrow

namespace quor::core::fmt {
template <>
struct Display<::quor::alloc::string::String> {
    static Result fmt(const ::quor::alloc::string::String& s, Formatter& f) { return f.pad(s.as_str()); }
};
template <>
struct Display<::quor::alloc::string::FromUtf8Error> {
    static Result fmt(const ::quor::alloc::string::FromUtf8Error& e, Formatter& f) {
        return Display<str::Utf8Error>::fmt(e.utf8_error(), f);
    }
};
/// `FromUtf8Error { bytes: [...], error: Utf8Error { ... } }`.
template <>
struct Debug<::quor::alloc::string::FromUtf8Error> {
    QUOR_API static Result fmt(const ::quor::alloc::string::FromUtf8Error& e, Formatter& f);
};
template <>
struct Display<::quor::alloc::string::FromUtf16Error> {
    QUOR_API static Result fmt(const ::quor::alloc::string::FromUtf16Error& e, Formatter& f);
};
/// `FromUtf16Error(())`.
template <>
struct Debug<::quor::alloc::string::FromUtf16Error> {
    QUOR_API static Result fmt(const ::quor::alloc::string::FromUtf16Error& e, Formatter& f);
};
/// Quoted and escaped, as the text's own Debug form.
template <>
struct Debug<::quor::alloc::string::String> {
    static Result fmt(const ::quor::alloc::string::String& s, Formatter& f) { return Debug<Str>::fmt(s.as_str(), f); }
};
}  // namespace quor::core::fmt

namespace quor::core::str::pattern {
/// A String searches as its text.
template <>
struct Pattern<::quor::alloc::string::String> : Pattern<Str> {};
}  // namespace quor::core::str::pattern
