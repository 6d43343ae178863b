// IoSlice and IoSliceMut: the buffers of vectored reads and writes, laid out
// exactly as the C struct iovec so that an array of them goes to readv and
// writev unchanged.
#pragma once

#include <sys/uio.h>

#include <quor/core/fmt.hpp>
#include <quor/core/slice.hpp>

namespace quor::std::io {

/// A shared buffer of a vectored write.
class IoSlice {
   public:
    constexpr IoSlice() : base_(nullptr), len_(0) {}
    constexpr IoSlice(quor::Bytes bytes) : base_(bytes.as_ptr()), len_(bytes.len()) {}
    constexpr quor::Bytes as_slice() const { return quor::Bytes(base_ ? base_ : reinterpret_cast<const u8*>(1), len_); }
    constexpr usize len() const { return len_; }
    constexpr bool is_empty() const { return len_ == 0; }
    /// Drops the first `n` bytes; panics "advancing IoSlice beyond its
    /// length" when n > len.
    void advance(usize n) {
        if (n > len_) [[unlikely]]
            advance_fail();
        base_ += n;
        len_ -= n;
    }
    /// Drops the first `n` bytes of the sequence: whole slices from the
    /// front, then part of the first remaining one; `slices` is shortened
    /// in place. Panics "advancing io slices beyond their length" when n
    /// exceeds the total, or as advance() on the first remaining slice.
    QUOR_API static void advance_slices(Slice<IoSlice>& slices, usize n);

   private:
    [[noreturn]] QUOR_API QUOR_COLD static void advance_fail();
    const u8* base_;
    usize len_;
};

/// An exclusive buffer of a vectored read.
class IoSliceMut {
   public:
    constexpr IoSliceMut() : base_(nullptr), len_(0) {}
    constexpr IoSliceMut(Slice<u8> bytes) : base_(bytes.as_ptr()), len_(bytes.len()) {}
    constexpr quor::Bytes as_slice() const { return quor::Bytes(base_ ? base_ : reinterpret_cast<u8*>(1), len_); }
    constexpr Slice<u8> as_mut_slice() const { return Slice<u8>(base_ ? base_ : reinterpret_cast<u8*>(1), len_); }
    constexpr usize len() const { return len_; }
    constexpr bool is_empty() const { return len_ == 0; }
    void advance(usize n) {
        if (n > len_) [[unlikely]]
            IoSliceMut::advance_fail();
        base_ += n;
        len_ -= n;
    }
    QUOR_API static void advance_slices(Slice<IoSliceMut>& slices, usize n);

   private:
    [[noreturn]] QUOR_API QUOR_COLD static void advance_fail();
    u8* base_;
    usize len_;
};

static_assert(sizeof(IoSlice) == sizeof(::iovec) && alignof(IoSlice) == alignof(::iovec));
static_assert(sizeof(IoSliceMut) == sizeof(::iovec) && alignof(IoSliceMut) == alignof(::iovec));

}  // namespace quor::std::io

namespace quor::core::fmt {
/// The bytes as a list of numbers.
template <>
struct Debug<std::io::IoSlice> {
    QUOR_API static Result fmt(const std::io::IoSlice& s, Formatter& f);
};
template <>
struct Debug<std::io::IoSliceMut> {
    QUOR_API static Result fmt(const std::io::IoSliceMut& s, Formatter& f);
};
}  // namespace quor::core::fmt
