// Names of the x86 features.
#include <quor/std_detect/detect/arch/x86.hpp>

#include <quor/core/str/table.hpp>

namespace quor::std_detect::detect::arch::x86 {

Str Feature::to_str(const Location& loc) const {
    // The value indexes the name table directly, so anything from _last up is stopped before it
    // can read past the names.
    if (value >= _last) [[unlikely]]
        core::panicking::unreachable_display(nullptr, loc);
    return core::str::STR_TABLE<NAMES>[value];
}

}  // namespace quor::std_detect::detect::arch::x86
