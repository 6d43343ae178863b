// The out-of-line paths of BufWriter: flushing the buffer, writes that do
// not fit, vectored writes, and the WriterPanicked texts.
#include <quor/std/io/buffered/bufwriter.hpp>

#include "../fixed_errors.hpp"

namespace quor::std::io {

namespace {

/// The bytes of a buffer being flushed: whatever was written leaves the
/// buffer when this is dropped, also when the flush stops early with an
/// error or a panic.
struct BufGuard {
    Vec<u8>& buf;
    usize written = 0;

    quor::Bytes remaining() const { return buf.as_slice().slice_from(written); }
    void consume(usize n) {
        // A writer that claims more than it was given ends the flush
        // rather than moving past the buffer.
        usize left = buf.len() - written;
        written += n < left ? n : left;
    }
    bool done() const { return written >= buf.len(); }
    ~BufGuard() {
        if (written == 0) return;
        usize rest = buf.len() - written;
        core::intrinsics::copy(buf.as_mut_ptr(), buf.as_ptr() + written, rest);
        buf.set_len(rest);
    }
};

constexpr Str PANICKED_TEXT = "BufWriter inner writer panicked, what data remains unwritten is not known";

}  // namespace

Str WriterPanicked::description() const { return PANICKED_TEXT; }

namespace detail {

usize BufWriterCore::write_to_buf(quor::Bytes bytes) {
    usize n = spare_capacity();
    if (bytes.len() < n) n = bytes.len();
    buffer_unchecked(bytes.slice_to(n));
    return n;
}

Result<Unit> BufWriterCore::flush_buf(Write& inner) {
    BufGuard g{buf};
    while (!g.done()) {
        panicked = true;
        Result<usize> r = inner.write(g.remaining());
        panicked = false;
        if (r.is_ok()) {
            if (r.value() == 0) return Err(fixed(WRITE_BUFFERED_ZERO));
            g.consume(r.value());
            continue;
        }
        if (is_interrupted(r.error())) continue;
        return Err(static_cast<Result<usize>&&>(r).unwrap_err_unchecked());
    }
    return Ok();
}

Result<usize> BufWriterCore::write_cold(Write& inner, quor::Bytes bytes) {
    if (bytes.len() > spare_capacity()) QUOR_TRY(flush_buf(inner));
    if (bytes.len() >= buf.capacity()) {
        panicked = true;
        Result<usize> r = inner.write(bytes);
        panicked = false;
        return r;
    }
    buffer_unchecked(bytes);
    return Ok(bytes.len());
}

Result<Unit> BufWriterCore::write_all_cold(Write& inner, quor::Bytes bytes) {
    if (bytes.len() > spare_capacity()) QUOR_TRY(flush_buf(inner));
    if (bytes.len() >= buf.capacity()) {
        panicked = true;
        Result<Unit> r = inner.write_all(bytes);
        panicked = false;
        return r;
    }
    buffer_unchecked(bytes);
    return Ok();
}

Result<usize> BufWriterCore::write_vectored(Write& inner, Slice<const IoSlice> bufs) {
    if (inner.is_write_vectored()) {
        usize total = 0;
        for (const IoSlice& b : bufs)
            if (__builtin_add_overflow(total, b.len(), &total)) total = usize(-1);
        if (total > spare_capacity()) QUOR_TRY(flush_buf(inner));
        if (total >= buf.capacity()) {
            panicked = true;
            Result<usize> r = inner.write_vectored(bufs);
            panicked = false;
            return r;
        }
        for (const IoSlice& b : bufs) buffer_unchecked(b.as_slice());
        return Ok(total);
    }
    const IoSlice* it = bufs.begin();
    const IoSlice* end = bufs.end();
    while (it != end && it->is_empty()) ++it;
    if (it == end) return Ok(usize(0));
    quor::Bytes first = it->as_slice();
    if (first.len() > spare_capacity()) QUOR_TRY(flush_buf(inner));
    if (first.len() >= buf.capacity()) {
        panicked = true;
        Result<usize> r = inner.write(first);
        panicked = false;
        return r;
    }
    buffer_unchecked(first);
    usize total = first.len();
    for (++it; it != end; ++it) {
        if (it->len() > spare_capacity()) break;
        buffer_unchecked(it->as_slice());
        total += it->len();
    }
    return Ok(total);
}

Result<Unit> BufWriterCore::flush(Write& inner) {
    QUOR_TRY(flush_buf(inner));
    return inner.flush();
}

void BufWriterCore::drop_flush(Write& inner) {
    // After a panic in the writer, some of the buffer may already be
    // written: writing it again would duplicate it.
    if (panicked) return;
    Result<Unit> ignored = flush_buf(inner);
    (void)ignored;
}

}  // namespace detail

}  // namespace quor::std::io

namespace quor::core::fmt {
Result Debug<std::io::WriterPanicked>::fmt(const std::io::WriterPanicked& w, Formatter& f) {
    std::io::detail::Fill fill{w.buffer().len(), w.buffer().capacity()};
    return f.debug_struct_field1_finish("WriterPanicked", "buffer", ArgumentV1::debug(fill));
}
Result Display<std::io::WriterPanicked>::fmt(const std::io::WriterPanicked& w, Formatter& f) {
    return Display<Str>::fmt(w.description(), f);
}
}  // namespace quor::core::fmt
