// BufWriter<W>: collects small writes in a fixed-capacity buffer and passes
// them on to W in large blocks.
//
//   io::BufWriter out(move(file));            // 8192-byte buffer
//   QUOR_TRY(io::write(out, "{}\n"_f, x));
//   QUOR_TRY(out.flush());                    // or drop it: errors then are lost
//
// Writes that fit stay inline; the rest (flushing, writes of at least the
// capacity, which bypass the buffer) is compiled once in the library. A
// BufWriter whose writer panicked during a call is marked: dropping it then
// writes nothing more, so no buffered byte is written twice, and
// into_parts() hands the buffer back as WriterPanicked.
#pragma once

#include <quor/std/io/traits.hpp>
#include <quor/std/io/buffered/bufreader.hpp>

namespace quor::std::io {

/// The buffer taken back from a BufWriter whose writer panicked: what of
/// it was written is not known.
class QUOR_API WriterPanicked {
   public:
    explicit WriterPanicked(Vec<u8> buf) : buf_(static_cast<Vec<u8>&&>(buf)) {}
    Vec<u8> into_inner() && { return static_cast<Vec<u8>&&>(buf_); }
    const Vec<u8>& buffer() const { return buf_; }
    /// "BufWriter inner writer panicked, what data remains unwritten is not known".
    Str description() const;

   private:
    Vec<u8> buf_;
};

/// The writer whose flush failed, with the error of that flush; both stay
/// usable.
template <class W>
class IntoInnerError {
   public:
    IntoInnerError(W writer, Error error) : writer_(static_cast<W&&>(writer)), error_(static_cast<Error&&>(error)) {}
    const Error& error() const { return error_; }
    Error into_error() && { return static_cast<Error&&>(error_); }
    W into_inner() && { return static_cast<W&&>(writer_); }
    struct Parts {
        Error error;
        W writer;
    };
    Parts into_parts() && { return Parts{static_cast<Error&&>(error_), static_cast<W&&>(writer_)}; }
    /// The error alone; the writer is dropped.
    operator Error() && { return static_cast<Error&&>(error_); }
    Str description() const { return error_.description(); }

   private:
    W writer_;
    Error error_;
};

namespace detail {

/// The part of a BufWriter that does not depend on the writer's type: the
/// buffer (its capacity fixed, never grown) and the panicked flag. The
/// writer is passed in as a Write.
struct QUOR_API BufWriterCore {
    Vec<u8> buf;
    bool panicked = false;

    explicit BufWriterCore(usize capacity) : buf(Vec<u8>::with_capacity(capacity)) {}
    BufWriterCore(BufWriterCore&&) = default;

    usize spare_capacity() const { return buf.capacity() - buf.len(); }
    /// Copies `bytes` into the buffer; the caller checked that they fit.
    void buffer_unchecked(quor::Bytes bytes) {
        core::intrinsics::copy(buf.as_mut_ptr() + buf.len(), bytes.as_ptr(), bytes.len());
        buf.set_len(buf.len() + bytes.len());
    }
    /// Copies as much of `bytes` as fits; returns the count.
    usize write_to_buf(quor::Bytes bytes);
    /// Writes the buffer out; what was written leaves the buffer even when
    /// this fails or the writer panics. A writer accepting 0 bytes fails
    /// with "failed to write the buffered data" (WriteZero).
    Result<Unit> flush_buf(Write& inner);
    Result<usize> write(Write& inner, quor::Bytes bytes) {
        if (bytes.len() < spare_capacity()) {
            buffer_unchecked(bytes);
            return Ok(bytes.len());
        }
        return write_cold(inner, bytes);
    }
    Result<Unit> write_all(Write& inner, quor::Bytes bytes) {
        if (bytes.len() < spare_capacity()) {
            buffer_unchecked(bytes);
            return Ok();
        }
        return write_all_cold(inner, bytes);
    }
    QUOR_COLD Result<usize> write_cold(Write& inner, quor::Bytes bytes);
    QUOR_COLD Result<Unit> write_all_cold(Write& inner, quor::Bytes bytes);
    Result<usize> write_vectored(Write& inner, Slice<const IoSlice> bufs);
    Result<Unit> flush(Write& inner);
    /// The flush of a drop: skipped after a panic in the writer, errors
    /// ignored.
    void drop_flush(Write& inner);
};

}  // namespace detail

template <class W>
class LineWriter;

template <class W>
class BufWriter final : public Write {
    static_assert(detail::IsWrite<W>, "BufWriter wraps a Write");

   public:
    explicit BufWriter(W inner) : BufWriter(DEFAULT_BUF_SIZE, static_cast<W&&>(inner)) {}
    BufWriter(usize capacity, W inner) : core_(capacity), inner_(static_cast<W&&>(inner)) {}
    static BufWriter with_capacity(usize capacity, W inner) { return BufWriter(capacity, static_cast<W&&>(inner)); }
    BufWriter(BufWriter&&) = default;
    /// Flushes the buffer unless the writer panicked; errors are ignored.
    ~BufWriter() noexcept(false) { core_.drop_flush(inner_); }

    const detail::Stream<W>& get_ref() const { return inner_; }
    /// The writer; writing to it directly may put bytes before buffered ones.
    detail::Stream<W>& get_mut() { return inner_; }
    /// The buffered bytes.
    quor::Bytes buffer() const { return core_.buf.as_slice(); }
    usize capacity() const { return core_.buf.capacity(); }

    /// Flushes, then hands back the writer; when the flush fails, this
    /// BufWriter (its unflushed data kept) with the error.
    core::result::Result<W, IntoInnerError<BufWriter>> into_inner() && requires(!::std::is_reference_v<W>) {
        Result<Unit> r = core_.flush_buf(inner_);
        if (r.is_err())
            return Err(IntoInnerError<BufWriter>(static_cast<BufWriter&&>(*this),
                                                  static_cast<Result<Unit>&&>(r).unwrap_err_unchecked()));
        return Ok(static_cast<W&&>(inner_));
    }
    struct Parts {
        W inner;
        core::result::Result<Vec<u8>, WriterPanicked> buffer;
    };
    /// The writer and the unwritten buffer (or WriterPanicked holding it
    /// when the writer panicked); nothing is flushed.
    Parts into_parts() && {
        Vec<u8> buf = static_cast<Vec<u8>&&>(core_.buf);
        bool panicked = core_.panicked;
        core_.panicked = false;
        if (panicked) return Parts{static_cast<W&&>(inner_), Err(WriterPanicked(static_cast<Vec<u8>&&>(buf)))};
        return Parts{static_cast<W&&>(inner_), Ok(static_cast<Vec<u8>&&>(buf))};
    }

    Result<usize> write(quor::Bytes bytes) override { return core_.write(inner_, bytes); }
    Result<Unit> write_all(quor::Bytes bytes) override { return core_.write_all(inner_, bytes); }
    Result<usize> write_vectored(Slice<const IoSlice> bufs) override { return core_.write_vectored(inner_, bufs); }
    bool is_write_vectored() const override { return inner_.is_write_vectored(); }
    Result<Unit> flush() override { return core_.flush(inner_); }

   private:
    friend class LineWriter<W>;
    detail::BufWriterCore core_;
    W inner_;
};
template <class W>
BufWriter(W&&) -> BufWriter<W>;
template <class W>
BufWriter(usize, W&&) -> BufWriter<W>;

}  // namespace quor::std::io

namespace quor::core::fmt {
/// "WriterPanicked { buffer: {len}/{capacity} }".
template <>
struct Debug<std::io::WriterPanicked> {
    QUOR_API static Result fmt(const std::io::WriterPanicked& w, Formatter& f);
};
template <>
struct Display<std::io::WriterPanicked> {
    QUOR_API static Result fmt(const std::io::WriterPanicked& w, Formatter& f);
};
/// The contained error's Display.
template <class W>
struct Display<std::io::IntoInnerError<W>> {
    static Result fmt(const std::io::IntoInnerError<W>& e, Formatter& f) { return Display<std::io::Error>::fmt(e.error(), f); }
};
/// "IntoInnerError({error:?})" (the writer is not shown).
template <class W>
struct Debug<std::io::IntoInnerError<W>> {
    static Result fmt(const std::io::IntoInnerError<W>& e, Formatter& f) {
        return f.debug_tuple_field1_finish("IntoInnerError", ArgumentV1::debug(e.error()));
    }
};
/// "BufWriter { writer: .., buffer: {len}/{capacity} }".
template <class W>
struct Debug<std::io::BufWriter<W>> {
    static Result fmt(const std::io::BufWriter<W>& w, Formatter& f) {
        std::io::detail::Fill fill{w.buffer().len(), w.capacity()};
        return f.debug_struct_field2_finish("BufWriter", "writer", ArgumentV1::debug(w.get_ref()), "buffer",
                                            ArgumentV1::debug(fill));
    }
};
}  // namespace quor::core::fmt
