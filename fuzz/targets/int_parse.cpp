// Integer parsing in every radix and width against std::from_chars, given
// the same grammar: an optional '+' (or '-' for signed types), then one or
// more digits of the radix, filling the whole text.
#include <charconv>
#include <limits>
#include <quor/core/num.hpp>

#include "fuzz.hpp"

using namespace quor;
using core::num::IntErrorKind;

namespace {

int digit(uint8_t c, unsigned radix) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
    return d < int(radix) ? d : -1;
}

template <class T>
void check(const char* s, size_t n, unsigned radix) {
    auto r = core::num::from_str_radix<T>(Str::from_utf8_unchecked(s, n), radix);

    // The expected outcome.
    bool neg = n > 0 && s[0] == '-' && ::std::is_signed_v<T>;
    bool signed_ = n > 0 && (s[0] == '+' || neg);
    IntErrorKind kind = IntErrorKind::Zero;  // Zero: no error
    if (n == 0) {
        kind = IntErrorKind::Empty;
    } else if (n == 1 && (s[0] == '+' || s[0] == '-')) {
        kind = IntErrorKind::InvalidDigit;
    } else {
        // Left to right, the first fault decides: a byte that is not a
        // digit, or the value leaving the type.
        unsigned __int128 acc = 0, limit = neg ? (unsigned __int128)(-(__int128)::std::numeric_limits<T>::min())
                                               : (unsigned __int128)::std::numeric_limits<T>::max();
        for (size_t i = signed_; i < n && kind == IntErrorKind::Zero; ++i) {
            int d = digit(uint8_t(s[i]), radix);
            if (d < 0) {
                kind = IntErrorKind::InvalidDigit;
            } else {
                acc = acc * radix + unsigned(d);
                if (acc > limit) kind = neg ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow;
            }
        }
    }
    T want{};
    if (kind == IntErrorKind::Zero) {
        // from_chars takes '-' but not '+'; the digits are already checked.
        const char* from = s + (s[0] == '+');
        auto [end, ec] = ::std::from_chars(from, s + n, want, int(radix));
        FUZZ_CHECK(end == s + n && ec == ::std::errc(), "from_chars disagrees with the model");
    }

    if (kind == IntErrorKind::Zero) {
        FUZZ_CHECK(r.is_ok(), "'%.*s' radix %u (%zu-byte %s): error %d, expected %lld", int(n), s, radix, sizeof(T),
                   ::std::is_signed_v<T> ? "signed" : "unsigned", int(r.error().kind()), (long long)want);
        FUZZ_CHECK(r.value() == want, "'%.*s' radix %u: %lld, expected %lld", int(n), s, radix, (long long)r.value(),
                   (long long)want);
    } else {
        FUZZ_CHECK(r.is_err() && r.error().kind() == kind, "'%.*s' radix %u (%zu-byte %s): %s, expected error %d",
                   int(n), s, radix, sizeof(T), ::std::is_signed_v<T> ? "signed" : "unsigned",
                   r.is_ok() ? "ok" : "other error", int(kind));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    unsigned radix = 2 + in.u8() % 35;
    Bytes text = in.rest();
    // Integer parsing takes a Str: only valid UTF-8 reaches it.
    if (Str::from_utf8(text).is_err()) return 0;
    const char* s = reinterpret_cast<const char*>(text.as_ptr());
    size_t n = text.len();
    check<u8>(s, n, radix);
    check<i8>(s, n, radix);
    check<u16>(s, n, radix);
    check<i16>(s, n, radix);
    check<u32>(s, n, radix);
    check<i32>(s, n, radix);
    check<u64>(s, n, radix);
    check<i64>(s, n, radix);
    return 0;
}
