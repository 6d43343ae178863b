// The allocation vocabulary of core: layouts and the allocator failure.
#pragma once

#include <quor/core/alloc/layout.hpp>

namespace quor::core::alloc {

/// An allocator's failure to provide a block. Display: "memory allocation
/// failed"; Debug: "AllocError".
struct AllocError {
    friend constexpr bool operator==(AllocError, AllocError) { return true; }
};

}  // namespace quor::core::alloc

namespace quor::core::fmt {
template <>
struct Display<alloc::AllocError> {
    QUOR_API static Result fmt(alloc::AllocError, Formatter& f);
};
template <>
struct Debug<alloc::AllocError> {
    QUOR_API static Result fmt(alloc::AllocError, Formatter& f);
};
}  // namespace quor::core::fmt
