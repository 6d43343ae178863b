// LineWriterShim: complete lines go to the writer at once, a partial line
// waits in the buffer.
#include <quor/std/io/buffered/linewriter.hpp>

#include <quor/core/slice/memchr.hpp>

namespace quor::std::io {

using core::slice::memchr::memchr;
using core::slice::memchr::memrchr;

Result<Unit> LineWriterShim::flush_if_completed_line() {
    quor::Bytes buffered = buffer_.buf.as_slice();
    if (!buffered.is_empty() && buffered.as_ptr()[buffered.len() - 1] == u8('\n')) return buffer_.flush_buf(inner_);
    return Ok();
}

Result<usize> LineWriterShim::write(quor::Bytes bytes) {
    Option<usize> newline = memrchr(u8('\n'), bytes);
    if (newline.is_none()) {
        QUOR_TRY(flush_if_completed_line());
        return buffer_.write(inner_, bytes);
    }
    usize i = *newline;
    // Flushing first means that an error here took nothing of `bytes`.
    QUOR_TRY(buffer_.flush_buf(inner_));
    usize flushed = QUOR_TRY(inner_.write(bytes.slice_to(i + 1)));
    if (flushed == 0) return Ok(usize(0));

    quor::Bytes tail;
    if (flushed >= i + 1) {
        // Every line went out: the partial line after them waits.
        tail = bytes.slice_from(flushed);
    } else if (i + 1 - flushed <= buffer_.buf.capacity()) {
        // The rest of the lines fit: buffer them, and no partial line.
        tail = bytes.slice(flushed, i + 1);
    } else {
        // Keep what fits, up to its last complete line if it has one.
        quor::Bytes scan = bytes.slice_from(flushed);
        quor::Bytes cut = scan.slice_to(scan.len() < buffer_.buf.capacity() ? scan.len() : buffer_.buf.capacity());
        Option<usize> j = memrchr(u8('\n'), cut);
        tail = j.is_some() ? cut.slice_to(*j + 1) : cut;
    }
    return Ok(flushed + buffer_.write_to_buf(tail));
}

Result<usize> LineWriterShim::write_vectored(Slice<const IoSlice> bufs) {
    if (!inner_.is_write_vectored()) {
        for (const IoSlice& b : bufs)
            if (!b.is_empty()) return write(b.as_slice());
        return Ok(usize(0));
    }
    usize k = bufs.len();
    while (k > 0 && memchr(u8('\n'), bufs.as_ptr()[k - 1].as_slice()).is_none()) --k;
    if (k == 0) {
        QUOR_TRY(flush_if_completed_line());
        return buffer_.write_vectored(inner_, bufs);
    }
    Slice<const IoSlice> lines = bufs.slice_to(k);
    Slice<const IoSlice> tail = bufs.slice_from(k);
    QUOR_TRY(buffer_.flush_buf(inner_));
    usize flushed = QUOR_TRY(inner_.write_vectored(lines));
    if (flushed == 0) return Ok(usize(0));
    usize lines_len = 0;
    for (const IoSlice& b : lines)
        if (__builtin_add_overflow(lines_len, b.len(), &lines_len)) lines_len = usize(-1);
    if (flushed < lines_len) return Ok(flushed);
    usize buffered = 0;
    for (const IoSlice& b : tail) {
        if (b.is_empty()) continue;
        usize n = buffer_.write_to_buf(b.as_slice());
        if (n == 0) break;
        buffered += n;
    }
    return Ok(flushed + buffered);
}

Result<Unit> LineWriterShim::write_all(quor::Bytes bytes) {
    Option<usize> newline = memrchr(u8('\n'), bytes);
    if (newline.is_none()) {
        QUOR_TRY(flush_if_completed_line());
        return buffer_.write_all(inner_, bytes);
    }
    usize i = *newline;
    quor::Bytes lines = bytes.slice_to(i + 1);
    quor::Bytes tail = bytes.slice_from(i + 1);
    if (buffer_.buf.is_empty()) {
        QUOR_TRY(inner_.write_all(lines));
    } else {
        // Joins what waits and the lines into as few writes as possible.
        QUOR_TRY(buffer_.write_all(inner_, lines));
        QUOR_TRY(buffer_.flush_buf(inner_));
    }
    return buffer_.write_all(inner_, tail);
}

}  // namespace quor::std::io
