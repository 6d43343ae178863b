// Decoding UTF-16: 16-bit units to characters, with unpaired surrogates
// reported as errors.
//
//   for (auto r : char_::decode_utf16(units))
//       if (r.is_ok()) use(r.value()); else report(r.error().unpaired_surrogate());
#pragma once

#include <quor/core/detail/next_cursor.hpp>
#include <quor/core/result.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::char_::decode {

/// A surrogate unit with no partner: a trailing surrogate (DC00 to DFFF)
/// on its own, or a leading one (D800 to DBFF) not followed by a trailing one.
class DecodeUtf16Error {
   public:
    constexpr explicit DecodeUtf16Error(u16 code) : code_(code) {}
    /// The unpaired surrogate.
    constexpr u16 unpaired_surrogate() const { return code_; }
    friend constexpr bool operator==(DecodeUtf16Error, DecodeUtf16Error) = default;

   private:
    u16 code_;
};

/// The characters of a sequence of UTF-16 units, each one an Ok character
/// or an error for an unpaired surrogate; decoding goes on after an error.
/// Borrows the units; nothing allocates.
class DecodeUtf16 {
   public:
    using Item = Result<Char, DecodeUtf16Error>;

    constexpr explicit DecodeUtf16(Slice<const u16> units) : ptr_(units.begin()), end_(units.end()) {}

    /// The next character or error, or None at the end.
    constexpr Option<Item> next() {
        u16 u;
        if (buf_.is_some()) {
            u = *buf_;
            buf_ = None;
        } else if (ptr_ != end_) {
            u = *ptr_++;
        } else {
            return {};
        }
        if (u < 0xD800 || u > 0xDFFF) return Item(Ok(static_cast<Char>(u)));
        if (u >= 0xDC00) return Item(Err(DecodeUtf16Error(u)));  // a trailing surrogate first
        if (ptr_ == end_) return Item(Err(DecodeUtf16Error(u)));
        u16 u2 = *ptr_++;
        if (u2 < 0xDC00 || u2 > 0xDFFF) {
            // Not a trailing surrogate: it starts the next step.
            buf_ = u2;
            return Item(Err(DecodeUtf16Error(u)));
        }
        u32 c = (((u32(u) & 0x3FF) << 10) | (u32(u2) & 0x3FF)) + 0x10000;
        return Item(Ok(static_cast<Char>(c)));
    }

    /// Bounds on the number of items left: each item takes one or two units.
    constexpr usize lower_bound() const {
        usize n = remaining_units();
        return (n + 1) / 2;
    }
    constexpr usize upper_bound() const { return remaining_units(); }

    constexpr core::detail::NextCursor<DecodeUtf16> begin() const { return core::detail::NextCursor<DecodeUtf16>(*this); }
    constexpr core::detail::NextEnd end() const { return {}; }

   private:
    constexpr usize remaining_units() const { return static_cast<usize>(end_ - ptr_) + (buf_.is_some() ? 1 : 0); }

    const u16* ptr_;
    const u16* end_;
    Option<u16> buf_;
};

/// The same iterator under its descriptive name.
using Utf16Decoder = DecodeUtf16;

}  // namespace quor::core::char_::decode

namespace quor::core::char_ {

using decode::DecodeUtf16;
using decode::DecodeUtf16Error;

/// Decodes `units` as UTF-16, one character or error per step.
constexpr DecodeUtf16 decode_utf16(Slice<const u16> units) { return DecodeUtf16(units); }

}  // namespace quor::core::char_

namespace quor::core::fmt {
/// "unpaired surrogate found: {code:x}".
template <>
struct Display<char_::decode::DecodeUtf16Error> {
    QUOR_API static Result fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f);
};
/// `DecodeUtf16Error { code: 55296 }`.
template <>
struct Debug<char_::decode::DecodeUtf16Error> {
    QUOR_API static Result fmt(const char_::decode::DecodeUtf16Error& e, Formatter& f);
};
}  // namespace quor::core::fmt
