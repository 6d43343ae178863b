// TryReserveError: why a fallible reservation of a collection failed.
#pragma once

#include <quor/core/alloc/mod.hpp>

namespace quor::alloc::collections {

using core::alloc::Layout;

/// The cause of a failed reservation: the requested capacity cannot be
/// expressed as a valid layout (or length plus additional overflowed), or
/// the allocator returned null for `layout`.
class TryReserveErrorKind {
   public:
    enum class Tag : u8 { CapacityOverflow = 0, AllocError = 1 };

    static constexpr TryReserveErrorKind CapacityOverflow() {
        return TryReserveErrorKind(Tag::CapacityOverflow, Layout::from_size_align_unchecked(0, 1));
    }
    static constexpr TryReserveErrorKind AllocError(Layout layout) {
        return TryReserveErrorKind(Tag::AllocError, layout);
    }
    /// An invalid layout is a capacity overflow.
    static constexpr TryReserveErrorKind from(core::alloc::LayoutError) { return CapacityOverflow(); }

    constexpr Tag tag() const { return tag_; }
    constexpr bool is_capacity_overflow() const { return tag_ == Tag::CapacityOverflow; }
    constexpr bool is_alloc_error() const { return tag_ == Tag::AllocError; }
    /// The layout the allocator refused; present for AllocError only.
    constexpr Option<Layout> layout() const {
        if (tag_ == Tag::AllocError) return layout_;
        return {};
    }

    friend constexpr bool operator==(const TryReserveErrorKind& a, const TryReserveErrorKind& b) {
        return a.tag_ == b.tag_ && (a.tag_ == Tag::CapacityOverflow || a.layout_ == b.layout_);
    }

   private:
    constexpr TryReserveErrorKind(Tag tag, Layout layout) : tag_(tag), layout_(layout) {}
    Tag tag_;
    Layout layout_;
};

/// The error of try_reserve and its companions; the collection is unchanged.
/// Display: "memory allocation failed" followed by " because the computed
/// capacity exceeded the collection's maximum" or " because the memory
/// allocator returned an error".
class TryReserveError {
   public:
    constexpr TryReserveError(TryReserveErrorKind kind) : kind_(kind) {}
    static constexpr TryReserveError from(TryReserveErrorKind kind) { return TryReserveError(kind); }
    static constexpr TryReserveError from(core::alloc::LayoutError e) { return TryReserveErrorKind::from(e); }

    constexpr TryReserveErrorKind kind() const { return kind_; }

    friend constexpr bool operator==(const TryReserveError&, const TryReserveError&) = default;

   private:
    TryReserveErrorKind kind_;
};

}  // namespace quor::alloc::collections

namespace quor {
using alloc::collections::TryReserveError;
using alloc::collections::TryReserveErrorKind;
}  // namespace quor

namespace quor::core::fmt {
template <>
struct Display<::quor::alloc::collections::TryReserveError> {
    QUOR_API static Result fmt(const ::quor::alloc::collections::TryReserveError& e, Formatter& f);
};
/// The structure form "TryReserveError { kind: CapacityOverflow }".
template <>
struct Debug<::quor::alloc::collections::TryReserveError> {
    QUOR_API static Result fmt(const ::quor::alloc::collections::TryReserveError& e, Formatter& f);
};
/// "CapacityOverflow", or the structure form
/// "AllocError { layout: Layout { size: 8, align: 8 }, non_exhaustive: () }".
template <>
struct Debug<::quor::alloc::collections::TryReserveErrorKind> {
    QUOR_API static Result fmt(const ::quor::alloc::collections::TryReserveErrorKind& k, Formatter& f);
};
}  // namespace quor::core::fmt
