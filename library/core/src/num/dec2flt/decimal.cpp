// The 768-digit decimal of the slow path: parsing, binary shifts, rounding.
#include <quor/core/num/dec2flt/decimal.hpp>

#include <quor/core/num/dec2flt/parse.hpp>

namespace quor::core::num::dec2flt::decimal {

// The digits stand for 0.d0d1d2... times 10^decimal_point, so the first decimal_point digits form
// the integer and the next one decides the rounding. Positions past num_digits count as zeros:
// digits {2, 5} with decimal_point 3 give 250. With decimal_point 1 they are 2.5, a tie that goes
// to the even 2, while {3, 5} gives 4.
u64 Decimal::round() const {
    // A negative decimal_point means a value below 0.1. At exactly 0 the value can still reach one
    // half, so it has to go on to the rounding test.
    if (num_digits == 0 || decimal_point < 0) return 0;
    // Eighteen integer digits fit a u64 with room for the round-up; a longer integer part
    // saturates to all ones.
    if (decimal_point > 18) return ~u64(0);
    usize dp = usize(decimal_point);
    u64 n = 0;
    for (usize i = 0; i < dp; ++i) {
        n *= 10;
        if (i < num_digits) n += digits[i];
    }
    bool round_up = false;
    if (dp < num_digits) {
        round_up = digits[dp] >= 5;
        if (digits[dp] == 5 && dp + 1 == num_digits) {
            // Exactly half, unless digits were dropped: ties to even.
            round_up = truncated || (dp != 0 && (digits[dp - 1] & 1) != 0);
        }
    }
    return round_up ? n + 1 : n;
}

namespace {

// How many digits a left shift by `shift` adds in front: the digit count of
// 2^shift, one less when the digits compare below those of 5^shift
// (5^n · 2^n is a power of ten, so 5^n's digits mark where the count steps).
usize number_of_digits_decimal_left_shift(const Decimal& d, usize shift) {
    shift &= 63;
    u16 x_a = detail::LEFT_SHIFT_TABLE[shift];
    u16 x_b = detail::LEFT_SHIFT_TABLE[shift + 1];
    // An entry packs the digit count in its top 5 bits and an offset into the power-of-five digits
    // in the low 11. The next entry's offset ends this one's run, which is why shift + 1 is read
    // too.
    usize num_new_digits = x_a >> 11;
    usize pow5_a = x_a & 0x7FF;
    usize pow5_b = x_b & 0x7FF;
    const u8* pow5 = detail::LEFT_SHIFT_POW5_DIGITS + pow5_a;
    for (usize i = 0; i < pow5_b - pow5_a; ++i) {
        // A proper prefix of 5^shift is smaller than it. For shift 3 the run is 125: digits 12
        // give 12 · 8 = 96 with no new digit, while 125 · 8 = 1000 gains one.
        if (i >= d.num_digits) return num_new_digits - 1;
        if (d.digits[i] == pow5[i]) continue;
        if (d.digits[i] < pow5[i]) return num_new_digits - 1;
        return num_new_digits;
    }
    return num_new_digits;
}

}  // namespace

// Multiplies by 2^shift in place, from the last digit to the first; write_index is never below
// read_index, so no unread digit is overwritten. Digits {1, 2, 5} with shift 3 become {1, 0, 0, 0}
// before trim(), and decimal_point grows by 1.
void Decimal::left_shift(usize shift) {
    if (num_digits == 0) return;
    usize num_new_digits = number_of_digits_decimal_left_shift(*this, shift);
    usize read_index = num_digits;
    usize write_index = num_digits + num_new_digits;
    u64 n = 0;
    while (read_index != 0) {
        --read_index;
        --write_index;
        n += u64(digits[read_index]) << shift;
        u64 quotient = n / 10;
        u64 remainder = n - 10 * quotient;
        // A digit past the storage is dropped, and a nonzero one sets truncated, which makes
        // round() treat an apparent tie as above one half.
        if (write_index < MAX_DIGITS)
            digits[write_index] = static_cast<u8>(remainder);
        else if (remainder > 0)
            truncated = true;
        n = quotient;
    }
    // The remaining carry fills the new front positions. Their number must match num_new_digits
    // exactly, or write_index would wrap below zero or leave a gap.
    while (n > 0) {
        --write_index;
        u64 quotient = n / 10;
        u64 remainder = n - 10 * quotient;
        if (write_index < MAX_DIGITS)
            digits[write_index] = static_cast<u8>(remainder);
        else if (remainder > 0)
            truncated = true;
        n = quotient;
    }
    num_digits += num_new_digits;
    if (num_digits > MAX_DIGITS) num_digits = MAX_DIGITS;
    decimal_point += static_cast<i32>(num_new_digits);
    trim();
}

// Long division by 2^shift, front to back, with the running remainder in n. The value 1 (digit 1,
// decimal_point 1) shifted by 1 reads one digit, appends a zero to get n = 10, moves decimal_point
// to 0 and writes 5, which is 0.5.
void Decimal::right_shift(usize shift) {
    usize read_index = 0;
    usize write_index = 0;
    u64 n = 0;
    // Read enough leading digits to produce the first output digit.
    while ((n >> shift) == 0) {
        if (read_index < num_digits) {
            n = 10 * n + digits[read_index];
            ++read_index;
        } else if (n == 0) {
            // Without digits n stays 0, and multiplying it by ten would never end the loop.
            return;
        } else {
            while ((n >> shift) == 0) {
                n *= 10;
                ++read_index;
            }
            break;
        }
    }
    // read_index counts the digits used up for the first output digit, appended zeros included;
    // each one after the first moves the point one place left.
    decimal_point -= static_cast<i32>(read_index) - 1;
    if (decimal_point < -DECIMAL_POINT_RANGE) {
        // The value is indistinguishable from zero.
        num_digits = 0;
        decimal_point = 0;
        truncated = false;
        return;
    }
    u64 mask = (u64(1) << shift) - 1;
    while (read_index < num_digits) {
        u8 new_digit = static_cast<u8>(n >> shift);
        n = 10 * (n & mask) + digits[read_index];
        ++read_index;
        digits[write_index] = new_digit;
        ++write_index;
    }
    // Each round adds a factor of two to the remainder, so it reaches zero after at most shift + 1
    // digits.
    while (n > 0) {
        u8 new_digit = static_cast<u8>(n >> shift);
        n = 10 * (n & mask);
        if (write_index < MAX_DIGITS) {
            digits[write_index] = new_digit;
            ++write_index;
        } else if (new_digit > 0) {
            truncated = true;
        }
    }
    num_digits = write_index;
    trim();
}

// Expects text without a sign and reports no errors. For "12.50e1" four digits are stored and
// decimal_point is -2; dropping the zero makes it -1, adding the three digits left makes it 2, and
// the exponent makes it 3: 0.125 · 10^3.
Decimal parse_decimal(Bytes s) {
    Decimal d;
    const u8* p = s.as_ptr();
    const u8* end = p + s.len();
    const u8* start = p;
    auto is_digit = [](u8 c) { return u8(c - '0') < 10; };

    while (p != end && *p == '0') ++p;
    while (p != end && is_digit(*p)) d.try_add_digit(u8(*p++ - '0'));
    if (p != end && *p == '.') {
        ++p;
        const u8* first = p;
        // Zeros right after the point only move it while no digit is stored.
        if (d.num_digits == 0)
            while (p != end && *p == '0') ++p;
        // The bound keeps the 8-byte store inside the digit array. The bytes are copied back in
        // the order they were read, so byte order does not matter here.
        while (end - p >= 8 && d.num_digits + 8 < Decimal::MAX_DIGITS) {
            u64 v;
            __builtin_memcpy(&v, p, 8);
            if (!parse::is_8digits(v)) break;
            v -= 0x3030303030303030;
            __builtin_memcpy(d.digits + d.num_digits, &v, 8);
            d.num_digits += 8;
            p += 8;
        }
        while (p != end && is_digit(*p)) d.try_add_digit(u8(*p++ - '0'));
        d.decimal_point = static_cast<i32>(first - p);
    }
    if (d.num_digits != 0) {
        // Trailing zeros are not digits of the value.
        usize n_trailing_zeros = 0;
        // The walk stops at a nonzero digit, which must exist because leading zeros are not stored
        // and num_digits is not 0.
        for (const u8* q = p; q != start; --q) {
            u8 c = q[-1];
            if (c == '0')
                ++n_trailing_zeros;
            else if (c != '.')
                break;
        }
        d.decimal_point += static_cast<i32>(n_trailing_zeros);
        d.num_digits -= n_trailing_zeros;
        d.decimal_point += static_cast<i32>(d.num_digits);
        if (d.num_digits > Decimal::MAX_DIGITS) {
            d.truncated = true;
            d.num_digits = Decimal::MAX_DIGITS;
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg_exp = false;
        if (p != end && *p == '-') {
            neg_exp = true;
            ++p;
        } else if (p != end && *p == '+') {
            ++p;
        }
        i32 exp_num = 0;
        while (p != end && is_digit(*p)) {
            // Growth stops at 0x10000, so exp_num is at most 655359 and cannot overflow; further
            // digits are still consumed.
            if (exp_num < 0x10000) exp_num = 10 * exp_num + i32(*p - '0');
            ++p;
        }
        d.decimal_point += neg_exp ? -exp_num : exp_num;
    }
    for (usize i = d.num_digits; i < Decimal::MAX_DIGITS_WITHOUT_OVERFLOW; ++i) d.digits[i] = 0;
    return d;
}

}  // namespace quor::core::num::dec2flt::decimal
