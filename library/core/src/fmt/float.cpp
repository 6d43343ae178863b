// The float text forms: the choice between shortest and exact, fixed and
// exponent notation, on top of flt2dec.
#include <quor/core/fmt/float.hpp>

#include <quor/core/num/flt2dec.hpp>

#include "../num/flt2dec/shortest_impl.hpp"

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
// digits_to_dec_str and digits_to_exp_str) and written at once. The digits
// are written in place, the pieces around them with fixed-size copies into
// the slack of the buffer.
constexpr char ZEROS16[16] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
constexpr char TWO_DIGITS[200] = {
    '0', '0', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', '0', '6', '0', '7', '0', '8', '0', '9',
    '1', '0', '1', '1', '1', '2', '1', '3', '1', '4', '1', '5', '1', '6', '1', '7', '1', '8', '1', '9',
    '2', '0', '2', '1', '2', '2', '2', '3', '2', '4', '2', '5', '2', '6', '2', '7', '2', '8', '2', '9',
    '3', '0', '3', '1', '3', '2', '3', '3', '3', '4', '3', '5', '3', '6', '3', '7', '3', '8', '3', '9',
    '4', '0', '4', '1', '4', '2', '4', '3', '4', '4', '4', '5', '4', '6', '4', '7', '4', '8', '4', '9',
    '5', '0', '5', '1', '5', '2', '5', '3', '5', '4', '5', '5', '5', '6', '5', '7', '5', '8', '5', '9',
    '6', '0', '6', '1', '6', '2', '6', '3', '6', '4', '6', '5', '6', '6', '6', '7', '6', '8', '6', '9',
    '7', '0', '7', '1', '7', '2', '7', '3', '7', '4', '7', '5', '7', '6', '7', '7', '7', '8', '7', '9',
    '8', '0', '8', '1', '8', '2', '8', '3', '8', '4', '8', '5', '8', '6', '8', '7', '8', '8', '8', '9',
    '9', '0', '9', '1', '9', '2', '9', '3', '9', '4', '9', '5', '9', '6', '9', '7', '9', '8', '9', '9'};

// m zeros at p, in steps of 16 (up to 15 bytes beyond).
inline void fill_zeros(char* p, usize m) {
    for (usize i = 0; i < m; i += 16) __builtin_memcpy(p + i, ZEROS16, 16);
}

template <class F>
bool shortest_direct(Formatter& f, F v, bool exponent, usize min_frac, bool upper, Result& result) {
    if (f.width().is_some() || min_frac > 1) [[unlikely]]
        return false;
    num::flt2dec::decoder::DecodedFloat df = num::flt2dec::decoder::detail::decode(v);
    if (df.decoded.kind != num::flt2dec::decoder::FullDecoded::Finite) [[unlikely]]
        return false;
    // The longest text is a sign, "0.", 323 zeros and 17 digits; the rest
    // is room for the fixed-size stores.
    char out[400];
    usize s = 0;
    if (df.negative)
        out[s++] = '-';
    else if (f.sign_plus())
        out[s++] = '+';

    namespace grisu = num::flt2dec::strategy::grisu;
    grisu::detail::Shortest g;
    u8 slow[24];  // the digits when Grisu gives up
    bool fast = grisu::detail::shortest(df.decoded.finite, g) && g.len <= num::flt2dec::MAX_SIG_DIGITS;
    usize n;
    i32 k;
    if (fast) [[likely]] {
        n = g.len;
        k = g.exp;
    } else {
        num::flt2dec::Digits r = num::flt2dec::strategy::dragon::format_shortest(df.decoded.finite, Slice<u8>(slow));
        n = r.digits.len();
        k = r.exp;
    }
    // The digits go to out + at: n ≤ 17, written as up to 24 bytes.
    auto put_digits = [&](usize at) {
        u8* p = reinterpret_cast<u8*>(out + at);
        if (fast) [[likely]] {
            grisu::detail::write_digits(p, g.digits, g.len);
        } else {
            __builtin_memcpy(p, slow, 16);
            p[16] = slow[16];
        }
    };

    usize len;
    if (exponent) {
        // d.ddde-x: the digits one place on, then the first one moved back.
        put_digits(s + 1);
        out[s] = out[s + 1];
        if (n > 1) {
            out[s + 1] = '.';
            len = s + 1 + n;
        } else {
            len = s + 1;
        }
        out[len++] = upper ? 'E' : 'e';
        u32 x;
        if (k - 1 < 0) {
            out[len++] = '-';
            x = u32(1 - k);
        } else {
            x = u32(k - 1);
        }
        if (x < 10) {
            out[len++] = static_cast<char>('0' + x);
        } else {
            if (x >= 100) {
                out[len++] = static_cast<char>('0' + x / 100);
                x %= 100;
            }
            __builtin_memcpy(out + len, TWO_DIGITS + 2 * x, 2);
            len += 2;
        }
    } else if (k <= 0) {
        // 0.000ddd
        out[s] = '0';
        out[s + 1] = '.';
        fill_zeros(out + s + 2, usize(-k));
        put_digits(s + 2 + usize(-k));
        len = s + 2 + usize(-k) + n;
    } else if (usize(k) < n) {
        // ddd.ddd: the digits after the point move one place on (at most 16).
        put_digits(s);
        char tail[16];
        __builtin_memcpy(tail, out + s + k, 16);
        __builtin_memcpy(out + s + k + 1, tail, 16);
        out[s + k] = '.';
        len = s + n + 1;
    } else {
        // ddd000(.0)
        put_digits(s);
        fill_zeros(out + s + n, usize(k) - n);
        len = s + usize(k);
        if (min_frac > 0) {
            out[len++] = '.';
            out[len++] = '0';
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
