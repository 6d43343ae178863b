// Laying out float digits as formatted parts: fixed and exponent notation,
// shortest and exact.
#include <quor/core/num/flt2dec.hpp>

namespace quor::core::num::flt2dec {

using decoder::FullDecoded;
using fmt::Formatted;
using fmt::Part;

namespace {

[[noreturn]] QUOR_COLD void assertion(panicking::StaticStr text) { panicking::panic(text); }

// The n bytes exclude the terminator and must match the literal's length by hand. Literals have
// static storage, so the bytes outlive the call.
Bytes lit(const char* s, usize n) { return Bytes(reinterpret_cast<const u8*>(s), n); }

}  // namespace

// NaN never shows a sign, even with its sign bit set. A negative zero does get "-", because
// negative is tested without looking at the value.
Str determine_sign(Sign sign, const FullDecoded& decoded, bool negative) {
    if (decoded.kind == FullDecoded::Nan) return "";
    if (negative) return "-";
    return sign == Sign::MinusPlus ? Str("+") : Str("");
}

// Adds one unit in the last place to ASCII digits, in place. "129" becomes "130" and returns
// nothing; "99" becomes "10" and returns '0', since the result 100 needs one digit more than the
// slice holds.
Option<u8> round_up(Slice<u8> d) {
    u8* p = d.as_ptr();
    usize n = d.len();
    usize i = n;
    while (i > 0 && p[i - 1] == '9') --i;
    if (i > 0) {
        // d[i-1] is not '9': bump it and zero the nines after it.
        p[i - 1] += 1;
        for (usize j = i; j < n; ++j) p[j] = '0';
        return {};
    }
    if (n > 0) {
        // 99..9 becomes 10..0; the caller appends the returned '0'.
        p[0] = '1';
        for (usize j = 1; j < n; ++j) p[j] = '0';
        return u8('0');
    }
    // Rounding up an empty digit string leaves a single 1.
    return u8('1');
}

// Lays out 0.d1d2... times 10^exp without exponent. "1234" gives 12.34 for exp 2, 0.001234 for exp
// -2 and 123400 for exp 6. frac_digits is a minimum: it adds zeros but never cuts digits. The
// longest layouts take four parts, hence the check on parts.
Slice<const Part> digits_to_dec_str(Bytes d, i16 exp, usize frac_digits, Slice<Part> parts) {
    if (d.is_empty()) assertion("assertion failed: !buf.is_empty()");
    if (!(d.get_unchecked(0) > '0')) assertion("assertion failed: buf[0] > b'0'");
    if (parts.len() < 4) assertion("assertion failed: parts.len() >= 4");
    Part* out = parts.as_ptr();
    usize n = 0;
    usize len = d.len();
    if (exp <= 0) {
        // 0.000ddd(000)
        usize minus_exp = usize(-i32(exp));
        out[n++] = Part::copy_of(lit("0.", 2));
        out[n++] = Part::zero(minus_exp);
        out[n++] = Part::copy_of(d);
        // Comparing in two steps keeps the unsigned subtraction from wrapping. "5" with exp -1 and
        // frac_digits 4 needs 4 - 1 - 1 = 2 more zeros: 0.0500.
        if (frac_digits > len && frac_digits - len > minus_exp) out[n++] = Part::zero(frac_digits - len - minus_exp);
    } else {
        usize e = usize(exp);
        if (e < len) {
            // dd.ddd(000)
            out[n++] = Part::copy_of(Bytes(d.as_ptr(), e));
            out[n++] = Part::copy_of(lit(".", 1));
            out[n++] = Part::copy_of(Bytes(d.as_ptr() + e, len - e));
            // "125" with exp 1 has two fraction digits, so frac_digits 4 adds two zeros: 1.2500.
            if (frac_digits > len - e) out[n++] = Part::zero(frac_digits - (len - e));
        } else {
            // ddd000(.000)
            out[n++] = Part::copy_of(d);
            // When e equals len this is a part of zero zeros, which prints nothing.
            out[n++] = Part::zero(e - len);
            if (frac_digits > 0) {
                out[n++] = Part::copy_of(lit(".", 1));
                out[n++] = Part::zero(frac_digits);
            }
        }
    }
    return Slice<const Part>(out, n);
}

// Writes d1.d2d3... times 10^(exp - 1), using at most six parts. min_ndigits counts significant
// digits, the leading one included: "5" with exp 3 and min_ndigits 3 becomes 5.00e2.
Slice<const Part> digits_to_exp_str(Bytes d, i16 exp, usize min_ndigits, bool upper, Slice<Part> parts) {
    if (d.is_empty()) assertion("assertion failed: !buf.is_empty()");
    if (!(d.get_unchecked(0) > '0')) assertion("assertion failed: buf[0] > b'0'");
    if (parts.len() < 6) assertion("assertion failed: parts.len() >= 6");
    Part* out = parts.as_ptr();
    usize n = 0;
    usize len = d.len();
    out[n++] = Part::copy_of(Bytes(d.as_ptr(), 1));
    if (len > 1 || min_ndigits > 1) {
        out[n++] = Part::copy_of(lit(".", 1));
        // Empty when there is a single digit; the point is then followed only by the padding
        // zeros.
        out[n++] = Part::copy_of(Bytes(d.as_ptr() + 1, len - 1));
        if (min_ndigits > len) out[n++] = Part::zero(min_ndigits - len);
    }
    // The visible exponent, computed in 32 bits so that exp − 1 cannot wrap.
    i32 x = i32(exp) - 1;
    if (x < 0) {
        out[n++] = Part::copy_of(upper ? lit("E-", 2) : lit("e-", 2));
        // The sign is already in the text part, so only the magnitude is passed. The lowest exp,
        // -32768, gives 32769, which fits a u16 but not an i16.
        out[n++] = Part::number(static_cast<u16>(-x));
    } else {
        out[n++] = Part::copy_of(upper ? lit("E", 1) : lit("e", 1));
        out[n++] = Part::number(static_cast<u16>(x));
    }
    return Slice<const Part>(out, n);
}

namespace {

// Parts for the values that have no digits.
Slice<const Part> special(const FullDecoded& full, Part* out) {
    // Only for Nan and Infinite: any kind other than Nan would print as inf. The sign is not part
    // of it and comes from determine_sign.
    if (full.kind == FullDecoded::Nan)
        out[0] = Part::copy_of(lit("NaN", 3));
    else
        out[0] = Part::copy_of(lit("inf", 3));
    return Slice<const Part>(out, 1);
}

// Uses at most two parts, within the four that the fixed layouts demand.
Slice<const Part> fixed_zero(usize frac_digits, Part* out) {
    if (frac_digits > 0) {
        out[0] = Part::copy_of(lit("0.", 2));
        out[1] = Part::zero(frac_digits);
        return Slice<const Part>(out, 2);
    }
    out[0] = Part::copy_of(lit("0", 1));
    return Slice<const Part>(out, 1);
}

Formatted shortest_fixed(decoder::DecodedFloat df, Sign sign, usize frac_digits, Slice<u8> buf,
                         Slice<Part> parts) {
    // The sizes are checked before the kind is looked at, so a buffer that is too small fails for
    // zero and NaN as well, not just for some numbers.
    if (parts.len() < 4) assertion("assertion failed: parts.len() >= 4");
    if (buf.len() < MAX_SIG_DIGITS) assertion("assertion failed: buf.len() >= MAX_SIG_DIGITS");
    Str s = determine_sign(sign, df.decoded, df.negative);
    switch (df.decoded.kind) {
        case FullDecoded::Nan:
        case FullDecoded::Infinite: return Formatted{s, special(df.decoded, parts.as_ptr())};
        case FullDecoded::Zero: return Formatted{s, fixed_zero(frac_digits, parts.as_ptr())};
        default: {
            Digits r = strategy::grisu::format_shortest(df.decoded.finite, buf);
            // The digits are already the shortest ones, so frac_digits only pads: 0.5 with 3
            // prints 0.500, while 0.1234 with 2 keeps all four digits.
            return Formatted{s, digits_to_dec_str(r.digits, r.exp, frac_digits, parts)};
        }
    }
}

// Chooses between plain and exponent notation by magnitude. Plain is used when the power of ten of
// the leading digit lies in [dec_lo, dec_hi); equal bounds make the range empty and force the
// exponent form.
Formatted shortest_exp(decoder::DecodedFloat df, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf,
                       Slice<Part> parts) {
    if (parts.len() < 6) assertion("assertion failed: parts.len() >= 6");
    if (buf.len() < MAX_SIG_DIGITS) assertion("assertion failed: buf.len() >= MAX_SIG_DIGITS");
    if (!(dec_lo <= dec_hi)) assertion("assertion failed: dec_bounds.0 <= dec_bounds.1");
    Str s = determine_sign(sign, df.decoded, df.negative);
    Part* out = parts.as_ptr();
    switch (df.decoded.kind) {
        case FullDecoded::Nan:
        case FullDecoded::Infinite: return Formatted{s, special(df.decoded, out)};
        case FullDecoded::Zero:
            // Zero has no leading digit and is treated as if its exponent were 0.
            if (dec_lo <= 0 && 0 < dec_hi)
                out[0] = Part::copy_of(lit("0", 1));
            else
                out[0] = Part::copy_of(upper ? lit("0E0", 3) : lit("0e0", 3));
            return Formatted{s, Slice<const Part>(out, 1)};
        default: {
            Digits r = strategy::grisu::format_shortest(df.decoded.finite, buf);
            // r.exp belongs to the form 0.ddd, one above the exponent shown. For 1234 r.exp is 4
            // and vis is 3, so dec_hi = 3 gives 1.234e3 and dec_hi = 4 gives 1234.
            i32 vis = i32(r.exp) - 1;
            if (dec_lo <= vis && vis < dec_hi) return Formatted{s, digits_to_dec_str(r.digits, r.exp, 0, parts)};
            return Formatted{s, digits_to_exp_str(r.digits, r.exp, 0, upper, parts)};
        }
    }
}

// Prints exactly ndigits significant digits in exponent notation. Zero is laid out by hand,
// because the digit layout requires a nonzero first digit.
Formatted exact_exp(decoder::DecodedFloat df, Sign sign, usize ndigits, bool upper, Slice<u8> buf,
                    Slice<Part> parts) {
    if (parts.len() < 6) assertion("assertion failed: parts.len() >= 6");
    if (!(ndigits > 0)) assertion("assertion failed: ndigits > 0");
    Str s = determine_sign(sign, df.decoded, df.negative);
    Part* out = parts.as_ptr();
    switch (df.decoded.kind) {
        case FullDecoded::Nan:
        case FullDecoded::Infinite: return Formatted{s, special(df.decoded, out)};
        case FullDecoded::Zero:
            // One digit stands before the point, so ndigits 3 gives 0.00e0.
            if (ndigits > 1) {
                out[0] = Part::copy_of(lit("0.", 2));
                out[1] = Part::zero(ndigits - 1);
                out[2] = Part::copy_of(upper ? lit("E0", 2) : lit("e0", 2));
                return Formatted{s, Slice<const Part>(out, 3)};
            }
            out[0] = Part::copy_of(upper ? lit("0E0", 3) : lit("0e0", 3));
            return Formatted{s, Slice<const Part>(out, 1)};
        default: {
            usize maxlen = estimate_max_buf_len(df.decoded.finite.exp);
            // Either bound is enough, since no more than the smaller of the two is generated; a
            // huge ndigits does not need a huge buffer.
            if (!(buf.len() >= ndigits || buf.len() >= maxlen))
                assertion("assertion failed: buf.len() >= ndigits || buf.len() >= maxlen");
            // Beyond maxlen every digit is zero: generate no more than that.
            usize trunc = ndigits < maxlen ? ndigits : maxlen;
            // The lowest i16 as limit leaves the slice length to end the digits.
            Digits r = strategy::grisu::format_exact(df.decoded.finite, Slice<u8>(buf.as_ptr(), trunc), i16(-32768));
            // Passing the full ndigits, not trunc, restores as zeros the digits that were not
            // generated.
            return Formatted{s, digits_to_exp_str(r.digits, r.exp, ndigits, upper, parts)};
        }
    }
}

// Prints exactly frac_digits digits after the point. The digit count depends on the magnitude as
// well, so buf must hold the estimated maximum for this exponent, whatever frac_digits is.
Formatted exact_fixed(decoder::DecodedFloat df, Sign sign, usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
    if (parts.len() < 4) assertion("assertion failed: parts.len() >= 4");
    Str s = determine_sign(sign, df.decoded, df.negative);
    switch (df.decoded.kind) {
        case FullDecoded::Nan:
        case FullDecoded::Infinite: return Formatted{s, special(df.decoded, parts.as_ptr())};
        case FullDecoded::Zero: return Formatted{s, fixed_zero(frac_digits, parts.as_ptr())};
        default: {
            usize maxlen = estimate_max_buf_len(df.decoded.finite.exp);
            if (!(buf.len() >= maxlen)) assertion("assertion failed: buf.len() >= maxlen");
            // Digits at 10^-frac_digits and above; very long fractions are
            // limited at 10^-32768, far below the smallest subnormal.
            i16 limit = frac_digits < 0x8000 ? static_cast<i16>(-static_cast<i32>(frac_digits)) : i16(-32768);
            Digits r = strategy::grisu::format_exact(df.decoded.finite, Slice<u8>(buf.as_ptr(), maxlen), limit);
            // A digit at place 10^limit belongs to exp = limit + 1, so a smaller exp has nothing
            // to show. With frac_digits 2 the limit is -2: 0.01 has exp -1 and is printed, while
            // 0.001 ends up as 0.00.
            if (r.exp <= limit) {
                // Everything rounded away: print a zero, keeping the sign.
                return Formatted{s, fixed_zero(frac_digits, parts.as_ptr())};
            }
            return Formatted{s, digits_to_dec_str(r.digits, r.exp, frac_digits, parts)};
        }
    }
}

}  // namespace

Formatted shortest_fixed_parts(f64 v, Sign sign, usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
    return shortest_fixed(decoder::decode_float(v), sign, frac_digits, buf, parts);
}
// The f32 is decoded as such, not widened first: the shortest digits depend on the neighbouring
// values of the type. As f32 0.1 prints 0.1, but widened to f64 it would need 0.10000000149011612.
Formatted shortest_fixed_parts(f32 v, Sign sign, usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
    return shortest_fixed(decoder::decode_float(v), sign, frac_digits, buf, parts);
}
Formatted shortest_exp_parts(f64 v, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf,
                             Slice<Part> parts) {
    return shortest_exp(decoder::decode_float(v), sign, dec_lo, dec_hi, upper, buf, parts);
}
Formatted shortest_exp_parts(f32 v, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, Slice<u8> buf,
                             Slice<Part> parts) {
    return shortest_exp(decoder::decode_float(v), sign, dec_lo, dec_hi, upper, buf, parts);
}
// buf needs ndigits bytes or the estimated maximum for the value, whichever is smaller, and parts
// needs six entries.
Formatted exact_exp_parts(f64 v, Sign sign, usize ndigits, bool upper, Slice<u8> buf, Slice<Part> parts) {
    return exact_exp(decoder::decode_float(v), sign, ndigits, upper, buf, parts);
}
Formatted exact_exp_parts(f32 v, Sign sign, usize ndigits, bool upper, Slice<u8> buf, Slice<Part> parts) {
    return exact_exp(decoder::decode_float(v), sign, ndigits, upper, buf, parts);
}
// Here buf must hold the estimated maximum even for a small frac_digits, and parts needs four
// entries.
Formatted exact_fixed_parts(f64 v, Sign sign, usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
    return exact_fixed(decoder::decode_float(v), sign, frac_digits, buf, parts);
}
Formatted exact_fixed_parts(f32 v, Sign sign, usize frac_digits, Slice<u8> buf, Slice<Part> parts) {
    return exact_fixed(decoder::decode_float(v), sign, frac_digits, buf, parts);
}

}  // namespace quor::core::num::flt2dec
