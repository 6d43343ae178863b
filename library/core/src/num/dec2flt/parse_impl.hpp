// The body of parse_number, inlined into the parsing driver (a private
// header of the compiled library).
#pragma once

#include <quor/core/num/dec2flt/parse.hpp>

namespace quor::core::num::dec2flt::parse::detail {

using number::Number;

// Below 10^18 another digit still leaves at most 19 significant ones.
constexpr u64 MIN_19DIGIT_INT = 1000000000000000000ull;

inline u64 read_u64(const u8* p) {
    u64 v;
    __builtin_memcpy(&v, p, 8);
    return v;  // little-endian: the first byte is the lowest
}

inline bool is_digit(u8 c) { return u8(c - '0') < 10; }

// Up to two blocks of 8 fraction digits at a time.
inline void try_parse_8digits(const u8*& p, const u8* end, u64& mantissa) {
    for (int block = 0; block < 2; ++block) {
        if (end - p < 8) return;
        u64 v = read_u64(p);
        if (!is_8digits(v)) return;
        mantissa = mantissa * 100000000 + parse_8digits(v);
        p += 8;
    }
}

inline void try_parse_digits(const u8*& p, const u8* end, u64& mantissa) {
    while (p != end && is_digit(*p)) {
        mantissa = mantissa * 10 + u64(*p - '0');
        ++p;
    }
}

// Digits while the mantissa can still take another one without leaving 19
// significant digits.
inline void try_parse_19digits(const u8*& p, const u8* end, u64& mantissa) {
    while (mantissa < MIN_19DIGIT_INT && p != end && is_digit(*p)) {
        mantissa = mantissa * 10 + u64(*p - '0');
        ++p;
    }
}

[[gnu::always_inline]] inline Option<Number> parse_number_inline(Bytes s, bool negative) {
    const u8* start = s.as_ptr();
    const u8* end = start + s.len();
    const u8* p = start;

    u64 mantissa = 0;
    try_parse_digits(p, end, mantissa);
    i64 n_digits = p - start;
    const u8* int_end = p;

    i64 exponent = 0;
    if (p != end && *p == '.') {
        ++p;
        const u8* before = p;
        try_parse_8digits(p, end, mantissa);
        try_parse_digits(p, end, mantissa);
        i64 n_after_dot = p - before;
        exponent = -n_after_dot;
        n_digits += n_after_dot;
    }
    if (n_digits == 0) return {};

    i64 exp_number = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg_exp = false;
        if (p != end && *p == '-') {
            neg_exp = true;
            ++p;
        } else if (p != end && *p == '+') {
            ++p;
        }
        if (p == end || !is_digit(*p)) return {};
        while (p != end && is_digit(*p)) {
            // Saturates: beyond 0x10000 every exponent gives zero or infinity.
            if (exp_number < 0x10000) exp_number = 10 * exp_number + i64(*p - '0');
            ++p;
        }
        if (neg_exp) exp_number = -exp_number;
        exponent += exp_number;
    }
    if (p != end) return {};

    if (n_digits <= 19) return Number{exponent, mantissa, negative, false};

    // More than 19 digits: leading zeros do not count as significant.
    n_digits -= 19;
    for (const u8* q = start; q != end && (*q == '0' || *q == '.'); ++q)
        if (*q == '0') --n_digits;
    if (n_digits <= 0) return Number{exponent, mantissa, negative, false};

    // Keep only the first 19 significant digits, and the exponent that goes
    // with them.
    mantissa = 0;
    p = start;
    try_parse_19digits(p, end, mantissa);
    if (mantissa >= MIN_19DIGIT_INT) {
        exponent = int_end - p;
    } else {
        ++p;  // the '.': the integer part ran out first
        const u8* before = p;
        try_parse_19digits(p, end, mantissa);
        exponent = -(p - before);
    }
    return Number{exponent + exp_number, mantissa, negative, true};
}

}  // namespace quor::core::num::dec2flt::parse::detail
