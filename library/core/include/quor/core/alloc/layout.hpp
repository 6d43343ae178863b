// Layout: the size and alignment of a block of memory.
//
// A layout is valid when its alignment is a power of two and its size,
// rounded up to a multiple of the alignment, does not exceed the largest
// signed machine word (2^63 - 1). Every constructor that can fail checks
// exactly that and reports LayoutError; nothing here allocates.
#pragma once

#include <quor/core/fmt.hpp>

namespace quor::core::alloc {

/// The error of building an invalid layout. Display: "invalid parameters
/// to Layout::from_size_align"; Debug: "LayoutError".
struct LayoutError {
    friend constexpr bool operator==(LayoutError, LayoutError) { return true; }
};

/// The size (bytes) and alignment (a power of two, at least 1) of a block.
class Layout {
   public:
    /// The largest size any valid layout may round up to.
    static constexpr usize MAX_SIZE = usize(PTRDIFF_MAX);

    /// The layout of `size` bytes aligned to `align`, or LayoutError when
    /// `align` is not a power of two or the padded size exceeds 2^63 - 1.
    static constexpr Result<Layout, LayoutError> from_size_align(usize size, usize align) {
        if (!is_valid(size, align)) return Err(LayoutError{});
        return Ok(Layout(size, align));
    }
    /// The layout of `size` bytes aligned to `align`, unchecked: the caller
    /// guarantees the conditions of from_size_align.
    static constexpr Layout from_size_align_unchecked(usize size, usize align) { return Layout(size, align); }
    /// True when (size, align) forms a valid layout.
    static constexpr bool is_valid(usize size, usize align) {
        if (align == 0 || (align & (align - 1)) != 0) return false;
        return size <= MAX_SIZE - (align - 1);
    }

    /// The layout of one T.
    template <class T>
    static constexpr Layout new_() {
        return Layout(sizeof(T), alignof(T));
    }
    /// The layout of the value `v` refers to.
    template <class T>
    static constexpr Layout for_value(const T&) {
        return new_<T>();
    }
    /// The layout of `n` consecutive T, or LayoutError when n × sizeof(T)
    /// overflows or exceeds the valid range.
    template <class T>
    static constexpr Result<Layout, LayoutError> array(usize n) {
        return array_of(sizeof(T), alignof(T), n);
    }
    /// The layout of `n` elements of `elem_size` bytes each aligned to
    /// `align` (elem_size must be a multiple of align, as sizeof is).
    static constexpr Result<Layout, LayoutError> array_of(usize elem_size, usize align, usize n) {
        usize bytes;
        if (__builtin_mul_overflow(elem_size, n, &bytes)) return Err(LayoutError{});
        return from_size_align(bytes, align);
    }

    constexpr usize size() const { return size_; }
    constexpr usize align() const { return align_; }
    /// A non-null address aligned to this layout, for blocks of size 0.
    u8* dangling() const { return reinterpret_cast<u8*>(align_); }

    /// This layout with its alignment raised to at least `align`.
    constexpr Result<Layout, LayoutError> align_to(usize align) const {
        return from_size_align(size_, align > align_ ? align : align_);
    }
    /// The bytes needed after this layout so that what follows is aligned
    /// to `align` (a power of two).
    constexpr usize padding_needed_for(usize align) const {
        usize rounded = (size_ + align - 1) & ~(align - 1);
        return rounded - size_;
    }
    /// This layout with its size rounded up to a multiple of its alignment
    /// (always valid, by the invariant).
    constexpr Layout pad_to_align() const { return Layout(size_ + padding_needed_for(align_), align_); }
    /// `n` copies of this layout, each padded to the alignment, and the
    /// distance between consecutive copies; LayoutError on overflow.
    struct Repeated;
    constexpr Result<Repeated, LayoutError> repeat(usize n) const;
    /// This layout followed by `next`, aligned for both, and the offset of
    /// `next` inside it; LayoutError on overflow.
    struct Extended;
    constexpr Result<Extended, LayoutError> extend(Layout next) const;

    friend constexpr bool operator==(Layout, Layout) = default;

   private:
    constexpr Layout(usize size, usize align) : size_(size), align_(align) {}
    usize size_;
    usize align_;
};

struct Layout::Repeated {
    Layout layout;
    usize stride;
};
struct Layout::Extended {
    Layout layout;
    usize offset;
};

constexpr Result<Layout::Repeated, LayoutError> Layout::repeat(usize n) const {
    usize stride = pad_to_align().size();
    usize bytes;
    if (__builtin_mul_overflow(stride, n, &bytes)) return Err(LayoutError{});
    Result<Layout, LayoutError> l = from_size_align(bytes, align_);
    if (l.is_err()) return Err(LayoutError{});
    return Ok(Repeated{l.value(), stride});
}

constexpr Result<Layout::Extended, LayoutError> Layout::extend(Layout next) const {
    usize align = next.align_ > align_ ? next.align_ : align_;
    usize offset;
    if (__builtin_add_overflow(size_, padding_needed_for(next.align_), &offset)) return Err(LayoutError{});
    usize end;
    if (__builtin_add_overflow(offset, next.size_, &end)) return Err(LayoutError{});
    Result<Layout, LayoutError> l = from_size_align(end, align);
    if (l.is_err()) return Err(LayoutError{});
    return Ok(Extended{l.value(), offset});
}

}  // namespace quor::core::alloc

namespace quor::core::fmt {
template <>
struct Display<alloc::LayoutError> {
    QUOR_API static Result fmt(alloc::LayoutError, Formatter& f);
};
template <>
struct Debug<alloc::LayoutError> {
    QUOR_API static Result fmt(alloc::LayoutError, Formatter& f);
};
/// The structure form "Layout { size: 24, align: 8 }".
template <>
struct Debug<alloc::Layout> {
    QUOR_API static Result fmt(const alloc::Layout& layout, Formatter& f);
};
}  // namespace quor::core::fmt
