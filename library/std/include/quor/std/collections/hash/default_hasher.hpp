// DefaultHasher: SipHash-1-3, the hasher of the library's hash maps.
#pragma once

#include <quor/core/fmt/formatter.hpp>
#include <quor/core/hash/sip.hpp>

namespace quor::std::collections::hash_map {

/// SipHash-1-3 keyed by its creator. `new_()` (and the default constructor)
/// uses fixed keys, so every such hasher gives the same result for the same
/// input; maps seed theirs with random keys instead. Never allocates.
struct DefaultHasher : core::hash::sip::WriteIntegers<DefaultHasher> {
    core::hash::sip::SipHasher13 hasher;

    constexpr DefaultHasher() : hasher(core::hash::sip::SipHasher13::new_with_keys(0, 0)) {}
    constexpr explicit DefaultHasher(core::hash::sip::SipHasher13 h) : hasher(h) {}
    static constexpr DefaultHasher new_() { return DefaultHasher(); }

    void write(Bytes msg) { hasher.write(msg); }
    u64 finish() const { return hasher.finish(); }
};

}  // namespace quor::std::collections::hash_map

namespace quor::core::fmt {
/// "DefaultHasher(SipHasher13 { .. })".
template <>
struct Debug<std::collections::hash_map::DefaultHasher> {
    static Result fmt(const std::collections::hash_map::DefaultHasher& h, Formatter& f) {
        return f.debug_tuple_field1_finish("DefaultHasher", ArgumentV1::debug(h.hasher));
    }
};
}  // namespace quor::core::fmt
