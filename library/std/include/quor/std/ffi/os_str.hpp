// OsStr and OsString: the byte strings of the operating system.
//
//   OsStr name = "résumé.txt";                 // from a literal, Str or String
//   OsStr raw = OsStr::from_bytes(bytes);      // any bytes (no encoding assumed)
//   println("{}"_f, name);                     // lossy UTF-8
//   Option<Str> text = name.to_str();          // None unless valid UTF-8
//
// A name on this platform is any sequence of bytes. Zero bytes may be
// held; they are refused only where a C string is built for a system call.
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/core/str/lossy.hpp>
#include <quor/std/sys/unix/os_str.hpp>

namespace quor::std::ffi {

class OsString;

/// A borrowed OS string: a view of bytes, valid while they are.
class OsStr {
   public:
    constexpr OsStr() : inner_{Bytes()} {}
    /// The bytes of a C string, its terminator left out: a string literal,
    /// argv[i], or a name in a buffer. For other bytes (zeros included)
    /// use from_bytes.
    OsStr(const char* c_string)
        : inner_{Bytes(reinterpret_cast<const u8*>(c_string), __builtin_strlen(c_string))} {}
    OsStr(Str s) : inner_{s.as_bytes()} {}
    OsStr(const String& s) : inner_{s.as_bytes()} {}
    OsStr(const OsString& s);
    /// Any bytes (the Unix extension OsStrExt::from_bytes).
    static constexpr OsStr from_bytes(Bytes b) { return OsStr(sys::unix::os_str::Slice{b}); }
    static constexpr OsStr from_inner(sys::unix::os_str::Slice s) { return OsStr(s); }
    constexpr const sys::unix::os_str::Slice& as_inner() const { return inner_; }

    constexpr Bytes as_bytes() const { return inner_.inner; }
    constexpr usize len() const { return inner_.inner.len(); }
    constexpr bool is_empty() const { return inner_.inner.is_empty(); }

    Option<Str> to_str() const { return inner_.to_str(); }
    Cow<Str> to_string_lossy() const { return inner_.to_string_lossy(); }
    OsString to_os_string() const;
    OsString to_owned() const;
    OsString to_ascii_lowercase() const;
    OsString to_ascii_uppercase() const;
    bool eq_ignore_ascii_case(OsStr other) const;

    friend bool operator==(OsStr a, OsStr b) { return a.as_bytes() == b.as_bytes(); }
    friend ::std::strong_ordering operator<=>(OsStr a, OsStr b) {
        return Str::from_utf8_unchecked(a.as_bytes()) <=> Str::from_utf8_unchecked(b.as_bytes());
    }

   private:
    constexpr explicit OsStr(sys::unix::os_str::Slice s) : inner_(s) {}
    sys::unix::os_str::Slice inner_;
};

/// An owned, growable OS string. Text may also be appended through
/// core::fmt::Write (write_str appends the UTF-8 bytes).
class OsString {
   public:
    OsString() = default;
    static OsString new_() { return OsString(); }
    static OsString with_capacity(usize n) { return OsString(Vec<u8>::with_capacity(n)); }
    OsString(OsStr s) : inner_{Vec<u8>::from(s.as_bytes())} {}
    OsString(const char* c_string) : OsString(OsStr(c_string)) {}
    OsString(Str s) : OsString(OsStr(s)) {}
    /// Takes the bytes of `s` as they are.
    static OsString from(String s) { return OsString(sys::unix::os_str::Buf::from_string(static_cast<String&&>(s))); }
    static OsString from(OsStr s) { return OsString(s); }
    /// Takes any bytes (OsStringExt::from_vec).
    static OsString from_vec(Vec<u8> v) { return OsString(static_cast<Vec<u8>&&>(v)); }
    static OsString from_inner(sys::unix::os_str::Buf b) { return OsString(static_cast<sys::unix::os_str::Buf&&>(b)); }

    OsString(const OsString&) = delete;
    OsString& operator=(const OsString&) = delete;
    OsString(OsString&&) noexcept = default;
    OsString& operator=(OsString&&) noexcept = default;
    OsString clone() const { return OsString(as_os_str()); }

    OsStr as_os_str() const { return OsStr::from_bytes(inner_.inner.as_slice()); }
    operator OsStr() const { return as_os_str(); }
    Bytes as_bytes() const { return inner_.inner.as_slice(); }
    usize len() const { return inner_.inner.len(); }
    bool is_empty() const { return inner_.inner.is_empty(); }
    const sys::unix::os_str::Buf& as_inner() const { return inner_; }
    sys::unix::os_str::Buf& as_inner_mut() { return inner_; }

    /// The text, or this same string back when it is not UTF-8.
    Result<String, OsString> into_string() && {
        auto r = static_cast<sys::unix::os_str::Buf&&>(inner_).into_string();
        if (r.is_ok()) return Ok(static_cast<decltype(r)&&>(r).unwrap_unchecked());
        return Err(OsString(static_cast<decltype(r)&&>(r).unwrap_err_unchecked()));
    }
    Vec<u8> into_vec() && { return static_cast<Vec<u8>&&>(inner_.inner); }

    void push(OsStr s) { inner_.push_slice(s.as_inner()); }
    usize capacity() const { return inner_.inner.capacity(); }
    void reserve(usize n) { inner_.inner.reserve(n); }
    void reserve_exact(usize n) { inner_.inner.reserve_exact(n); }
    void shrink_to_fit() { inner_.inner.shrink_to_fit(); }
    void clear() { inner_.inner.clear(); }
    void make_ascii_lowercase();
    void make_ascii_uppercase();

    /// Appends the UTF-8 bytes of `s` (a TextSink for core::fmt::write).
    QUOR_API core::fmt::Result write_str(Str s);

    friend bool operator==(const OsString& a, const OsString& b) { return a.as_os_str() == b.as_os_str(); }
    friend bool operator==(const OsString& a, OsStr b) { return a.as_os_str() == b; }
    friend ::std::strong_ordering operator<=>(const OsString& a, const OsString& b) {
        return a.as_os_str() <=> b.as_os_str();
    }

   private:
    explicit OsString(Vec<u8>&& v) : inner_{static_cast<Vec<u8>&&>(v)} {}
    explicit OsString(sys::unix::os_str::Buf&& b) : inner_(static_cast<sys::unix::os_str::Buf&&>(b)) {}
    sys::unix::os_str::Buf inner_;
};

inline OsStr::OsStr(const OsString& s) : inner_{s.as_bytes()} {}
inline OsString OsStr::to_os_string() const { return OsString(*this); }
inline OsString OsStr::to_owned() const { return OsString(*this); }
inline OsString OsStr::to_ascii_lowercase() const { return OsString::from_vec(inner_.to_ascii_lowercase()); }
inline OsString OsStr::to_ascii_uppercase() const { return OsString::from_vec(inner_.to_ascii_uppercase()); }

/// Formats bytes for people: valid UTF-8 as text (padded as a whole),
/// invalid sequences as U+FFFD; only the valid tail after the last invalid
/// sequence is padded.
QUOR_API core::fmt::Result display_lossy(Bytes bytes, core::fmt::Formatter& f);

}  // namespace quor::std::ffi

namespace quor {
using std::ffi::OsStr;
using std::ffi::OsString;
}  // namespace quor

namespace quor::core::fmt {
template <>
struct Display<std::ffi::OsStr> {
    static Result fmt(const std::ffi::OsStr& s, Formatter& f) { return std::ffi::display_lossy(s.as_bytes(), f); }
};
template <>
struct Display<std::ffi::OsString> {
    static Result fmt(const std::ffi::OsString& s, Formatter& f) { return std::ffi::display_lossy(s.as_bytes(), f); }
};
/// The quoted, escaped form; each invalid byte as \xHH.
template <>
struct Debug<std::ffi::OsStr> {
    static Result fmt(const std::ffi::OsStr& s, Formatter& f) {
        return Debug<str::lossy::Debug>::fmt(str::lossy::Debug(s.as_bytes()), f);
    }
};
template <>
struct Debug<std::ffi::OsString> {
    static Result fmt(const std::ffi::OsString& s, Formatter& f) {
        return Debug<str::lossy::Debug>::fmt(str::lossy::Debug(s.as_bytes()), f);
    }
};
}  // namespace quor::core::fmt
