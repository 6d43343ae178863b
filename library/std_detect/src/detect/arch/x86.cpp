// Names of the x86 features.
#include <quor/std_detect/detect/arch/x86.hpp>

namespace quor::std_detect::detect::arch::x86 {

Str Feature::to_str(const Location& loc) const {
    if (value >= _last) [[unlikely]]
        core::panicking::unreachable_display(nullptr, loc);
    const char* name = NAMES[value];
    return Str::from_utf8_unchecked(name, __builtin_strlen(name));
}

}  // namespace quor::std_detect::detect::arch::x86
