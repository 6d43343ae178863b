// Character parsing and the texts of the character conversion errors.
#include <quor/core/char/convert.hpp>

#include <quor/core/fmt/builders.hpp>

namespace quor::core::char_ {

// Parses a text that must hold exactly one character, and supplies the panic and the wording for
// failed character conversions. The parser reports empty or overlong input through ParseCharError,
// whose kind selects the description and the Debug name.
void to_digit_radix_fail(const Location& loc) { panicking::panic("to_digit: radix is too high (maximum 36)", loc); }

namespace convert {
Str ParseCharError::description() const {
    return kind_ == CharErrorKind::EmptyString ? Str("cannot parse char from empty string")
                                               : Str("too many characters in string");
}
}  // namespace convert

}  // namespace quor::core::char_

namespace quor::core::str {

Result<Char, char_::convert::ParseCharError> FromStr<Char>::from_str(Str s) {
    using char_::convert::CharErrorKind;
    using char_::convert::ParseCharError;
    // Must come before the read of p[0], since an empty text has no first byte.
    if (s.is_empty()) return ::quor::Err(ParseCharError(CharErrorKind::EmptyString));
    // Str is valid UTF-8: the first byte gives the length of the first character.
    const u8* p = reinterpret_cast<const u8*>(s.as_ptr());
    u8 b = p[0];
    // These thresholds suffice only because valid UTF-8 never starts with a continuation byte. It
    // also never cuts a character short, so a length other than w means more characters follow.
    usize w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (s.len() != w) return ::quor::Err(ParseCharError(CharErrorKind::TooManyChars));
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for widths 2, 3 and 4. For C3 A9,
    // 0xC3 gives 3, and 3 << 6 | 0x29 is U+00E9.
    u32 v = w == 1 ? b : u32(b) & (0x7F >> w);
    for (usize k = 1; k < w; ++k) v = (v << 6) | (p[k] & 0x3F);
    return ::quor::Ok(static_cast<Char>(v));
}

}  // namespace quor::core::str

namespace quor::core::fmt {

Result Debug<char_::convert::CharErrorKind>::fmt(char_::convert::CharErrorKind k, Formatter& f) {
    return f.write_str(k == char_::convert::CharErrorKind::EmptyString ? Str("EmptyString") : Str("TooManyChars"));
}

Result Debug<char_::convert::ParseCharError>::fmt(char_::convert::ParseCharError e, Formatter& f) {
    char_::convert::CharErrorKind kind = e.kind();
    return f.debug_struct("ParseCharError").field("kind", kind).finish();
}

Result Debug<char_::convert::CharTryFromError>::fmt(char_::convert::CharTryFromError, Formatter& f) {
    static constexpr Unit unit{};
    return f.debug_tuple("CharTryFromError").field(unit).finish();
}

Result Debug<char_::TryFromCharError>::fmt(char_::TryFromCharError, Formatter& f) {
    static constexpr Unit unit{};
    return f.debug_tuple("TryFromCharError").field(unit).finish();
}

}  // namespace quor::core::fmt
