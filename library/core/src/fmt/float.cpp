// The float text forms: the choice between shortest and exact, fixed and
// exponent notation, on top of flt2dec.
#include <quor/core/fmt/float.hpp>

#include <quor/core/num/flt2dec.hpp>

#include "../num/flt2dec/shortest_impl.hpp"
#include "../num/flt2dec/strategy/shortest.hpp"

namespace quor::core::fmt {

namespace {

using num::flt2dec::Sign;
using num::fmt::Part;
namespace grisu = num::flt2dec::strategy::grisu;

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
[[gnu::noinline]] Result decimal_exact(Formatter& f, F v, usize precision) {
    u8 buf[1024];
    Part parts[4];
    auto formatted = num::flt2dec::exact_fixed_parts(v, sign_of(f), precision, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

// The common case of the shortest forms, a finite non-zero value with no
// width to pad to: the digits are laid out straight into text (the same
// layout as digits_to_dec_str and digits_to_exp_str) and written at once.
// Pieces are moved with fixed-size copies into the slack of the buffer, so
// that the layout has few branches.
enum class Layout : u8 {
    Exp,         // d.ddde-x
    ExpUpper,    // d.dddE-x
    Fixed,       // ddd.ddd, 0.000ddd, ddd000
    FixedPoint,  // the same with at least one fraction digit: ddd000.0
};

template <class F>
bool finite_nonzero(F v) {
    if constexpr (sizeof(F) == 8) {
        u64 twice = __builtin_bit_cast(u64, v) << 1;  // without the sign
        return twice - 1 < (u64(0x7FF) << 53) - 1;
    } else {
        u32 twice = __builtin_bit_cast(u32, v) << 1;
        return twice - 1 < (u32(0xFF) << 24) - 1;
    }
}

constexpr char ZEROS16[16] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};

inline void copy16(char* to, const void* from) { __builtin_memcpy(to, from, 16); }
// m zeros at p, in steps of 16 (up to 15 bytes beyond).
inline void fill_zeros(char* p, usize m) {
    for (usize i = 0; i < m; i += 16) copy16(p + i, ZEROS16);
}

// The text of exponents 0 to 324 (f64 reaches −324): up to three digits in
// the low bytes, their count in the top byte.
constexpr auto EXPONENTS = [] {
    struct Table {
        u32 text[325];
    } t{};
    for (u32 x = 0; x < 325; ++x) {
        u32 h = x / 100, te = x / 10 % 10, o = x % 10;
        if (x >= 100)
            t.text[x] = (3u << 24) | ((u32('0') + o) << 16) | ((u32('0') + te) << 8) | (u32('0') + h);
        else if (x >= 10)
            t.text[x] = (2u << 24) | ((u32('0') + o) << 8) | (u32('0') + te);
        else
            t.text[x] = (1u << 24) | (u32('0') + x);
    }
    return t;
}();

// The number of decimal digits of x, 0 < x < 10^19.
inline u32 decimal_length(u64 x) {
    // 1233 / 4096 is log10 2 closely enough for every bit length up to 64.
    u32 t = (u32(64 - __builtin_clzll(x)) * 1233) >> 12;
    return t + 1 - (x < grisu::detail::POW10_U64[t]);
}

template <class F>
Result shortest_text(Formatter& f, F v, Layout layout) {
    namespace shortest = num::flt2dec::strategy::shortest;
    bool negative;
    shortest::Decimal dec;
    if constexpr (sizeof(F) == 8) {
        u64 bits = __builtin_bit_cast(u64, v);
        negative = bits >> 63;
        dec = shortest::shortest_f64(bits);
    } else {
        u32 bits = __builtin_bit_cast(u32, v);
        negative = bits >> 31;
        dec = shortest::shortest_f32(bits);
    }
    usize n = decimal_length(dec.digits);
    i32 k = dec.exp10 + i32(n);  // the value is 0.digits × 10^k
    // Puts the n digits at p. They come as a 17-digit block whose leading
    // zeros land in front of p (there is room before the text), so that
    // nothing is read back from a store just made.
    auto put_digits = [&](char* p) { grisu::detail::write17(reinterpret_cast<u8*>(p) - (17 - n), dec.digits); };

    // The body starts at o, a sign (when there is one) just before it. The
    // longest text is a sign, "0.", 323 zeros and 17 digits; around it is
    // room for the fixed-size stores.
    char buf[16 + 384];
    char* o = buf + 16 + 1;
    usize s = negative || f.sign_plus();
    char* out = o - s;
    usize len;
    if (layout <= Layout::ExpUpper) {
        // d.ddd then the exponent; with one digit the point is overwritten.
        put_digits(o + 1);
        o[0] = o[1];
        o[1] = '.';
        len = s + n + (n > 1);
        out[len] = layout == Layout::Exp ? 'e' : 'E';
        out[len + 1] = '-';
        i32 x = k - 1;
        bool neg = x < 0;
        len += 1 + neg;
        u32 text = EXPONENTS.text[neg ? -x : x];
        __builtin_memcpy(out + len, &text, 4);
        len += text >> 24;
    } else if (k <= 0) {
        // 0.000ddd: the block's leading zeros fall on the zeros.
        usize z = usize(-k);
        fill_zeros(o + 2, z);
        put_digits(o + 2 + z);
        o[0] = '0';
        o[1] = '.';
        len = s + 2 + z + n;
    } else if (usize(k) < n) {
        // ddd.ddd (at most 16 digits after the point): the digits go out in
        // two overlapping pieces, from a scratch block.
        u8 tmp[48];
        grisu::detail::write17(tmp, dec.digits);
        const u8* digits = tmp + 17 - n;
        copy16(o, digits);
        copy16(o + k + 1, digits + k);
        o[k] = '.';
        len = s + n + 1;
    } else {
        // ddd000(.0)
        put_digits(o);
        fill_zeros(o + n, usize(k) - n);
        len = s + usize(k);
        if (layout == Layout::FixedPoint) {
            out[len] = '.';
            out[len + 1] = '0';
            len += 2;
        }
    }
    o[-1] = negative ? '-' : '+';  // after the digits, which may reach here
    return f.write_str(Str::from_utf8_unchecked(out, len));
}

// The forms through parts: values without digits, widths to pad to.
template <class F>
[[gnu::noinline]] Result decimal_shortest(Formatter& f, F v, usize min_precision) {
    u8 buf[num::flt2dec::MAX_SIG_DIGITS];
    Part parts[4];
    auto formatted =
        num::flt2dec::shortest_fixed_parts(v, sign_of(f), min_precision, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

template <class F>
[[gnu::noinline]] Result exponential_shortest(Formatter& f, F v, bool upper) {
    u8 buf[num::flt2dec::MAX_SIG_DIGITS];
    Part parts[6];
    auto formatted =
        num::flt2dec::shortest_exp_parts(v, sign_of(f), 0, 0, upper, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

template <class F>
[[gnu::noinline]] Result exponential_exact(Formatter& f, F v, usize ndigits, bool upper) {
    u8 buf[1024];
    Part parts[6];
    auto formatted =
        num::flt2dec::exact_exp_parts(v, sign_of(f), ndigits, upper, Slice<u8>(buf), Slice<Part>(parts));
    return emit(f, formatted);
}

template <class F>
Result display(F v, Formatter& f) {
    if (f.precision().is_some()) return decimal_exact(f, v, *f.precision());
    if (f.width().is_none() && finite_nonzero(v)) [[likely]]
        return shortest_text(f, v, Layout::Fixed);
    return decimal_shortest(f, v, 0);
}

template <class F>
Result debug(F v, Formatter& f) {
    if (f.precision().is_some()) return decimal_exact(f, v, *f.precision());
    bool direct = f.width().is_none() && finite_nonzero(v);
    // The thresholds compare in the value's own type; NaN fails both tests.
    F a = v < F(0) ? -v : v;
    if (a >= F(1e16) || (a != F(0) && a < F(1e-4))) {
        if (direct) return shortest_text(f, v, Layout::Exp);
        return exponential_shortest(f, v, false);
    }
    if (direct) return shortest_text(f, v, Layout::FixedPoint);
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
    if (f.width().is_none() && finite_nonzero(v)) [[likely]]
        return shortest_text(f, v, upper ? Layout::ExpUpper : Layout::Exp);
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
