// The trivial streams and the stack-buffer copy loop.
#include <quor/std/io/util.hpp>

#include "fixed_errors.hpp"

namespace quor::std::io {

// Each buffer is filled to its full length, so buffers of 3 and 5 bytes give 8.
Result<usize> Repeat::read_vectored(Slice<IoSliceMut> bufs) {
    usize total = 0;
    for (const IoSliceMut& b : bufs) {
        __builtin_memset(b.as_mut_slice().as_ptr(), byte_, b.len());
        total += b.len();
    }
    return Ok(total);
}

Result<Unit> Repeat::read_buf(BorrowedCursor cursor) {
    Slice<u8> space = cursor.uninit_mut();
    // The bytes must be set before advance, which declares them filled.
    __builtin_memset(space.as_ptr(), byte_, space.len());
    cursor.advance(space.len());
    return Ok();
}

// Reports the full sum without looking at the data, so default_write_all_vectored is done after
// one round.
Result<usize> Sink::write_vectored(Slice<const IoSlice> bufs) {
    usize total = 0;
    for (const IoSlice& b : bufs) total += b.len();
    return Ok(total);
}

// Alternates one read_buf with one write_all until a round brings no bytes, and returns the number
// copied.
Result<u64> stack_buffer_copy(Read& reader, Write& writer) {
    u8 storage[DEFAULT_BUF_SIZE];
    // Uninitialised: a reader without read_buf of its own zeroes it once,
    // and clear() keeps the initialised length between rounds.
    BorrowedBuf buf(storage, sizeof storage, BorrowedBuf::Uninit);
    u64 total = 0;
    for (;;) {
        Result<Unit> r = reader.read_buf(buf.unfilled());
        if (r.is_err()) {
            if (detail::is_interrupted(r.error())) continue;
            return Err(static_cast<Result<Unit>&&>(r).unwrap_err_unchecked());
        }
        if (buf.len() == 0) return Ok(total);
        // A write error ends the copy when the reader has already given up this round's bytes, and
        // the count so far is not returned.
        QUOR_TRY(writer.write_all(buf.filled()));
        total += buf.len();
        // Without this the next round would write the old bytes again, and the shrinking room
        // would in the end look like the end of input.
        buf.clear();
    }
}

}  // namespace quor::std::io

namespace quor::core::fmt {
Result Debug<std::io::Empty>::fmt(const std::io::Empty&, Formatter& f) { return f.write_str("Empty { .. }"); }
Result Debug<std::io::Repeat>::fmt(const std::io::Repeat&, Formatter& f) { return f.write_str("Repeat { .. }"); }
Result Debug<std::io::Sink>::fmt(const std::io::Sink&, Formatter& f) { return f.write_str("Sink { .. }"); }
}  // namespace quor::core::fmt
