// The x86 instruction-set extensions that programs can ask about at run time.
#pragma once

#include <quor/core/str.hpp>

namespace quor::std_detect::detect::arch::x86 {

namespace detail {
// Never defined: a string literal that names no feature stops the build here.
void unknown_x86_feature_name();
}  // namespace detail

/// One detectable feature. Its value is the bit index in the feature cache.
///
/// A feature is written either as an enumerator (`Feature::avx2`) or as its
/// name in a string literal (`Feature("sse4.1")`); a literal that names no
/// feature does not compile.
struct Feature {
    enum Value : u8 {
        aes = 0,
        pclmulqdq,
        rdrand,
        rdseed,
        tsc,
        mmx,
        sse,
        sse2,
        sse3,
        ssse3,
        sse4_1,
        sse4_2,
        sse4a,
        sha,
        avx,
        avx2,
        avx512f,
        avx512cd,
        avx512er,
        avx512pf,
        avx512bw,
        avx512dq,
        avx512vl,
        avx512ifma,
        avx512vbmi,
        avx512vpopcntdq,
        avx512vbmi2,
        avx512gfni,
        avx512vaes,
        avx512vpclmulqdq,
        avx512vnni,
        avx512bitalg,
        avx512bf16,
        avx512vp2intersect,
        f16c,
        fma,
        bmi1,
        bmi2,
        lzcnt,
        tbm,
        popcnt,
        fxsr,
        xsave,
        xsaveopt,
        xsaves,
        xsavec,
        cmpxchg16b,
        adx,
        rtm,
        /// The end of the enumeration; it names no feature.
        _last,
    };

    Value value;

    constexpr Feature(Value v) : value(v) {}
    /// The feature with the given name; an unknown name does not compile.
    template <usize N>
    consteval Feature(const char (&name)[N]) : value(_last) {
        for (u8 i = 0; i < _last; ++i) {
            if (names_equal(NAMES[i], name, N - 1)) {
                value = static_cast<Value>(i);
                return;
            }
        }
        detail::unknown_x86_feature_name();
    }

    /// The feature's name, such as "sse4.1". `_last` panics with
    /// "internal error: entered unreachable code".
    QUOR_API Str to_str(const Location& loc = Location::caller()) const;

    friend constexpr bool operator==(Feature a, Feature b) { return a.value == b.value; }

    /// The names in value order.
    static constexpr const char* NAMES[_last] = {
        "aes",        "pclmulqdq",       "rdrand",      "rdseed",     "tsc",
        "mmx",        "sse",             "sse2",        "sse3",       "ssse3",
        "sse4.1",     "sse4.2",          "sse4a",       "sha",        "avx",
        "avx2",       "avx512f",         "avx512cd",    "avx512er",   "avx512pf",
        "avx512bw",   "avx512dq",        "avx512vl",    "avx512ifma", "avx512vbmi",
        "avx512vpopcntdq", "avx512vbmi2", "avx512gfni", "avx512vaes", "avx512vpclmulqdq",
        "avx512vnni", "avx512bitalg",    "avx512bf16",  "avx512vp2intersect", "f16c",
        "fma",        "bmi1",            "bmi2",        "lzcnt",      "tbm",
        "popcnt",     "fxsr",            "xsave",       "xsaveopt",   "xsaves",
        "xsavec",     "cmpxchg16b",      "adx",         "rtm",
    };

   private:
    static constexpr bool names_equal(const char* a, const char* b, usize n) {
        for (usize i = 0; i < n; ++i)
            if (a[i] != b[i] || a[i] == 0) return false;
        return a[n] == 0;
    }
};

}  // namespace quor::std_detect::detect::arch::x86

namespace quor::std_detect::detect {
using arch::x86::Feature;
}
