// Run-time CPU feature queries.
//
//   if (is_x86_feature_detected("avx2")) { ... }            // name checked at compile time
//   if (is_x86_feature_detected(Feature::avx512f)) { ... }
//   for (Feature f : features()) print("{}: {}\n"_f, f.to_str(), is_x86_feature_detected(f));
//
// The first query runs the detection; later ones are one load and one bit
// test. Nothing here allocates, locks or fails.
#pragma once

#include <quor/std_detect/detect/arch/x86.hpp>
#include <quor/std_detect/detect/cache.hpp>

namespace quor::std_detect::detect {

/// The feature values 0 to 48 in value order.
struct FeatureRange {
    struct Iterator {
        u8 value;
        constexpr Feature operator*() const { return Feature(static_cast<Feature::Value>(value)); }
        constexpr Iterator& operator++() {
            ++value;
            return *this;
        }
        friend constexpr bool operator==(Iterator a, Iterator b) { return a.value == b.value; }
    };
    constexpr Iterator begin() const { return {0}; }
    constexpr Iterator end() const { return {Feature::_last}; }
    static constexpr usize len() { return Feature::_last; }
};

/// Every feature, for listing each name with its detection state.
constexpr FeatureRange features() { return {}; }

/// Whether the processor and the operating system support `feature`.
inline bool is_x86_feature_detected(Feature feature) { return cache::test(feature.value); }

}  // namespace quor::std_detect::detect

namespace quor {
using std_detect::detect::is_x86_feature_detected;
}
