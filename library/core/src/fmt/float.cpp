// The float text forms: the choice between shortest and exact, fixed and
// exponent notation, on top of flt2dec.
#include <quor/core/fmt/float.hpp>

#include <quor/core/num/flt2dec.hpp>

namespace quor::core::fmt {

namespace {

using num::flt2dec::Sign;
using num::fmt::Part;

Sign sign_of(const Formatter& f) { return f.sign_plus() ? Sign::MinusPlus : Sign::Minus; }

// The parts as text in `out`, or false when they do not fit. Byte loops:
// the pieces are a few characters long.
bool render(const num::fmt::Formatted& formatted, char* out, usize cap, usize& len) {
    usize n = 0;
    auto copy = [&](const char* p, usize k) {
        if (cap - n < k) return false;
        for (usize i = 0; i < k; ++i) out[n + i] = p[i];
        n += k;
        return true;
    };
    if (!copy(formatted.sign.as_ptr(), formatted.sign.len())) return false;
    for (const Part& part : formatted.parts) {
        switch (part.tag) {
            case Part::Zero:
                if (cap - n < part.zeros) return false;
                for (usize i = 0; i < part.zeros; ++i) out[n + i] = '0';
                n += part.zeros;
                break;
            case Part::Num: {
                usize k = part.len();
                if (cap - n < k) return false;
                u16 v = part.num;
                for (usize i = k; i > 0; --i) {
                    out[n + i - 1] = static_cast<char>('0' + v % 10);
                    v /= 10;
                }
                n += k;
                break;
            }
            default:
                if (!copy(reinterpret_cast<const char*>(part.copy.as_ptr()), part.copy.len())) return false;
        }
    }
    len = n;
    return true;
}

// Without a width there is nothing to pad: the parts go out in one write
// when they fit a small buffer (long runs of zeros take the general path).
Result emit(Formatter& f, const num::fmt::Formatted& formatted) {
    if (f.width().is_none()) {
        char text[128];
        usize n;
        if (render(formatted, text, sizeof text, n)) return f.write_str(Str::from_utf8_unchecked(text, n));
    }
    return f.pad_number_parts(formatted);
}

template <class F>
Result decimal_exact(Formatter& f, F v, usize precision) {
    u8 buf[1024];
    Part parts[4];
    auto formatted = num::flt2dec::exact_fixed_parts(v, sign_of(f), precision, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

// The common case of the shortest forms, a finite value with no width to
// pad to: the digits are laid out straight into text (the same layout as
// digits_to_dec_str and digits_to_exp_str) and written at once.
template <class F>
bool shortest_direct(Formatter& f, F v, bool exponent, usize min_frac, bool upper, Result& result) {
    if (f.width().is_some() || min_frac > 1) return false;
    num::flt2dec::decoder::DecodedFloat df = num::flt2dec::decoder::decode_float(v);
    if (df.decoded.kind != num::flt2dec::decoder::FullDecoded::Finite) return false;
    u8 digits[num::flt2dec::MAX_SIG_DIGITS];
    num::flt2dec::Digits r = num::flt2dec::strategy::grisu::format_shortest(df.decoded.finite, Slice<u8>(digits));
    const u8* d = r.digits.as_ptr();
    usize n = r.digits.len();
    i32 k = r.exp;
    char out[400];  // the longest: a sign, "0.", 323 zeros and 17 digits
    usize len = 0;
    if (df.negative)
        out[len++] = '-';
    else if (f.sign_plus())
        out[len++] = '+';
    auto put = [&](const u8* p, usize m) {
        for (usize i = 0; i < m; ++i) out[len + i] = static_cast<char>(p[i]);
        len += m;
    };
    auto zeros = [&](usize m) {
        for (usize i = 0; i < m; ++i) out[len + i] = '0';
        len += m;
    };
    if (exponent) {
        out[len++] = static_cast<char>(d[0]);
        if (n > 1) {
            out[len++] = '.';
            put(d + 1, n - 1);
        }
        out[len++] = upper ? 'E' : 'e';
        i32 x = k - 1;
        if (x < 0) {
            out[len++] = '-';
            x = -x;
        }
        char e[4];
        usize el = 0;
        do {
            e[el++] = static_cast<char>('0' + x % 10);
            x /= 10;
        } while (x != 0);
        while (el > 0) out[len++] = e[--el];
    } else if (k <= 0) {
        out[len++] = '0';
        out[len++] = '.';
        zeros(usize(-k));
        put(d, n);
    } else if (usize(k) < n) {
        put(d, usize(k));
        out[len++] = '.';
        put(d + k, n - usize(k));
    } else {
        put(d, n);
        zeros(usize(k) - n);
        if (min_frac > 0) {
            out[len++] = '.';
            zeros(min_frac);
        }
    }
    result = f.write_str(Str::from_utf8_unchecked(out, len));
    return true;
}

template <class F>
Result decimal_shortest(Formatter& f, F v, usize min_precision) {
    Result direct = Ok();
    if (shortest_direct(f, v, false, min_precision, false, direct)) return direct;
    u8 buf[num::flt2dec::MAX_SIG_DIGITS];
    Part parts[4];
    auto formatted =
        num::flt2dec::shortest_fixed_parts(v, sign_of(f), min_precision, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

template <class F>
Result exponential_exact(Formatter& f, F v, usize ndigits, bool upper) {
    u8 buf[1024];
    Part parts[6];
    auto formatted =
        num::flt2dec::exact_exp_parts(v, sign_of(f), ndigits, upper, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

template <class F>
Result exponential_shortest(Formatter& f, F v, bool upper) {
    Result direct = Ok();
    if (shortest_direct(f, v, true, 0, upper, direct)) return direct;
    u8 buf[num::flt2dec::MAX_SIG_DIGITS];
    Part parts[6];
    auto formatted =
        num::flt2dec::shortest_exp_parts(v, sign_of(f), 0, 0, upper, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

template <class F>
Result display(F v, Formatter& f) {
    if (f.precision().is_some()) return decimal_exact(f, v, *f.precision());
    return decimal_shortest(f, v, 0);
}

template <class F>
Result debug(F v, Formatter& f) {
    if (f.precision().is_some()) return decimal_exact(f, v, *f.precision());
    // The thresholds compare in the value's own type; NaN fails both tests.
    F a = v < F(0) ? -v : v;
    if (a >= F(1e16) || (a != F(0) && a < F(1e-4))) return exponential_shortest(f, v, false);
    return decimal_shortest(f, v, 1);
}

template <class F>
Result exponent(F v, bool upper, Formatter& f) {
    if (f.precision().is_some()) {
        // p fraction digits are p + 1 significant ones; a precision of the
        // largest word cannot be honoured beyond that.
        usize p = *f.precision();
        usize ndigits = p + 1 > p ? p + 1 : p;
        return exponential_exact(f, v, ndigits, upper);
    }
    return exponential_shortest(f, v, upper);
}

}  // namespace

namespace float_ {
Result display_f64(f64 v, Formatter& f) { return display(v, f); }
Result display_f32(f32 v, Formatter& f) { return display(v, f); }
Result debug_f64(f64 v, Formatter& f) { return debug(v, f); }
Result debug_f32(f32 v, Formatter& f) { return debug(v, f); }
Result exp_f64(f64 v, bool upper, Formatter& f) { return exponent(v, upper, f); }
Result exp_f32(f32 v, bool upper, Formatter& f) { return exponent(v, upper, f); }
}  // namespace float_

}  // namespace quor::core::fmt
