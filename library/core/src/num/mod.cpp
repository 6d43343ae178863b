// Integer parsing in radix 2 to 36, and the texts of the integer errors.
#include <quor/core/num.hpp>

#include <quor/core/fmt/builders.hpp>

namespace quor::core::num {

using error::IntErrorKind;

namespace {

// Turns text into integers of one chosen type. The templated parse checks the radix, strips at
// most one sign, then folds in digits from the left, either unchecked when the length rules out
// overflow or with a check at each step. The from_str_radix functions instantiate it per type.
// Unusable text comes back as a ParseIntError, whereas a radix outside 2 to 36 ends in a panic
// here. The remaining functions turn the error kinds into messages and Debug output.
[[noreturn]] QUOR_COLD void radix_fail(u32 radix, const Location& loc) {
    panicking::panic_fmt(core::fmt::format_args("from_str_radix_int: must lie in the range `[2, 36]` - found {}"_f, radix).get(),
                         loc);
}

// The value of byte c as a digit, or a value ≥ radix when it is none.
inline u32 digit_value(u8 c, u32 radix) {
    // The subtraction is unsigned, so a byte below '0' wraps to a huge value: '/' gives
    // 0xFFFFFFFF, which no radix accepts.
    u32 d = u32(c) - '0';
    if (radix > 10 && d >= 10) {
        // Setting bit 0x20 folds upper case onto lower: 'F' (0x46) becomes 'f', 5 past 'a', hence
        // 15. Bytes before 'a' wrap here as well, and whatever is no letter yields 36, which is
        // never below a permitted radix.
        u32 letter = u32(c | 0x20) - 'a';
        d = letter < 26 ? letter + 10 : 36;
    }
    return d;
}

template <class T>
Result<T, ParseIntError> parse(Str src, u32 radix, const Location& loc) {
    constexpr bool SIGNED = is_signed_int<T>;
    // The radix is checked before the text is looked at, so radix 1 panics even for an empty
    // string.
    if (radix < 2 || radix > 36) [[unlikely]]
        radix_fail(radix, loc);
    const u8* p = reinterpret_cast<const u8*>(src.as_ptr());
    usize n = src.len();
    // Must precede the sign test, which reads p[0].
    if (n == 0) return Err(ParseIntError(IntErrorKind::Empty));

    bool negative = false;
    if (p[0] == '+' || p[0] == '-') {
        // A sign alone is an invalid digit, not empty input. Past this test at least one byte
        // remains after the sign is removed.
        if (n == 1) return Err(ParseIntError(IntErrorKind::InvalidDigit));
        if (p[0] == '+') {
            ++p;
            --n;
        } else if (SIGNED) {
            negative = true;
            ++p;
            --n;
        }
        // An unsigned type keeps the '-', which then is an invalid digit.
    }

    const T r = static_cast<T>(radix);
    T result = 0;
    // Few enough digits cannot overflow in any radix up to 16.
    constexpr usize BOUND = sizeof(T) * 2 - (SIGNED ? 1 : 0);
    // One hex digit fills four bits, so u8 may take two digits unchecked ("ff" is 255) but i8 only
    // one, as "80" would be 128. n no longer counts a stripped sign, but leading zeros do count:
    // "007" as u8 takes the checked loop.
    if (radix <= 16 && n <= BOUND) {
        for (usize i = 0; i < n; ++i) {
            u32 d = digit_value(p[i], radix);
            if (d >= radix) return Err(ParseIntError(IntErrorKind::InvalidDigit));
            // Types narrower than int are promoted for the arithmetic; the cast brings the product
            // back to T.
            result = static_cast<T>(result * r);
            result = negative ? static_cast<T>(result - static_cast<T>(d)) : static_cast<T>(result + static_cast<T>(d));
        }
        return Ok(result);
    }
    // Negative numbers accumulate downwards, so that the minimum parses.
    const IntErrorKind overflow = negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow;
    for (usize i = 0; i < n; ++i) {
        // The product first: its latency overlaps the digit check, and an
        // invalid digit wins over an overflow at the same position.
        T mul;
        // Decimal "-128" as i8 runs through -1, -12, -120 and -128 without overflow, whereas +128
        // would not fit.
        bool mul_overflow = __builtin_mul_overflow(result, r, &mul);
        u32 d = digit_value(p[i], radix);
        if (d >= radix) return Err(ParseIntError(IntErrorKind::InvalidDigit));
        // Tested only after the digit: for u8 in radix 10, "100x" is InvalidDigit although 100 *
        // 10 overflows, but "256x" is PosOverflow because adding the 6 to 250 already fails before
        // the 'x' is read.
        if (mul_overflow) return Err(ParseIntError(overflow));
        // The cast of d loses nothing: a valid digit is at most 35, which fits even i8. On
        // overflow result holds a wrapped value, so the loop must not go on.
        bool add_overflow = negative ? __builtin_sub_overflow(mul, static_cast<T>(d), &result)
                                     : __builtin_add_overflow(mul, static_cast<T>(d), &result);
        if (add_overflow) return Err(ParseIntError(overflow));
    }
    return Ok(result);
}

}  // namespace

namespace detail {
// loc is handed through so that a radix panic names the place the caller passed in, not this
// wrapper.
Result<u8, ParseIntError> from_str_radix_u8(Str s, u32 radix, const Location& loc) { return parse<u8>(s, radix, loc); }
Result<u16, ParseIntError> from_str_radix_u16(Str s, u32 radix, const Location& loc) { return parse<u16>(s, radix, loc); }
Result<u32, ParseIntError> from_str_radix_u32(Str s, u32 radix, const Location& loc) { return parse<u32>(s, radix, loc); }
Result<u64, ParseIntError> from_str_radix_u64(Str s, u32 radix, const Location& loc) { return parse<u64>(s, radix, loc); }
Result<u128, ParseIntError> from_str_radix_u128(Str s, u32 radix, const Location& loc) {
    return parse<u128>(s, radix, loc);
}
// The signed versions accept a leading '-': "-80" in radix 16 is -128 here, but an invalid digit
// for u8.
Result<i8, ParseIntError> from_str_radix_i8(Str s, u32 radix, const Location& loc) { return parse<i8>(s, radix, loc); }
Result<i16, ParseIntError> from_str_radix_i16(Str s, u32 radix, const Location& loc) { return parse<i16>(s, radix, loc); }
Result<i32, ParseIntError> from_str_radix_i32(Str s, u32 radix, const Location& loc) { return parse<i32>(s, radix, loc); }
Result<i64, ParseIntError> from_str_radix_i64(Str s, u32 radix, const Location& loc) { return parse<i64>(s, radix, loc); }
Result<i128, ParseIntError> from_str_radix_i128(Str s, u32 radix, const Location& loc) {
    return parse<i128>(s, radix, loc);
}
}  // namespace detail

}  // namespace quor::core::num

namespace quor::core::num::error {
Str ParseIntError::description() const {
    switch (kind_) {
        case IntErrorKind::Empty: return "cannot parse integer from empty string";
        case IntErrorKind::InvalidDigit: return "invalid digit found in string";
        case IntErrorKind::PosOverflow: return "number too large to fit in target type";
        case IntErrorKind::NegOverflow: return "number too small to fit in target type";
        // parse never produces the kind that lands here; its four kinds have their own cases
        // above.
        default: return "number would be zero for non-zero type";
    }
}
}  // namespace quor::core::num::error

namespace quor::core::fmt {

Result Debug<num::error::IntErrorKind>::fmt(num::error::IntErrorKind k, Formatter& f) {
    using K = num::error::IntErrorKind;
    switch (k) {
        case K::Empty: return f.write_str("Empty");
        case K::InvalidDigit: return f.write_str("InvalidDigit");
        case K::PosOverflow: return f.write_str("PosOverflow");
        case K::NegOverflow: return f.write_str("NegOverflow");
        default: return f.write_str("Zero");
    }
}

Result Debug<num::error::ParseIntError>::fmt(num::error::ParseIntError e, Formatter& f) {
    num::error::IntErrorKind kind = e.kind();
    return f.debug_struct("ParseIntError").field("kind", kind).finish();
}

Result Debug<num::error::TryFromIntError>::fmt(num::error::TryFromIntError, Formatter& f) {
    // The error value is not read, so a unit stands as the tuple's single field.
    static constexpr Unit unit{};
    return f.debug_tuple("TryFromIntError").field(unit).finish();
}

}  // namespace quor::core::fmt
