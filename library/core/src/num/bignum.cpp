// The compiled instance of Big32x40 and the shared cold paths of BigNum.
#include <quor/core/num/bignum.hpp>

#include <quor/core/fmt.hpp>

namespace quor::core::num::bignum {

namespace detail {
void digits_limit_fail(usize n, const Location& loc) {
    panicking::panic_fmt(core::fmt::format_args("assertion failed: digits < {}"_f, n).get(), loc);
}
void assertion_fail(panicking::StaticStr text, const Location& loc) { panicking::panic(text, loc); }
}  // namespace detail

core::fmt::Result debug_digits(const u32* digits, usize size, usize hex_width, core::fmt::Formatter& f) {
    static constexpr char HEX[] = "0123456789abcdef";
    // "0x", the top digit without padding, then "_xxxxxxxx" per lower digit.
    char buf[2 + 8 + 40 * 9];
    usize n = 0;
    buf[n++] = '0';
    buf[n++] = 'x';
    auto put = [&](u32 v, usize width) {
        char tmp[8];
        usize k = 0;
        do {
            tmp[k++] = HEX[v & 15];
            v >>= 4;
        } while (v != 0 || k < width);
        while (k > 0) buf[n++] = tmp[--k];
    };
    put(digits[size - 1], 1);
    for (usize i = size - 1; i > 0; --i) {
        if (n + 9 > sizeof buf) {
            QUOR_TRY(f.write_str(Str::from_utf8_unchecked(buf, n)));
            n = 0;
        }
        buf[n++] = '_';
        put(digits[i - 1], hex_width);
    }
    return f.write_str(Str::from_utf8_unchecked(buf, n));
}

template class BigNum<u32, 40>;

}  // namespace quor::core::num::bignum
