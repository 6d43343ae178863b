// The cold failure path of Fp::normalize_to.
#include <quor/core/num/diy_float.hpp>

#include <quor/core/fmt.hpp>

namespace quor::core::num::diy_float::detail {

// A negative shift is reported first; otherwise the failure is bits lost in shifting, shown with
// back on the left and f on the right.
void normalize_to_fail(int edelta, u64 f, u64 back) {
    if (edelta < 0) panicking::panic("assertion failed: edelta >= 0");
    auto left = core::fmt::ArgumentV1::debug(back);
    auto right = core::fmt::ArgumentV1::debug(f);
    panicking::assert_failed_inner(panicking::AssertKind::Eq, left, right, nullptr);
}

}  // namespace quor::core::num::diy_float::detail
