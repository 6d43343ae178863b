// Decimal text of integers, two digits at a time.
#include <quor/core/fmt/num.hpp>

namespace quor::core::fmt {

namespace {

constexpr char DEC_DIGITS_LUT[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes n's digits ending at buf + end; returns the index of the first.
inline usize write_u64_digits(u64 n, char* buf, usize end) {
    usize cur = end;
    while (n >= 10000) {
        u64 rem = n % 10000;
        n /= 10000;
        usize d1 = (rem / 100) * 2, d2 = (rem % 100) * 2;
        cur -= 4;
        __builtin_memcpy(buf + cur, DEC_DIGITS_LUT + d1, 2);
        __builtin_memcpy(buf + cur + 2, DEC_DIGITS_LUT + d2, 2);
    }
    if (n >= 100) {
        usize d1 = (n % 100) * 2;
        n /= 100;
        cur -= 2;
        __builtin_memcpy(buf + cur, DEC_DIGITS_LUT + d1, 2);
    }
    if (n < 10) {
        buf[--cur] = static_cast<char>('0' + n);
    } else {
        cur -= 2;
        __builtin_memcpy(buf + cur, DEC_DIGITS_LUT + n * 2, 2);
    }
    return cur;
}

}  // namespace

Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f) {
    char buf[20];
    usize start = write_u64_digits(n, buf, sizeof buf);
    return f.pad_integral(is_nonnegative, "", Str::from_utf8_unchecked(buf + start, sizeof buf - start));
}

Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f) {
    char buf[39];
    usize cur = sizeof buf;
    // Peel off 19-digit blocks so the rest runs on 64-bit arithmetic.
    constexpr u64 E19 = 10000000000000000000ull;
    while (n > u128(~u64(0))) {
        u64 low = static_cast<u64>(n % E19);
        n /= E19;
        usize start = write_u64_digits(low, buf, cur);
        while (start > cur - 19) buf[--start] = '0';
        cur -= 19;
    }
    cur = write_u64_digits(static_cast<u64>(n), buf, cur);
    return f.pad_integral(is_nonnegative, "", Str::from_utf8_unchecked(buf + cur, sizeof buf - cur));
}

}  // namespace quor::core::fmt
