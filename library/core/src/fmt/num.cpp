// Integer and pointer text: decimal, radix and exponent forms.
#include <quor/core/fmt/num.hpp>

#include <quor/core/fmt.hpp>
#include <quor/core/panicking.hpp>

namespace quor::core::fmt::num {

namespace {

// "00" to "99": entry k at bytes 2k and 2k+1.
constexpr char DECIMAL_PAIRS[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void put_pair(char* at, usize k) { __builtin_memcpy(at, DECIMAL_PAIRS + 2 * k, 2); }

// Four digits of x < 10000 at `at`: x / 100 is (x * 5243) >> 19 in that
// range, so the split costs a multiplication, not a division.
inline void put_four(char* at, u32 x) {
    u32 hi = (x * 5243) >> 19;
    put_pair(at, hi);
    put_pair(at + 2, x - hi * 100);
}

// Writes the decimal digits of n so that they end at buf + cur; returns the
// index of the first digit. Four digits per division by 10000 (each a
// multiplication by the reciprocal) and two per table entry. Eight-digit
// blocks are split off in 64-bit arithmetic first, so that the rest runs
// on 32-bit numbers.
[[gnu::always_inline]] inline usize write_u64_digits(u64 n, char* buf, usize cur) {
    while (n >= 100000000) {
        u64 q = n / 100000000;
        u32 block = static_cast<u32>(n - q * 100000000);
        n = q;
        u32 high = block / 10000;
        put_four(buf + cur - 8, high);
        put_four(buf + cur - 4, block - high * 10000);
        cur -= 8;
    }
    u32 m = static_cast<u32>(n);
    if (m >= 10000) {
        u32 q = m / 10000;
        put_four(buf + cur - 4, m - q * 10000);
        cur -= 4;
        m = q;
    }
    if (m >= 100) {
        u32 q = (m * 5243) >> 19;
        put_pair(buf + cur - 2, m - q * 100);
        cur -= 2;
        m = q;
    }
    if (m < 10) {
        buf[--cur] = static_cast<char>('0' + m);
    } else {
        put_pair(buf + cur - 2, m);
        cur -= 2;
    }
    return cur;
}

// The same for a value below 10^19 (a 128-bit chunk), which needs room for
// 19 digits.
inline usize write_chunk_digits(u64 n, char* buf, usize cur) {
    if (cur <= 19) [[unlikely]]
        panicking::panic("assertion failed: *curr > 19");
    return write_u64_digits(n, buf, cur);
}

constexpr u64 TEN_POW_19 = 10000000000000000000ull;

// The high 128 bits of the 256-bit product a * b.
inline u128 mul_high(u128 a, u128 b) {
    u64 a_lo = static_cast<u64>(a), a_hi = static_cast<u64>(a >> 64);
    u64 b_lo = static_cast<u64>(b), b_hi = static_cast<u64>(b >> 64);
    u128 lolo = u128(a_lo) * b_lo;
    u128 lohi = u128(a_lo) * b_hi;
    u128 hilo = u128(a_hi) * b_lo;
    u128 hihi = u128(a_hi) * b_hi;
    u128 mid = (lolo >> 64) + static_cast<u64>(lohi) + static_cast<u64>(hilo);
    return hihi + (lohi >> 64) + (hilo >> 64) + (mid >> 64);
}

// n / 10^19 and n % 10^19 without a 128-bit division. Below 2^83 the
// quotient is (n >> 19) / 5^19 in 64 bits (10^19 = 2^19 * 5^19); above, it
// is the product with the reciprocal 2^190 / 10^19 (rounded up), exact for
// every 128-bit n.
struct DivMod19 {
    u128 quotient;
    u64 remainder;
};
inline DivMod19 divmod_ten_pow_19(u128 n) {
    u128 q;
    if (n < (u128(1) << 83)) {
        q = static_cast<u64>(n >> 19) / 19073486328125ull;
    } else {
        constexpr u128 RECIPROCAL = (u128(0x760f253edb4ab0d2ull) << 64) | 0x9598f4f1e8361973ull;
        q = mul_high(n, RECIPROCAL) >> 62;
    }
    return {q, static_cast<u64>(n - q * TEN_POW_19)};
}

// pad_integral, with its commonest case inline: without a width it writes
// the sign, the prefix (under the alternate flag) and the digits, and
// nothing else.
inline Result pad_integral(Formatter& f, bool is_nonnegative, Str prefix, Str digits) {
    if (f.width().is_some()) [[unlikely]]
        return f.pad_integral(is_nonnegative, prefix, digits);
    if (!is_nonnegative)
        QUOR_TRY(f.write_char(U'-'));
    else if (f.sign_plus())
        QUOR_TRY(f.write_char(U'+'));
    if (f.alternate()) QUOR_TRY(f.write_str(prefix));
    return f.write_str(digits);
}

// The radix kinds. `digit` maps 0..BASE-1 to its character.
struct Binary {
    static constexpr u32 BASE = 2;
    static constexpr Str PREFIX = "0b";
};
struct Octal {
    static constexpr u32 BASE = 8;
    static constexpr Str PREFIX = "0o";
};
struct LowerHex {
    static constexpr u32 BASE = 16;
    static constexpr Str PREFIX = "0x";
    static constexpr char LETTER = 'a';
};
struct UpperHex {
    static constexpr u32 BASE = 16;
    static constexpr Str PREFIX = "0x";
    static constexpr char LETTER = 'A';
};

template <class R>
struct GenericRadix {
    [[noreturn]] QUOR_COLD static void out_of_range(u8 x) {
        u32 max = R::BASE - 1;
        panicking::panic_fmt(format_args("number not in the range 0..={}: {}"_f, max, x).get());
    }
    static char digit(u8 x) {
        if (x >= R::BASE) [[unlikely]]
            out_of_range(x);
        if (x < 10) return static_cast<char>('0' + x);
        if constexpr (R::BASE > 10) return static_cast<char>(R::LETTER + (x - 10));
        __builtin_unreachable();
    }
};

template <class U>
inline usize bit_length(U n) {
    if constexpr (sizeof(U) > 8) {
        u64 hi = static_cast<u64>(n >> 64);
        if (hi) return 128 - static_cast<usize>(__builtin_clzll(hi));
        return bit_length(static_cast<u64>(n));
    } else {
        return n ? 64 - static_cast<usize>(__builtin_clzll(n)) : 0;
    }
}

// Eight hex digits of v, most significant first in memory order: the
// nibbles are spread one per byte, byte-swapped into reading order, and
// turned into ASCII at once ('0' plus, for nibbles of 10 and more, the
// distance to the letters).
inline u64 hex8(u32 v, u8 letter_gap) {
    u64 x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = __builtin_bswap64(x);
    u64 letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    return x + 0x3030303030303030ull + letters * letter_gap;
}

// Eight binary digits of b, most significant first in memory order.
inline u64 bin8(u8 b) {
    u64 x = (b * 0x0101010101010101ull) & 0x8040201008040201ull;
    x = ((x + 0x7F7F7F7F7F7F7F7Full) >> 7) & 0x0101010101010101ull;
    return __builtin_bswap64(x) + 0x3030303030303030ull;
}

template <class R, class U>
Result fmt_radix(U n, Formatter& f) {
    constexpr usize BITS = sizeof(U) * 8;
    char buf[BITS];  // enough for the binary digits
    char* end = buf + sizeof buf;
    if constexpr (R::BASE == 16) {
        // Eight digits per 32 bits, all groups computed without branches;
        // the leading zeros are then left out.
        constexpr u8 gap = R::LETTER - '0' - 10;
        for (usize group = 0; group < BITS / 32; ++group) {
            u64 chars = hex8(static_cast<u32>(n >> (32 * group)), gap);
            __builtin_memcpy(end - 8 * (group + 1), &chars, 8);
        }
        usize len = (bit_length(n) + 3) / 4;
        if (len == 0) len = 1;
        return pad_integral(f, true, R::PREFIX, Str::from_utf8_unchecked(end - len, len));
    } else if constexpr (R::BASE == 2) {
        usize len = bit_length(n);
        if (len == 0) len = 1;
        for (usize group = 0; group * 8 < len; ++group) {
            u64 chars = bin8(static_cast<u8>(n >> (8 * group)));
            __builtin_memcpy(end - 8 * (group + 1), &chars, 8);
        }
        return pad_integral(f, true, R::PREFIX, Str::from_utf8_unchecked(end - len, len));
    } else {
        // Least significant digit first, from the end of the buffer.
        char* cur = end;
        do {
            *--cur = GenericRadix<R>::digit(static_cast<u8>(n % R::BASE));
            n /= R::BASE;
        } while (n != 0);
        return pad_integral(f, true, R::PREFIX, Str::from_utf8_unchecked(cur, static_cast<usize>(end - cur)));
    }
}

template <class U>
usize decimal_digit_count(U n) {
    usize d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// The exponent form: mantissa digits with an optional point, zeros owed to
// the precision, and the exponent text, padded as one number.
template <class U>
Result fmt_exp(U n, bool is_nonnegative, bool upper, Formatter& f) {
    usize exponent = 0;
    while (n % 10 == 0 && n >= 10) {
        n /= 10;
        ++exponent;
    }
    usize trailing = exponent;

    usize added = 0, removed = 0;
    if (Option<usize> precision = f.precision(); precision.is_some()) {
        usize p = *precision;
        usize d = decimal_digit_count(n) - 1;
        if (p > d) added = p - d;
        if (d > p) removed = d - p;
    }
    if (removed > 0) {
        for (usize i = 1; i < removed; ++i) {
            n /= 10;
            ++exponent;
        }
        u32 rem = static_cast<u32>(n % 10);
        n /= 10;
        ++exponent;
        if (rem >= 5) {
            usize before = decimal_digit_count(n);
            n += 1;
            // 9.99 rounding to 10.0: keep exactly p digits after the point.
            if (decimal_digit_count(n) > before) {
                n /= 10;
                ++exponent;
            }
        }
        trailing = exponent;
    }

    char mantissa[40];
    usize cur = sizeof mantissa;
    while (n >= 100) {
        cur -= 2;
        put_pair(mantissa + cur, static_cast<usize>(n % 100));
        n /= 100;
        exponent += 2;
    }
    if (n >= 10) {
        mantissa[--cur] = static_cast<char>('0' + static_cast<u32>(n % 10));
        n /= 10;
        exponent += 1;
    }
    if (exponent != trailing || added != 0) mantissa[--cur] = '.';
    mantissa[--cur] = static_cast<char>('0' + static_cast<u32>(n));

    char exp_text[3];
    exp_text[0] = upper ? 'E' : 'e';
    usize exp_len;
    if (exponent < 10) {
        exp_text[1] = static_cast<char>('0' + exponent);
        exp_len = 2;
    } else {
        put_pair(exp_text + 1, exponent);
        exp_len = 3;
    }

    const core::num::fmt::Part parts[] = {
        core::num::fmt::Part::copy_of(Bytes(reinterpret_cast<const u8*>(mantissa + cur), sizeof mantissa - cur)),
        core::num::fmt::Part::zero(added),
        core::num::fmt::Part::copy_of(Bytes(reinterpret_cast<const u8*>(exp_text), exp_len)),
    };
    Str sign = !is_nonnegative ? Str("-") : f.sign_plus() ? Str("+") : Str();
    return f.pad_number_parts(core::num::fmt::Formatted{sign, Slice<const core::num::fmt::Part>(parts)});
}

}  // namespace

}  // namespace quor::core::fmt::num

namespace quor::core::fmt {

using namespace num;

Result fmt_u64(u64 magnitude, bool is_nonnegative, Formatter& f) {
    char buf[39];
    usize cur = write_u64_digits(magnitude, buf, sizeof buf);
    return pad_integral(f, is_nonnegative, "", Str::from_utf8_unchecked(buf + cur, sizeof buf - cur));
}

Result fmt_u128(u128 magnitude, bool is_nonnegative, Formatter& f) {
    if (magnitude <= ~u64(0)) return fmt_u64(static_cast<u64>(magnitude), is_nonnegative, f);
    // Three chunks of at most 19, 19 and 1 digits, each below 10^19 so that
    // the 64-bit routine writes it; inner chunks are filled out with zeros.
    char buf[39];
    DivMod19 low = divmod_ten_pow_19(magnitude);
    usize cur = write_chunk_digits(low.remainder, buf, sizeof buf);
    if (low.quotient != 0) {
        while (cur > 20) buf[--cur] = '0';
        DivMod19 mid = divmod_ten_pow_19(low.quotient);
        cur = write_chunk_digits(mid.remainder, buf, cur);
        if (mid.quotient != 0) {
            while (cur > 1) buf[--cur] = '0';
            buf[--cur] = static_cast<char>('0' + static_cast<u32>(mid.quotient));
        }
    }
    return pad_integral(f, is_nonnegative, "", Str::from_utf8_unchecked(buf + cur, sizeof buf - cur));
}

Result fmt_lower_hex_u64(u64 bits, Formatter& f) { return fmt_radix<num::LowerHex>(bits, f); }
Result fmt_lower_hex_u128(u128 bits, Formatter& f) {
    if (bits <= ~u64(0)) return fmt_radix<num::LowerHex>(static_cast<u64>(bits), f);
    return fmt_radix<num::LowerHex>(bits, f);
}
Result fmt_upper_hex_u64(u64 bits, Formatter& f) { return fmt_radix<num::UpperHex>(bits, f); }
Result fmt_upper_hex_u128(u128 bits, Formatter& f) {
    if (bits <= ~u64(0)) return fmt_radix<num::UpperHex>(static_cast<u64>(bits), f);
    return fmt_radix<num::UpperHex>(bits, f);
}
Result fmt_octal_u64(u64 bits, Formatter& f) { return fmt_radix<num::Octal>(bits, f); }
Result fmt_octal_u128(u128 bits, Formatter& f) {
    if (bits <= ~u64(0)) return fmt_radix<num::Octal>(static_cast<u64>(bits), f);
    return fmt_radix<num::Octal>(bits, f);
}
Result fmt_binary_u64(u64 bits, Formatter& f) { return fmt_radix<num::Binary>(bits, f); }
Result fmt_binary_u128(u128 bits, Formatter& f) { return fmt_radix<num::Binary>(bits, f); }

Result fmt_exp_u64(u64 magnitude, bool is_nonnegative, bool upper, Formatter& f) {
    return fmt_exp(magnitude, is_nonnegative, upper, f);
}
Result fmt_exp_u128(u128 magnitude, bool is_nonnegative, bool upper, Formatter& f) {
    if (magnitude <= ~u64(0)) return fmt_exp(static_cast<u64>(magnitude), is_nonnegative, upper, f);
    return fmt_exp(magnitude, is_nonnegative, upper, f);
}

Result fmt_debug_u64(u64 magnitude, bool is_nonnegative, u64 bits, Formatter& f) {
    if (f.debug_lower_hex()) return fmt_lower_hex_u64(bits, f);
    if (f.debug_upper_hex()) return fmt_upper_hex_u64(bits, f);
    return fmt_u64(magnitude, is_nonnegative, f);
}
Result fmt_debug_u128(u128 magnitude, bool is_nonnegative, u128 bits, Formatter& f) {
    if (f.debug_lower_hex()) return fmt_lower_hex_u128(bits, f);
    if (f.debug_upper_hex()) return fmt_upper_hex_u128(bits, f);
    return fmt_u128(magnitude, is_nonnegative, f);
}

Result pointer_fmt_inner(usize address, Formatter& f) {
    Option<usize> old_width = f.width();
    u32 old_flags = f.flags();
    if (f.alternate()) {
        f.set_flags(f.flags() | flag_mask(FlagV1::SignAwareZeroPad));
        // "0x" and the 16 digits of a 64-bit address.
        if (f.width().is_none()) f.set_width(usize(18));
    }
    f.set_flags(f.flags() | flag_mask(FlagV1::Alternate));
    Result result = fmt_lower_hex_u64(address, f);
    f.set_width(old_width);
    f.set_flags(old_flags);
    return result;
}

}  // namespace quor::core::fmt
