// The streams over plain memory: reading from a byte slice (it shrinks as it
// is read), writing into a fixed byte slice (it stops when full) and
// appending to a byte vector.
//
//   Bytes input = ...;
//   io::SliceReader r(input);          // a BufRead over the bytes
//   Vec<u8> out;
//   io::VecWriter w(out);              // a Write that appends to `out`
#pragma once

#include <quor/std/io/readbuf.hpp>
#include <quor/std/io/traits.hpp>

namespace quor::std::io {

/// Reads a byte slice from the front; remaining() is what is left.
class QUOR_API SliceReader final : public BufRead {
   public:
    constexpr explicit SliceReader(quor::Bytes bytes) : rest_(bytes) {}
    constexpr quor::Bytes remaining() const { return rest_; }

    Result<usize> read(Slice<u8> buf) override;
    Result<usize> read_vectored(Slice<IoSliceMut> bufs) override;
    bool is_read_vectored() const override { return true; }
    Result<Unit> read_buf(BorrowedCursor cursor) override;
    Result<Unit> read_exact(Slice<u8> buf) override;
    Result<usize> read_to_end(Vec<u8>& vec) override;
    Result<usize> read_to_string(String& string) override;
    Result<quor::Bytes> fill_buf() override { return Ok(rest_); }
    void consume(usize n) override { rest_ = rest_.slice_from(n < rest_.len() ? n : rest_.len()); }

   private:
    quor::Bytes rest_;
};

/// Writes into a fixed byte slice from the front; a write that finds it
/// full accepts 0 bytes (so write_all fails with WriteZero).
class QUOR_API SliceWriter final : public Write {
   public:
    constexpr explicit SliceWriter(Slice<u8> bytes) : rest_(bytes) {}
    /// The part not yet written.
    constexpr Slice<u8> remaining() const { return rest_; }

    Result<usize> write(quor::Bytes buf) override;
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
    bool is_write_vectored() const override { return true; }
    Result<Unit> write_all(quor::Bytes buf) override;
    Result<Unit> flush() override { return Ok(); }

   private:
    Slice<u8> rest_;
};

/// Appends to a byte vector; every write takes all of its bytes.
class QUOR_API VecWriter final : public Write {
   public:
    explicit VecWriter(Vec<u8>& vec) : vec_(&vec) {}
    Vec<u8>& get_mut() { return *vec_; }

    Result<usize> write(quor::Bytes buf) override {
        vec_->extend_from_slice(buf);
        return Ok(buf.len());
    }
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
    bool is_write_vectored() const override { return true; }
    Result<Unit> write_all(quor::Bytes buf) override {
        vec_->extend_from_slice(buf);
        return Ok();
    }
    Result<Unit> flush() override { return Ok(); }

   private:
    Vec<u8>* vec_;
};

}  // namespace quor::std::io
