// Float parsing: the driver that tries the exact fast path, then
// Eisel–Lemire, then the decimal slow path.
#include <quor/core/num/dec2flt.hpp>

#include <quor/core/num/dec2flt/float.hpp>
#include <quor/core/num/dec2flt/lemire.hpp>
#include <quor/core/num/dec2flt/parse.hpp>
#include <quor/core/num/dec2flt/slow.hpp>

#include <quor/core/fmt/builders.hpp>

#include "parse_impl.hpp"

namespace quor::core::num::dec2flt {

using common::BiasedFp;
using number::Number;

Str ParseFloatError::description() const {
    return kind == FloatErrorKind::Empty ? Str("cannot parse float from empty string") : Str("invalid float literal");
}

namespace {

// Indexed by how far an exponent exceeds MAX_EXPONENT_FAST_PATH, so the disguised range may reach
// at most 15 past it.
constexpr u64 INT_POW10[16] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000,
                               100000000000,
                               1000000000000,
                               10000000000000,
                               100000000000000,
                               1000000000000000};

// One multiplication or division of exactly representable operands gives
// the correctly rounded result. Exponents a little past the table fold
// their excess into the integer mantissa first ("disguised" fast path).
template <class F>
bool try_fast_path(const Number& n, F& out) {
    using R = float_::RawFloat<F>;
    // These bounds keep both operands exact. With many_digits set the mantissa is only a prefix of
    // the input, so it cannot be used here.
    if (!(R::MIN_EXPONENT_FAST_PATH <= n.exponent && n.exponent <= R::MAX_EXPONENT_DISGUISED_FAST_PATH &&
          n.mantissa <= R::MAX_MANTISSA_FAST_PATH && !n.many_digits))
        return false;
    F value;
    // Negative exponents divide because 10^-n has no exact binary form: 1.5 is computed as 15 /
    // 10, not 15 · 0.1.
    if (n.exponent <= R::MAX_EXPONENT_FAST_PATH) {
        value = R::from_u64(n.mantissa);
        if (n.exponent < 0)
            value = value / R::pow10_fast_path(usize(-n.exponent));
        else
            value = value * R::pow10_fast_path(usize(n.exponent));
    } else {
        usize shift = usize(n.exponent - R::MAX_EXPONENT_FAST_PATH);
        u64 mantissa;
        // The overflow test comes first, since a wrapped product could pass the limit below.
        if (__builtin_mul_overflow(n.mantissa, INT_POW10[shift], &mantissa)) return false;
        if (mantissa > R::MAX_MANTISSA_FAST_PATH) return false;
        value = R::from_u64(mantissa) * R::pow10_fast_path(usize(R::MAX_EXPONENT_FAST_PATH));
    }
    // Negating at the end also turns "-0" into negative zero.
    out = n.negative ? -value : value;
    return true;
}

// Places the exponent field above the mantissa bits and leaves the sign clear for the caller. A
// negative e is a marker, not an exponent, and must be resolved before. When rounding lifts a
// subnormal to the smallest normal, f still has the implicit bit set, and the OR with e = 1 merges
// the two.
template <class F>
F biased_fp_to_float(BiasedFp fp) {
    using R = float_::RawFloat<F>;
    u64 word = fp.f | (u64(u32(fp.e)) << R::MANTISSA_EXPLICIT_BITS);
    return R::from_u64_bits(word);
}

// Setting bit 0x20 lowers ASCII letters, so word must be lower case. The length test has to
// precede the unchecked reads.
inline bool starts_with_ci(Bytes s, const char* word, usize n) {
    if (s.len() < n) return false;
    for (usize i = 0; i < n; ++i)
        if ((s.get_unchecked(i) | 0x20) != u8(word[i])) return false;
    return true;
}

// "nan", "inf" or "infinity" in any letter case, filling the whole text.
template <class F>
bool parse_inf_nan(Bytes s, bool negative, F& out) {
    F value;
    usize len;
    if (starts_with_ci(s, "nan", 3)) {
        value = __builtin_nanf("");
        len = 3;
    } else if (starts_with_ci(s, "inf", 3)) {
        value = __builtin_inff();
        len = parse::parse_partial_inf_nan::parse_inf_rest(s);
    } else {
        return false;
    }
    // Rejects trailing text: "infin" matches only 3 of its 5 bytes, and "nanx" 3 of 4.
    if (len != s.len()) return false;
    out = negative ? -value : value;
    return true;
}

// The sign is stripped once, up front, and s stays that way, so the slow path can read the same
// text again. Each stage runs only if the one before could not decide.
template <class F>
Result<F, ParseFloatError> dec2flt(Str text) {
    Bytes s = text.as_bytes();
    if (s.is_empty()) return Err(pfe_empty());
    bool negative = s.get_unchecked(0) == '-';
    if (negative || s.get_unchecked(0) == '+') s = Bytes(s.as_ptr() + 1, s.len() - 1);
    // A lone sign is reported as invalid, not as empty.
    if (s.is_empty()) return Err(pfe_invalid());

    // Numbers are tried first; the special words contain no digits and so always arrive at the
    // failure branch.
    Option<Number> parsed = parse::detail::parse_number_inline(s, negative);
    if (parsed.is_none()) {
        F special;
        if (parse_inf_nan(s, negative, special)) return Ok(special);
        return Err(pfe_invalid());
    }
    const Number& num = *parsed;
    F value;
    if (try_fast_path(num, value)) return Ok(value);

    BiasedFp fp = lemire::compute_float<F>(num.exponent, num.mantissa);
    // With digits beyond the 19 kept, the value lies between mantissa and
    // mantissa + 1 (times the power): decided only if both round alike.
    if (num.many_digits && fp.e >= 0 && !(fp == lemire::compute_float<F>(num.exponent, num.mantissa + 1))) fp.e = -1;
    // A negative e covers both an undecided product and two candidates that round differently.
    if (fp.e < 0) fp = slow::parse_long_mantissa<F>(s);

    value = biased_fp_to_float<F>(fp);
    return Ok(negative ? -value : value);
}

}  // namespace

Result<f64, ParseFloatError> dec2flt_f64(Str s) { return dec2flt<f64>(s); }
Result<f32, ParseFloatError> dec2flt_f32(Str s) { return dec2flt<f32>(s); }

}  // namespace quor::core::num::dec2flt

namespace quor::core::fmt {

Result Debug<num::dec2flt::FloatErrorKind>::fmt(num::dec2flt::FloatErrorKind k, Formatter& f) {
    return f.write_str(k == num::dec2flt::FloatErrorKind::Empty ? Str("Empty") : Str("Invalid"));
}

Result Debug<num::dec2flt::ParseFloatError>::fmt(num::dec2flt::ParseFloatError e, Formatter& f) {
    return f.debug_struct("ParseFloatError").field("kind", e.kind).finish();
}

}  // namespace quor::core::fmt
