// The trivial streams (empty(), repeat(byte), sink()) and copy().
#pragma once

#include <quor/std/io/readbuf.hpp>
#include <quor/std/io/traits.hpp>

namespace quor::std::io {

/// A reader at end of input from the start, and a writer that accepts
/// everything; seeking it always answers 0.
class QUOR_API Empty final : public BufRead, public Write, public Seek {
   public:
    Result<usize> read(Slice<u8>) override { return Ok(usize(0)); }
    Result<Unit> read_buf(BorrowedCursor) override { return Ok(); }
    Result<quor::Bytes> fill_buf() override { return Ok(quor::Bytes()); }
    void consume(usize) override {}
    Result<usize> write(quor::Bytes buf) override { return Ok(buf.len()); }
    Result<Unit> flush() override { return Ok(); }
    Result<u64> seek(SeekFrom) override { return Ok(u64(0)); }
    Result<u64> stream_position() override { return Ok(u64(0)); }
};

/// A reader that gives `byte` for ever.
class QUOR_API Repeat final : public Read {
   public:
    constexpr explicit Repeat(u8 byte) : byte_(byte) {}
    Result<usize> read(Slice<u8> buf) override {
        __builtin_memset(buf.as_ptr(), byte_, buf.len());
        return Ok(buf.len());
    }
    Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
    bool is_read_vectored() const override { return true; }
    /// Fills the whole unfilled region (filled = init = capacity).
    Result<Unit> read_buf(BorrowedCursor cursor) override;

   private:
    u8 byte_;
};

/// A writer that accepts and drops everything.
class QUOR_API Sink final : public Write {
   public:
    Result<usize> write(quor::Bytes buf) override { return Ok(buf.len()); }
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
    bool is_write_vectored() const override { return true; }
    Result<Unit> flush() override { return Ok(); }
};

constexpr Empty empty() { return Empty(); }
constexpr Repeat repeat(u8 byte) { return Repeat(byte); }
constexpr Sink sink() { return Sink(); }

/// The basic copy loop: an 8192-byte stack buffer, read_buf into it,
/// write_all of what came; zeroed at most once. Returns the bytes copied.
QUOR_API Result<u64> stack_buffer_copy(Read& reader, Write& writer);

/// How copy() moves bytes from an R to a W. Streams backed by descriptors
/// specialise it to try a kernel copy first (and fall back to
/// stack_buffer_copy for what remains).
template <class R, class W>
struct CopySpec {
    static Result<u64> copy(R& reader, W& writer) { return stack_buffer_copy(reader, writer); }
};

/// Copies everything `reader` gives into `writer`; returns the count.
/// Interrupted steps are retried; another error ends the copy.
template <class R, class W>
    requires(detail::IsRead<R> && detail::IsWrite<W>)
Result<u64> copy(R& reader, W& writer) {
    return CopySpec<R, W>::copy(reader, writer);
}

}  // namespace quor::std::io

namespace quor::core::fmt {
/// "Empty { .. }".
template <>
struct Debug<std::io::Empty> {
    QUOR_API static Result fmt(const std::io::Empty&, Formatter& f);
};
/// "Repeat { .. }".
template <>
struct Debug<std::io::Repeat> {
    QUOR_API static Result fmt(const std::io::Repeat&, Formatter& f);
};
/// "Sink { .. }".
template <>
struct Debug<std::io::Sink> {
    QUOR_API static Result fmt(const std::io::Sink&, Formatter& f);
};
}  // namespace quor::core::fmt

// The kernel-copy specialisation of CopySpec, seen wherever copy() is.
#include <quor/std/io/copy.hpp>
