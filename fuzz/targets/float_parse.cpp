// Float parsing against glibc's strtod and strtof (correctly rounded) on the
// texts the grammar accepts: an optional sign, then "inf", "infinity" or
// "nan" in any case, or digits with an optional fraction (at least one
// digit in all) and an optional exponent, filling the whole text.
#include <cmath>
#include <cstdlib>
#include <string>
#include <quor/core/num.hpp>
#include <quor/core/num/dec2flt.hpp>

#include "fuzz.hpp"

using namespace quor;

namespace {

// Decides by hand whether a text is a float, then holds the library's parser to that verdict and
// to the bits of the C library. The entry point drops texts that are not UTF-8 or hold a NUL, runs
// grammar once and hands its verdict to check, for f64 and then f32. Only a text that grammar
// accepts reaches strto*, which by itself would also take hex, leading spaces or a mere valid
// prefix.
bool ci_equal(const char* s, size_t n, const char* word) {
    if (::std::strlen(word) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if ((s[i] | 0x20) != word[i]) return false;
    return true;
}

bool grammar(const char* s, size_t n) {
    size_t i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // Tried after the sign, so "-NaN" passes; "infx" matches no word and fails below for want of
    // digits.
    if (ci_equal(s + i, n - i, "inf") || ci_equal(s + i, n - i, "infinity") || ci_equal(s + i, n - i, "nan"))
        return true;
    size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // The count spans both sides of the point: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // "1e" and "1e+" are refused here, where strtod would read the 1 and stop.
        if (exp_digits == 0) return false;
    }
    return i == n;
}

template <class F, class U>
void check(const ::std::string& text, bool valid) {
    auto r = Str::from_utf8_unchecked(text.data(), text.size()).template parse<F>();
    FUZZ_CHECK(r.is_ok() == valid, "'%s': %s, the grammar says %s", text.c_str(), r.is_ok() ? "parsed" : "rejected",
               valid ? "valid" : "invalid");
    if (!valid) {
        bool empty = r.error().kind == core::num::dec2flt::FloatErrorKind::Empty;
        FUZZ_CHECK(empty == text.empty(), "'%s': wrong error kind", text.c_str());
        return;
    }
    // f32 goes through strtof, since narrowing strtod's result would round twice.
    F want = sizeof(F) == 4 ? F(::std::strtof(text.c_str(), nullptr)) : F(::std::strtod(text.c_str(), nullptr));
    F got = r.value();
    if (::std::isnan(want)) {
        FUZZ_CHECK(::std::isnan(got), "'%s': not NaN", text.c_str());
        return;
    }
    // Comparing bits, not values, tells -0 from 0.
    U a = __builtin_bit_cast(U, got), b = __builtin_bit_cast(U, want);
    FUZZ_CHECK(a == b, "'%s' (%zu-byte float): bits %llx, strto* gives %llx", text.c_str(), sizeof(F),
               (unsigned long long)a, (unsigned long long)b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Str::from_utf8(fuzz::bytes(data, size)).is_err()) return 0;
    ::std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != ::std::string::npos) return 0;  // strtod would stop there
    bool valid = grammar(text.data(), text.size());
    check<f64, u64>(text, valid);
    check<f32, u32>(text, valid);
    return 0;
}
