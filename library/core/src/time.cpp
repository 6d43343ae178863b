// Duration: its panics, float conversion and compact Debug form.
#include <quor/core/fmt.hpp>
#include <quor/core/fmt/builders.hpp>
#include <quor/core/time.hpp>

namespace quor::core::time {

// Holds the out-of-line parts of Duration: small functions that raise its arithmetic panics, an
// exact conversion from f64 seconds, and the text forms. The conversion takes the double apart and
// works in integers throughout, reporting failure as a TryFromFloatSecsError, whose description
// serves both Display and the panic in float_secs_failed. Debug picks the largest unit that gives
// a non-zero whole part and leaves digits, rounding and padding to fmt_decimal, which writes piece
// by piece without building a string.
void overflow_in_duration_new(const Location& loc) { panicking::panic("overflow in Duration::new", loc); }
void overflow_when_adding_durations() { panicking::panic("overflow when adding durations"); }
void overflow_when_subtracting_durations() { panicking::panic("overflow when subtracting durations"); }
void overflow_when_multiplying_duration() { panicking::panic("overflow when multiplying duration by scalar"); }
void divide_duration_by_zero() { panicking::panic("divide by zero error when dividing duration by scalar"); }
void float_secs_failed(TryFromFloatSecsError error, const Location& loc) {
    // description() is one of two literals.
    panicking::panic(panicking::StaticStr::from_static_unchecked(error.description()), loc);
}

// Both results are string literals, which float_secs_failed relies on when it passes the text on
// as static.
Str TryFromFloatSecsError::description() const {
    if (kind == TryFromFloatSecsErrorKind::Negative)
        return "can not convert float seconds to Duration: value is negative";
    return "can not convert float seconds to Duration: value is either too big or NaN";
}

// A double is exactly m × 2^e; the result is m × 10^9 × 2^e nanoseconds
// rounded to the nearest integer, ties to even, computed exactly in 128 bits
// (m × 10^9 < 2^83).
Result<Duration, TryFromFloatSecsError> try_from_secs_f64(f64 secs) {
    using Kind = TryFromFloatSecsErrorKind;
    if (secs != secs) return Err(TryFromFloatSecsError{Kind::OverflowOrNan});
    // Negative infinity ends here too, while -0.0 does not compare below zero and goes on to give
    // a zero duration.
    if (secs < 0) return Err(TryFromFloatSecsError{Kind::Negative});
    u64 bits;
    __builtin_memcpy(&bits, &secs, 8);
    const u64 biased_exp = (bits >> 52) & 0x7FF;
    const u64 fraction = bits & ((u64(1) << 52) - 1);
    if (biased_exp == 0x7FF) return Err(TryFromFloatSecsError{Kind::OverflowOrNan});  // +inf
    // Normal numbers have an implicit leading one bit; zero and subnormals do not, and share the
    // fixed exponent -1074. For 1.5, m is 3 × 2^51 and e is -52.
    const u64 m = biased_exp == 0 ? fraction : fraction | (u64(1) << 52);
    const i32 e = biased_exp == 0 ? -1074 : i32(biased_exp) - 1075;

    const u128 scaled = u128(m) * NANOS_PER_SEC;
    const u128 max_nanos = u128(~u64(0)) * NANOS_PER_SEC + (NANOS_PER_SEC - 1);
    u128 nanos;
    if (e >= 0) {
        // Here m ≥ 2^52, so scaled ≥ 2^81 and the largest duration (below
        // 2^94 ns) allows shifts up to 12; above 32 the shift would not fit.
        if (e > 32) return Err(TryFromFloatSecsError{Kind::OverflowOrNan});
        nanos = scaled << e;
    } else {
        const u32 shift = u32(-e);
        // Also keeps the shifts below under 128 bits, past which they would be undefined;
        // subnormals would ask for 1074.
        if (shift >= 100) {
            nanos = 0;  // below a quarter of a nanosecond
        } else {
            nanos = scaled >> shift;
            const u128 rest = scaled & ((u128(1) << shift) - 1);
            const u128 half = u128(1) << (shift - 1);
            // A tie goes to the even neighbour: 2^-10 s is 976562.5 ns and stays 976562, while 3 ×
            // 2^-10 s is 2929687.5 ns and becomes 2929688.
            if (rest > half || (rest == half && (nanos & 1))) ++nanos;
        }
    }
    // Catches what the exponent test lets through, such as exactly 2^64 seconds, so the quotient
    // below fits in u64.
    if (nanos > max_nanos) return Err(TryFromFloatSecsError{Kind::OverflowOrNan});
    // Splitting after rounding lets a carry reach the seconds: 0.9999999999 s rounds to 10^9 ns,
    // giving 1 s and 0 ns.
    return Ok(Duration::new_(u64(nanos / NANOS_PER_SEC), u32(nanos % NANOS_PER_SEC)));
}

}  // namespace quor::core::time

namespace quor::core::fmt {

namespace {

// Writes `n` in decimal, ignoring the formatter's options.
Result write_u64(Formatter& f, u64 n) {
    // The largest u64 has 20 digits. They are filled in from the back, and the do-while still
    // writes one digit for zero.
    char buf[20];
    usize i = sizeof buf;
    do {
        buf[--i] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return f.write_str(Str::from_utf8_unchecked(buf + i, sizeof buf - i));
}

// Must agree with the number of characters write_u64 writes, since fmt_decimal computes its
// padding from it.
usize decimal_digits(u64 n) {
    usize d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

Result write_zeros(Formatter& f, usize n) {
    static constexpr char ZEROS[] = "0000000000000000000000000000000000000000000000000000000000000000";
    constexpr usize CHUNK = sizeof(ZEROS) - 1;
    while (n > 0) {
        usize k = n < CHUNK ? n : CHUNK;
        QUOR_TRY(f.write_str(Str::from_utf8_unchecked(ZEROS, k)));
        n -= k;
    }
    return Ok();
}

// `integer_part` whole units plus `fractional_part` / (10 × `divisor`) of a
// unit, written with at most 9 fraction digits (or the precision), rounded
// half up in the last written digit.
Result fmt_decimal(Formatter& f, u64 integer_part, u32 fractional_part, u32 divisor, Str prefix, Str postfix,
                   usize postfix_chars) {
    char buf[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
    const Option<usize> precision = f.precision();
    const usize end = precision.is_some() ? (*precision < 9 ? *precision : 9) : 9;
    usize pos = 0;
    // Stops once the remainder is zero, so without a precision trailing zeros are dropped: 1.5 s
    // gives the single digit 5.
    while (fractional_part > 0 && pos < end) {
        buf[pos] = char('0' + fractional_part / divisor);
        fractional_part %= divisor;
        divisor /= 10;
        ++pos;
    }

    // The fraction left over is at least half of the last written digit's
    // unit: round up, carrying through nines into the integer part.
    bool integer_overflowed = false;
    // The first test matters: after nine digits divisor has reached 0, and the second test alone
    // would round up an exact value.
    if (fractional_part > 0 && fractional_part >= divisor * 5) {
        bool carry = true;
        usize rev = pos;
        while (carry && rev > 0) {
            --rev;
            if (buf[rev] < '9') {
                ++buf[rev];
                carry = false;
            } else {
                buf[rev] = '0';
            }
        }
        // The carry ran through every digit, or there were none. With precision 3, 1.999999999 s
        // becomes 2.000s.
        if (carry) {
            if (integer_part == ~u64(0))
                integer_overflowed = true;
            else
                ++integer_part;
        }
    }

    // buf starts out as zeros, so digits beyond pos are valid. Precision 12 takes nine from buf
    // and three from write_zeros.
    const usize digits = precision.is_some() ? end : pos;
    const usize fraction_width = precision.is_some() ? *precision : pos;

    auto emit = [&]() -> Result {
        QUOR_TRY(f.write_str(prefix));
        if (integer_overflowed)
            QUOR_TRY(f.write_str("18446744073709551616"));  // 2^64: one more than the largest u64
        else
            QUOR_TRY(write_u64(f, integer_part));
        if (digits > 0) {
            QUOR_TRY(f.write_str("."));
            QUOR_TRY(f.write_str(Str::from_utf8_unchecked(buf, digits)));
            QUOR_TRY(write_zeros(f, fraction_width - digits));
        }
        return f.write_str(postfix);
    };

    const Option<usize> width = f.width();
    if (width.is_none()) return emit();
    const usize integer_width = integer_overflowed ? 20 : decimal_digits(integer_part);
    // Width counts characters, not bytes, hence postfix_chars: "µs" is two characters but three
    // bytes in UTF-8.
    const usize actual = prefix.len() + postfix_chars + integer_width + (digits > 0 ? 1 + fraction_width : 0);
    if (*width <= actual) return emit();
    PostPadding post;
    QUOR_TRY(f.padding(*width - actual, Alignment::Left, post));
    QUOR_TRY(emit());
    // The trailing padding can only go out after the text, so padding hands it back in post.
    return post.write(f);
}

}  // namespace

// The unit is chosen before rounding and not revisited: 999999 ns with precision 0 prints as
// 1000µs, not 1ms.
Result Debug<time::Duration>::fmt(const time::Duration& d, Formatter& f) {
    const Str prefix = f.sign_plus() ? Str("+") : Str("");
    const u64 secs = d.as_secs();
    const u32 nanos = d.subsec_nanos();
    if (secs > 0) return fmt_decimal(f, secs, nanos, time::NANOS_PER_SEC / 10, prefix, "s", 1);
    if (nanos >= time::NANOS_PER_MILLI)
        return fmt_decimal(f, nanos / time::NANOS_PER_MILLI, nanos % time::NANOS_PER_MILLI, time::NANOS_PER_MILLI / 10,
                           prefix, "ms", 2);
    if (nanos >= time::NANOS_PER_MICRO)
        return fmt_decimal(f, nanos / time::NANOS_PER_MICRO, nanos % time::NANOS_PER_MICRO, time::NANOS_PER_MICRO / 10,
                           prefix, "µs", 2);
    // Nanoseconds have no fraction, so divisor is only a placeholder; a precision still adds
    // zeros, as in 5.00ns. A zero duration prints as 0ns.
    return fmt_decimal(f, nanos, 0, 1, prefix, "ns", 2);
}

Result Debug<time::TryFromFloatSecsErrorKind>::fmt(const time::TryFromFloatSecsErrorKind& k, Formatter& f) {
    return f.write_str(k == time::TryFromFloatSecsErrorKind::Negative ? Str("Negative") : Str("OverflowOrNan"));
}

Result Debug<time::TryFromFloatSecsError>::fmt(const time::TryFromFloatSecsError& e, Formatter& f) {
    return f.debug_struct_field1_finish("TryFromFloatSecsError", "kind", e.kind);
}

Result Display<time::TryFromFloatSecsError>::fmt(const time::TryFromFloatSecsError& e, Formatter& f) {
    return f.pad(e.description());
}

}  // namespace quor::core::fmt
