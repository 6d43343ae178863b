// LineWriter<W>: a BufWriter that passes complete lines on at once (what
// standard output uses) and keeps a partial line until it is completed.
//
// The line logic lives in LineWriterShim, a view of the BufWriter's buffer
// and writer compiled once in the library. One `write` makes at most one
// direct write to W, and a partial line that could still grow is never
// flushed.
#pragma once

#include <quor/std/io/buffered/bufwriter.hpp>

namespace quor::std::io {

/// The line logic over a BufWriter's buffer and its writer.
class QUOR_API LineWriterShim final : public Write {
   public:
    LineWriterShim(detail::BufWriterCore& buffer, Write& inner) : buffer_(buffer), inner_(inner) {}

    Result<usize> write(quor::Bytes bytes) override;
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override;
    bool is_write_vectored() const override { return inner_.is_write_vectored(); }
    Result<Unit> write_all(quor::Bytes bytes) override;
    Result<Unit> flush() override { return buffer_.flush(inner_); }

   private:
    /// Flushes when the buffer ends in a newline (a completed line waits).
    Result<Unit> flush_if_completed_line();
    detail::BufWriterCore& buffer_;
    Write& inner_;
};

template <class W>
class LineWriter final : public Write {
   public:
    /// A LineWriter with a 1024-byte buffer.
    explicit LineWriter(W inner) : inner_(1024, static_cast<W&&>(inner)) {}
    LineWriter(usize capacity, W inner) : inner_(capacity, static_cast<W&&>(inner)) {}
    static LineWriter with_capacity(usize capacity, W inner) { return LineWriter(capacity, static_cast<W&&>(inner)); }
    LineWriter(LineWriter&&) = default;

    const detail::Stream<W>& get_ref() const { return inner_.get_ref(); }
    detail::Stream<W>& get_mut() { return inner_.get_mut(); }
    quor::Bytes buffer() const { return inner_.buffer(); }
    usize capacity() const { return inner_.capacity(); }
    /// Flushes, then hands back the writer; when the flush fails, this
    /// LineWriter with the error.
    core::result::Result<W, IntoInnerError<LineWriter>> into_inner() && requires(!::std::is_reference_v<W>) {
        Result<Unit> r = inner_.core_.flush_buf(inner_.inner_);
        if (r.is_err())
            return Err(IntoInnerError<LineWriter>(static_cast<LineWriter&&>(*this),
                                                   static_cast<Result<Unit>&&>(r).unwrap_err_unchecked()));
        return Ok(static_cast<W&&>(inner_.inner_));
    }

    Result<usize> write(quor::Bytes bytes) override { return shim().write(bytes); }
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return shim().write_vectored(bufs); }
    bool is_write_vectored() const override { return inner_.is_write_vectored(); }
    Result<Unit> write_all(quor::Bytes bytes) override { return shim().write_all(bytes); }
    Result<Unit> flush() override { return inner_.flush(); }

   private:
    LineWriterShim shim() { return LineWriterShim(inner_.core_, inner_.inner_); }
    BufWriter<W> inner_;
};
template <class W>
LineWriter(W&&) -> LineWriter<W>;
template <class W>
LineWriter(usize, W&&) -> LineWriter<W>;

}  // namespace quor::std::io

namespace quor::core::fmt {
/// "LineWriter { writer: .., buffer: {len}/{capacity} }".
template <class W>
struct Debug<std::io::LineWriter<W>> {
    static Result fmt(const std::io::LineWriter<W>& w, Formatter& f) {
        std::io::detail::Fill fill{w.buffer().len(), w.capacity()};
        return f.debug_struct_field2_finish("LineWriter", "writer", ArgumentV1::debug(w.get_ref()), "buffer",
                                            ArgumentV1::debug(fill));
    }
};
}  // namespace quor::core::fmt
