// Shortest float printing: Display, Debug and LowerExp of any f64 and f32
// parse back (by the library and by strtod) to the same bits, and LowerExp
// has no more digits than the shortest text that round-trips through
// strtod, with the same digits when it has as many.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <quor/alloc/fmt.hpp>
#include <quor/alloc/string.hpp>
#include <quor/core/num/dec2flt.hpp>

#include "fuzz.hpp"

using namespace quor;

namespace {

template <class F>
F strto(const char* s) {
    if constexpr (sizeof(F) == 4) return ::std::strtof(s, nullptr);
    else return ::std::strtod(s, nullptr);
}

// The mantissa digits of "d.ddde[-]x" without the point and sign.
::std::string mantissa_digits(const ::std::string& s) {
    ::std::string d;
    for (char c : s) {
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9') d += c;
    }
    return d;
}

template <class F, class U>
void check(U bits) {
    F x = __builtin_bit_cast(F, bits);
    String shown[] = {format("{}"_f, x), format("{:?}"_f, x), format("{:e}"_f, x)};
    for (const String& s : shown) {
        ::std::string text(reinterpret_cast<const char*>(s.as_str().as_ptr()), s.len());
        auto back = s.as_str().template parse<F>();
        FUZZ_CHECK(back.is_ok(), "'%s' does not parse back", text.c_str());
        F y = back.value(), z = strto<F>(text.c_str());
        if (::std::isnan(x)) {
            FUZZ_CHECK(::std::isnan(y) && ::std::isnan(z), "'%s' is not NaN", text.c_str());
            continue;
        }
        FUZZ_CHECK(__builtin_bit_cast(U, y) == bits, "'%s' parses back to other bits (%llx)", text.c_str(),
                   (unsigned long long)bits);
        FUZZ_CHECK(__builtin_bit_cast(U, z) == bits, "'%s' does not round-trip through strto* (%llx)", text.c_str(),
                   (unsigned long long)bits);
    }
    if (!::std::isfinite(x) || x == 0) return;

    // The shortest correctly rounded text that round-trips through strtod.
    char buf[64];
    int p = 0;
    for (;; ++p) {
        ::std::snprintf(buf, sizeof buf, "%.*e", p, double(x));
        if (__builtin_bit_cast(U, strto<F>(buf)) == bits) break;
    }
    ::std::string ref = mantissa_digits(buf);
    const String& e = shown[2];
    ::std::string got = mantissa_digits(::std::string(reinterpret_cast<const char*>(e.as_str().as_ptr()), e.len()));
    FUZZ_CHECK(got.size() <= ref.size(), "%s has more digits than %s", got.c_str(), buf);
    // Fewer digits than the nearest decimal can only happen where the
    // rounding interval is lopsided: at a power of two.
    constexpr U mantissa_mask = sizeof(F) == 4 ? U(0x7FFFFF) : U(0xFFFFFFFFFFFFF);
    if (got.size() < ref.size())
        FUZZ_CHECK((bits & mantissa_mask) == 0, "%s is shorter than %s away from a power of two", got.c_str(), buf);
    else if (got != ref) {
        // Two texts of this length are equally near only on an exact tie,
        // where the library rounds up and glibc to even.
        static char exact[1200];
        ::std::snprintf(exact, sizeof exact, "%.1100e", double(x));
        ::std::string all = mantissa_digits(exact);
        bool tie = all[ref.size()] == '5' && all.find_first_not_of('0', ref.size() + 1) == ::std::string::npos;
        FUZZ_CHECK(tie, "digits %s, nearest shortest %s", got.c_str(), buf);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    while (in.remaining() >= 8) check<f64>(in.take<u64>());
    while (in.remaining() >= 4) check<f32>(in.take<u32>());
    return 0;
}
