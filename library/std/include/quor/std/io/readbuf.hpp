// BorrowedBuf and BorrowedCursor: a caller's byte region that may be partly
// uninitialised, and the write position through which a reader fills it.
//
//   u8 storage[4096];
//   io::BorrowedBuf buf(storage, sizeof storage, io::BorrowedBuf::Uninit);
//   QUOR_TRY(reader.read_buf(buf.unfilled()));
//   use(buf.filled());
//
// Invariant: filled ≤ init ≤ capacity. The region's bytes from `init` on are
// never read by the library; a reader that must hand the region to code
// that reads it (a plain `read`) zero-fills it once through ensure_init().
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/core/intrinsics.hpp>
#include <quor/core/slice.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/io/traits.hpp>

namespace quor::std::io {

class BorrowedCursor;

class BorrowedBuf {
   public:
    enum InitState { Uninit, Init };
    /// A view of `len` bytes at `data`: none (Uninit) or all (Init) of them
    /// known to be initialised.
    constexpr BorrowedBuf(u8* data, usize len, InitState state)
        : buf_(data), capacity_(len), filled_(0), init_(state == Init ? len : 0) {}
    /// A fully initialised region.
    constexpr explicit BorrowedBuf(Slice<u8> bytes) : BorrowedBuf(bytes.as_ptr(), bytes.len(), Init) {}

    BorrowedBuf(const BorrowedBuf&) = delete;
    BorrowedBuf& operator=(const BorrowedBuf&) = delete;

    constexpr usize capacity() const { return capacity_; }
    /// The number of filled bytes.
    constexpr usize len() const { return filled_; }
    constexpr usize init_len() const { return init_; }
    /// The bytes that hold data.
    constexpr quor::Bytes filled() const { return quor::Bytes(buf_, filled_); }
    constexpr Slice<u8> filled_mut() { return Slice<u8>(buf_, filled_); }
    /// Empties the buffer; the initialised length stays.
    constexpr void clear() { filled_ = 0; }
    /// Raises the initialised length to at least `n`. The caller vouches
    /// that the first `n` bytes are initialised; nothing is checked.
    constexpr BorrowedBuf& set_init(usize n) {
        if (n > init_) init_ = n;
        return *this;
    }
    /// A cursor writing after the filled part.
    BorrowedCursor unfilled();

   private:
    friend class BorrowedCursor;
    u8* buf_;
    usize capacity_;
    usize filled_;
    usize init_;
};

/// A write position into a BorrowedBuf. Copies are cheap views of the same
/// buffer (what a reborrow makes); what one writes, the buffer keeps.
class QUOR_API BorrowedCursor final : public Write {
   public:
    explicit BorrowedCursor(BorrowedBuf& buf) : buf_(&buf), start_(buf.filled_) {}

    /// The room left: capacity − filled.
    constexpr usize capacity() const { return buf_->capacity_ - buf_->filled_; }
    /// What this cursor has written: filled − start.
    constexpr usize written() const { return buf_->filled_ - start_; }
    /// The initialised part of the unfilled region.
    constexpr quor::Bytes init_ref() const { return quor::Bytes(buf_->buf_ + buf_->filled_, buf_->init_ - buf_->filled_); }
    constexpr Slice<u8> init_mut() { return Slice<u8>(buf_->buf_ + buf_->filled_, buf_->init_ - buf_->filled_); }
    /// The whole unfilled region, initialised or not: write only.
    constexpr Slice<u8> uninit_mut() { return Slice<u8>(buf_->buf_ + buf_->filled_, capacity()); }
    /// Zero-fills the unfilled region from `init` to the capacity (once;
    /// then `init` is the capacity) and returns the whole unfilled region.
    Slice<u8> ensure_init() {
        if (buf_->init_ < buf_->capacity_) {
            __builtin_memset(buf_->buf_ + buf_->init_, 0, buf_->capacity_ - buf_->init_);
            buf_->init_ = buf_->capacity_;
        }
        return uninit_mut();
    }
    /// Marks `n` more bytes as filled; the caller vouches that they were
    /// written. Nothing is checked.
    constexpr void advance(usize n) {
        buf_->filled_ += n;
        if (buf_->init_ < buf_->filled_) buf_->init_ = buf_->filled_;
    }
    /// Tells the buffer that the first `n` bytes of the unfilled region are
    /// initialised.
    constexpr void set_init(usize n) { buf_->set_init(buf_->filled_ + n); }
    /// Copies `bytes` after the filled part; panics "assertion failed:
    /// self.capacity() >= buf.len()" when they do not fit.
    void append(quor::Bytes bytes) {
        if (capacity() < bytes.len()) [[unlikely]]
            append_overflow();
        core::intrinsics::copy(buf_->buf_ + buf_->filled_, bytes.as_ptr(), bytes.len());
        advance(bytes.len());
    }
    /// A cursor over the same buffer starting where this one stands.
    BorrowedCursor reborrow() const { return BorrowedCursor(*buf_); }
    constexpr BorrowedBuf& buf() const { return *buf_; }
    constexpr usize start() const { return start_; }

    /// As a writer: every byte is appended (panics as append when they do
    /// not fit); flushing does nothing.
    Result<usize> write(quor::Bytes bytes) override {
        append(bytes);
        return Ok(bytes.len());
    }
    Result<Unit> flush() override { return Ok(); }

   private:
    [[noreturn]] static QUOR_COLD void append_overflow();
    BorrowedBuf* buf_;
    usize start_;
};

inline BorrowedCursor BorrowedBuf::unfilled() { return BorrowedCursor(*this); }

}  // namespace quor::std::io

namespace quor::core::fmt {
/// "BorrowedBuf { init: .., filled: .., capacity: .. }".
template <>
struct Debug<std::io::BorrowedBuf> {
    QUOR_API static Result fmt(const std::io::BorrowedBuf& b, Formatter& f);
};
/// "BorrowedCursor { buf: BorrowedBuf { .. }, start: .. }".
template <>
struct Debug<std::io::BorrowedCursor> {
    QUOR_API static Result fmt(const std::io::BorrowedCursor& c, Formatter& f);
};
}  // namespace quor::core::fmt
