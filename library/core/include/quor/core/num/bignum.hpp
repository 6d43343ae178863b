// Fixed-size unsigned big integers for the exact float conversions.
//
// `BigNum<Digit, N>` holds at most N digits of the unsigned type Digit,
// least significant first, on the stack. It never allocates: growth past N
// digits is a panic. `Big32x40` (1280 bits) serves Dragon4; the tiny
// `tests::Big8x3` exists so that tests can compare every operation with
// plain machine arithmetic.
#pragma once

#include <compare>
#include <type_traits>

#include <quor/core/fmt.hpp>
#include <quor/core/panicking.hpp>
#include <quor/core/slice.hpp>

namespace quor::core::num::bignum {

namespace detail {
[[noreturn]] QUOR_API QUOR_COLD void digits_limit_fail(usize n, const Location& loc = Location::caller());
[[noreturn]] QUOR_API QUOR_COLD void assertion_fail(panicking::StaticStr text, const Location& loc = Location::caller());
template <class D>
using Wide = ::std::conditional_t<sizeof(D) == 1, u16, ::std::conditional_t<sizeof(D) == 2, u32, u64>>;
}  // namespace detail

template <class D, usize N>
class QUOR_API BigNum {
    static_assert(::std::is_unsigned_v<D> && sizeof(D) <= 4);

   public:
    using Digit = D;
    static constexpr usize DIGIT_BITS = sizeof(D) * 8;
    static constexpr usize CAPACITY = N;

    /// Zero.
    constexpr BigNum() : size_(1), base_{} {}

    /// A one-digit value.
    static BigNum from_small(D v);
    /// Any 64-bit value; panics (index out of bounds) when it needs more
    /// than N digits.
    static BigNum from_u64(u64 v);

    /// The used digits, least significant first (at least one).
    Slice<const D> digits() const { return Slice<const D>(base_, size_); }
    /// Bit i; panics when i lies beyond the capacity.
    bool get_bit(usize i) const;
    bool is_zero() const;
    /// The number of bits up to the highest set bit (0 for zero).
    usize bit_length() const;

    // Arithmetic in place; each returns *this. Results that need more than
    // N digits panic.
    BigNum& add(const BigNum& other);
    BigNum& add_small(D other);
    /// Requires other ≤ *this ("assertion failed: noborrow").
    BigNum& sub(const BigNum& other);
    BigNum& mul_small(D other);
    /// Multiplies by 2^bits ("assertion failed: digits < N" past the capacity).
    BigNum& mul_pow2(usize bits);
    BigNum& mul_pow5(usize e);
    /// Multiplies by the number whose digits (least significant first) are `other`.
    BigNum& mul_digits(Slice<const D> other);
    /// Sets *this to *this · m − other · q in one pass (Dragon4's step to
    /// the next digit); requires other · q ≤ *this · m ("assertion failed:
    /// noborrow").
    BigNum& mul_sub_small(D m, const BigNum& other, D q);
    /// *this + other compared with rhs, without forming the sum: from the
    /// top digit down, usually decided by the first.
    ::std::strong_ordering cmp_sum(const BigNum& other, const BigNum& rhs) const;
    /// Divides by `other` (> 0, "assertion failed: other > 0") and returns the remainder.
    D div_rem_small(D other);
    /// Sets q = *this / d and r = *this % d; d must not be zero
    /// ("assertion failed: !d.is_zero()").
    void div_rem(const BigNum& d, BigNum& q, BigNum& r) const;

    friend bool operator==(const BigNum& a, const BigNum& b) {
        for (usize i = 0; i < N; ++i)
            if (a.base_[i] != b.base_[i]) return false;
        return true;
    }
    friend ::std::strong_ordering operator<=>(const BigNum& a, const BigNum& b) {
        usize sz = a.size_ > b.size_ ? a.size_ : b.size_;
        for (usize i = sz; i > 0; --i)
            if (a.base_[i - 1] != b.base_[i - 1]) return a.base_[i - 1] <=> b.base_[i - 1];
        return ::std::strong_ordering::equal;
    }

    /// "0x", the top digit in hex, then "_" and each lower digit as
    /// exactly 2·sizeof(D) hex characters.
    core::fmt::Result debug_fmt(core::fmt::Formatter& f) const;

   private:
    // Big32x40 works on two digits at a time: in memory (little-endian)
    // they are one 64-bit word.
    static constexpr bool PAIRS = sizeof(D) == 4 && N % 2 == 0;
    u64 pair(usize j) const {
        u64 v;
        __builtin_memcpy(&v, base_ + 2 * j, 8);
        return v;
    }
    void set_pair(usize j, u64 v) { __builtin_memcpy(base_ + 2 * j, &v, 8); }

    void trim();
    bool shl1();                                // shifts left by one, returns the bit shifted out
    void sub_wrapping(const BigNum& other);     // *this - other modulo 2^(N·bits)
    void set_digit(usize i, D v, const Location& loc = Location::caller());

    usize size_;  // digits in use: the highest non-zero digit + 1, at least 1
    D base_[N];
};

template <class D, usize N>
BigNum<D, N> BigNum<D, N>::from_small(D v) {
    BigNum b;
    b.base_[0] = v;
    return b;
}

template <class D, usize N>
BigNum<D, N> BigNum<D, N>::from_u64(u64 v) {
    BigNum b;
    usize i = 0;
    while (v > 0) {
        b.set_digit(i++, static_cast<D>(v));
        v = DIGIT_BITS >= 64 ? 0 : v >> DIGIT_BITS;
    }
    b.size_ = i > 0 ? i : 1;
    return b;
}

template <class D, usize N>
void BigNum<D, N>::set_digit(usize i, D v, const Location& loc) {
    if (i >= N) [[unlikely]]
        panicking::panic_bounds_check(i, N, loc);
    base_[i] = v;
}

template <class D, usize N>
void BigNum<D, N>::trim() {
    while (size_ > 1 && base_[size_ - 1] == 0) --size_;
}

template <class D, usize N>
bool BigNum<D, N>::get_bit(usize i) const {
    usize d = i / DIGIT_BITS;
    if (d >= N) [[unlikely]]
        panicking::panic_bounds_check(d, N);
    return (base_[d] >> (i % DIGIT_BITS)) & 1;
}

template <class D, usize N>
bool BigNum<D, N>::is_zero() const {
    for (usize i = 0; i < size_; ++i)
        if (base_[i] != 0) return false;
    return true;
}

template <class D, usize N>
usize BigNum<D, N>::bit_length() const {
    for (usize i = size_; i > 0; --i) {
        D top = base_[i - 1];
        if (top != 0) return (i - 1) * DIGIT_BITS + usize(32 - __builtin_clz(u32(top)));
    }
    return 0;
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::add(const BigNum& other) {
    using W = detail::Wide<D>;
    usize sz = size_ > other.size_ ? size_ : other.size_;
    W carry = 0;
    for (usize i = 0; i < sz; ++i) {
        W s = W(base_[i]) + W(other.base_[i]) + carry;
        base_[i] = static_cast<D>(s);
        carry = s >> DIGIT_BITS;
    }
    if (carry) set_digit(sz++, 1);
    size_ = sz;
    return *this;
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::add_small(D other) {
    using W = detail::Wide<D>;
    W carry = other;
    usize i = 0;
    while (carry) {
        if (i >= size_) {
            set_digit(i, static_cast<D>(carry));
            size_ = i + 1;
            break;
        }
        W s = W(base_[i]) + carry;
        base_[i] = static_cast<D>(s);
        carry = s >> DIGIT_BITS;
        ++i;
    }
    return *this;
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::sub(const BigNum& other) {
    using W = detail::Wide<D>;
    usize sz = size_ > other.size_ ? size_ : other.size_;
    W borrow = 0;
    for (usize i = 0; i < sz; ++i) {
        W x = W(base_[i]), y = W(other.base_[i]) + borrow;
        base_[i] = static_cast<D>(x - y);
        borrow = x < y;
    }
    if (borrow) [[unlikely]]
        detail::assertion_fail("assertion failed: noborrow");
    size_ = sz;
    trim();
    return *this;
}

template <class D, usize N>
void BigNum<D, N>::sub_wrapping(const BigNum& other) {
    using W = detail::Wide<D>;
    W borrow = 0;
    for (usize i = 0; i < N; ++i) {
        W x = W(base_[i]), y = W(other.base_[i]) + borrow;
        base_[i] = static_cast<D>(x - y);
        borrow = x < y;
    }
    size_ = N;
    trim();
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::mul_sub_small(D m, const BigNum& other, D q) {
    usize sz = (size_ > other.size_ ? size_ : other.size_) + 1;
    if (sz > N) sz = N;
    bool negative, overflow;
    if constexpr (PAIRS) {
        usize np = (sz + 1) / 2;
        // One signed carry for both products: |carry| < 2^36.
        i64 carry = 0;
        for (usize j = 0; j < np; ++j) {
            __int128 acc = __int128(u128(pair(j)) * m) - __int128(u128(other.pair(j)) * q) + carry;
            set_pair(j, static_cast<u64>(acc));
            carry = static_cast<i64>(acc >> 64);
        }
        sz = 2 * np;
        negative = carry < 0;
        overflow = carry > 0;
    } else {
        using W = detail::Wide<D>;
        W cm = 0, cq = 0, borrow = 0;
        for (usize i = 0; i < sz; ++i) {
            W pm = W(base_[i]) * W(m) + cm;
            W pq = W(other.base_[i]) * W(q) + cq;
            cm = pm >> DIGIT_BITS;
            cq = pq >> DIGIT_BITS;
            W x = W(static_cast<D>(pm)), y = W(static_cast<D>(pq)) + borrow;
            base_[i] = static_cast<D>(x - y);
            borrow = x < y;
        }
        negative = cm < cq + borrow;
        overflow = cm > cq + borrow;
    }
    if (negative) [[unlikely]]
        detail::assertion_fail("assertion failed: noborrow");
    if (overflow) [[unlikely]]
        panicking::panic_bounds_check(N, N);
    size_ = sz;
    trim();
    return *this;
}

template <class D, usize N>
::std::strong_ordering BigNum<D, N>::cmp_sum(const BigNum& other, const BigNum& rhs) const {
    usize sz = size_ > other.size_ ? size_ : other.size_;
    if (rhs.size_ > sz) sz = rhs.size_;
    // diff is (*this + other) − rhs on the digits from i up, leaving out
    // the carry from below (0 or 1): above 0 or below −1 it decides.
    i64 diff = 0;
    for (usize i = sz; i > 0; --i) {
        diff = diff * (i64(1) << DIGIT_BITS) + i64(base_[i - 1]) + i64(other.base_[i - 1]) - i64(rhs.base_[i - 1]);
        if (diff > 0) return ::std::strong_ordering::greater;
        if (diff < -1) return ::std::strong_ordering::less;
    }
    return diff <=> 0;
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::mul_small(D other) {
    if constexpr (PAIRS) {
        usize np = (size_ + 1) / 2;
        u64 carry = 0;
        for (usize j = 0; j < np; ++j) {
            u128 p = u128(pair(j)) * other + carry;
            set_pair(j, static_cast<u64>(p));
            carry = static_cast<u64>(p >> 64);
        }
        // A carry only leaves a full top pair, whose end is size_.
        if (carry) {
            set_digit(size_, static_cast<D>(carry));
            ++size_;
        } else {
            size_ = 2 * np;
        }
        trim();
        return *this;
    }
    using W = detail::Wide<D>;
    W carry = 0;
    for (usize i = 0; i < size_; ++i) {
        W p = W(base_[i]) * W(other) + carry;
        base_[i] = static_cast<D>(p);
        carry = p >> DIGIT_BITS;
    }
    if (carry) {
        set_digit(size_, static_cast<D>(carry));
        ++size_;
    }
    trim();
    return *this;
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::mul_pow2(usize bits) {
    usize words = bits / DIGIT_BITS;
    usize rest = bits % DIGIT_BITS;
    if (words >= N) [[unlikely]]
        detail::digits_limit_fail(N);
    if (is_zero()) return *this;
    // Whole digits first, from the top down.
    if (words > 0) {
        for (usize i = size_; i > 0; --i) set_digit(i - 1 + words, base_[i - 1]);
        for (usize i = 0; i < words; ++i) base_[i] = 0;
        size_ += words;
    }
    if (rest > 0) {
        D out = static_cast<D>(base_[size_ - 1] >> (DIGIT_BITS - rest));
        for (usize i = size_ - 1; i > words; --i)
            base_[i] = static_cast<D>((base_[i] << rest) | (base_[i - 1] >> (DIGIT_BITS - rest)));
        base_[words] = static_cast<D>(base_[words] << rest);
        if (out) {
            set_digit(size_, out);
            ++size_;
        }
    }
    return *this;
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::mul_pow5(usize e) {
    if constexpr (PAIRS) {
        // By 5^27, the largest power of five below 2^64, two digits at a time.
        constexpr u64 P27 = 7450580596923828125ull;
        while (e > 0) {
            u64 f = 1;
            usize n = e < 27 ? e : 27;
            f = n == 27 ? P27 : f;
            for (usize i = 0; n < 27 && i < n; ++i) f *= 5;
            e -= n;
            usize np = (size_ + 1) / 2;
            u64 carry = 0;
            for (usize j = 0; j < np; ++j) {
                u128 p = u128(pair(j)) * f + carry;
                set_pair(j, static_cast<u64>(p));
                carry = static_cast<u64>(p >> 64);
            }
            usize sz = 2 * np;
            if (carry) {
                set_digit(sz, static_cast<D>(carry));
                if (carry >> 32) set_digit(sz + 1, static_cast<D>(carry >> 32));
                sz += 2;
            }
            size_ = sz < N ? sz : N;
            trim();
        }
        return *this;
    }
    // The largest power of five that fits one digit.
    constexpr auto largest = [] {
        u64 p = 5;
        usize k = 1;
        while (p * 5 <= u64(D(~D(0)))) {
            p *= 5;
            ++k;
        }
        struct R { D pow; usize exp; };
        return R{static_cast<D>(p), k};
    }();
    while (e >= largest.exp) {
        mul_small(largest.pow);
        e -= largest.exp;
    }
    D rest = 1;
    for (usize i = 0; i < e; ++i) rest = static_cast<D>(rest * 5);
    if (rest != 1) mul_small(rest);
    return *this;
}

template <class D, usize N>
BigNum<D, N>& BigNum<D, N>::mul_digits(Slice<const D> other) {
    using W = detail::Wide<D>;
    usize olen = other.len();
    while (olen > 0 && other.get_unchecked(olen - 1) == 0) --olen;
    // The product has at most size_ + olen digits: only those are cleared
    // and copied back (the digits above them are zero already).
    usize cap = size_ + olen < N ? size_ + olen : N;
    D ret[N];
    for (usize i = 0; i < cap; ++i) ret[i] = 0;
    usize retsz = 1;
    for (usize i = 0; i < size_; ++i) {
        D a = base_[i];
        if (a == 0) continue;
        W carry = 0;
        usize sz = olen;
        for (usize j = 0; j < olen; ++j) {
            if (i + j >= N) [[unlikely]]
                panicking::panic_bounds_check(i + j, N);
            W p = W(a) * W(other.get_unchecked(j)) + W(ret[i + j]) + carry;
            ret[i + j] = static_cast<D>(p);
            carry = p >> DIGIT_BITS;
        }
        if (carry) {
            if (i + sz >= N) [[unlikely]]
                panicking::panic_bounds_check(i + sz, N);
            ret[i + sz] = static_cast<D>(carry);
            ++sz;
        }
        if (i + sz > retsz) retsz = i + sz;
    }
    for (usize i = 0; i < cap; ++i) base_[i] = ret[i];
    size_ = retsz;
    trim();
    return *this;
}

template <class D, usize N>
D BigNum<D, N>::div_rem_small(D other) {
    using W = detail::Wide<D>;
    if (other == 0) [[unlikely]]
        detail::assertion_fail("assertion failed: other > 0");
    W rem = 0;
    for (usize i = size_; i > 0; --i) {
        W cur = (rem << DIGIT_BITS) | W(base_[i - 1]);
        base_[i - 1] = static_cast<D>(cur / other);
        rem = cur % other;
    }
    trim();
    return static_cast<D>(rem);
}

template <class D, usize N>
bool BigNum<D, N>::shl1() {
    D out = static_cast<D>(base_[N - 1] >> (DIGIT_BITS - 1));
    for (usize i = N - 1; i > 0; --i) base_[i] = static_cast<D>((base_[i] << 1) | (base_[i - 1] >> (DIGIT_BITS - 1)));
    base_[0] = static_cast<D>(base_[0] << 1);
    size_ = N;
    trim();
    return out;
}

template <class D, usize N>
void BigNum<D, N>::div_rem(const BigNum& d, BigNum& q, BigNum& r) const {
    if (d.is_zero()) [[unlikely]]
        detail::assertion_fail("assertion failed: !d.is_zero()");
    // Bitwise long division, one bit of the dividend at a time. The shifted
    // remainder may carry out of the top digit; then it surely exceeds d
    // and the wrapping subtraction gives the true difference.
    q = BigNum();
    r = BigNum();
    for (usize i = bit_length(); i > 0; --i) {
        usize bit = i - 1;
        bool carry = r.shl1();
        r.base_[0] = static_cast<D>(r.base_[0] | D(get_bit(bit)));
        if (carry || r >= d) {
            r.sub_wrapping(d);
            q.base_[bit / DIGIT_BITS] = static_cast<D>(q.base_[bit / DIGIT_BITS] | (D(1) << (bit % DIGIT_BITS)));
            if (bit / DIGIT_BITS + 1 > q.size_) q.size_ = bit / DIGIT_BITS + 1;
        }
    }
}

using Big32x40 = BigNum<u32, 40>;

namespace tests {
using Big8x3 = BigNum<u8, 3>;
}  // namespace tests

/// Writes the Debug form of a big integer's digits (most significant first
/// in the text): the compiled body of every BigNum's Debug.
QUOR_API core::fmt::Result debug_digits(const u32* digits, usize size, usize hex_width, core::fmt::Formatter& f);

template <class D, usize N>
core::fmt::Result BigNum<D, N>::debug_fmt(core::fmt::Formatter& f) const {
    u32 wide[N];
    for (usize i = 0; i < size_; ++i) wide[i] = base_[i];
    return debug_digits(wide, size_, sizeof(D) * 2, f);
}

extern template class BigNum<u32, 40>;

}  // namespace quor::core::num::bignum

namespace quor::core::fmt {
template <class D, usize N>
struct Debug<num::bignum::BigNum<D, N>> {
    static Result fmt(const num::bignum::BigNum<D, N>& b, Formatter& f) { return b.debug_fmt(f); }
};
}  // namespace quor::core::fmt
