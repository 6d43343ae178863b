// Cursor: seeking, reading and writing at a 64-bit position in memory.
#include <quor/std/io/cursor.hpp>

#include "fixed_errors.hpp"

namespace quor::std::io::detail {

// Seeks, reads and writes at a 64-bit position that may lie beyond the end of the data. Past the
// end, a read or a fixed-slice write moves 0 bytes, while a vector is first filled with zeros up
// to the position. A failed seek leaves the position as it was.
Result<u64> cursor_seek(u64 len, u64& pos, SeekFrom style) {
    u64 base;
    switch (style.tag) {
        case SeekFrom::Tag::Start:
            pos = style.start;
            return Ok(pos);
        case SeekFrom::Tag::End:
            base = len;
            break;
        default:
            base = pos;
            break;
    }
    i64 offset = style.offset;
    u64 next;
    bool overflow;
    if (offset >= 0) {
        overflow = __builtin_add_overflow(base, u64(offset), &next);
    } else {
        // The magnitude of a negative offset, i64::MIN included.
        overflow = __builtin_sub_overflow(base, u64(0) - u64(offset), &next);
    }
    // From base 10, an offset of -3 gives 7, while -11 would pass below zero and fails.
    if (overflow) return Err(fixed(INVALID_SEEK));
    pos = next;
    return Ok(next);
}

usize cursor_read(quor::Bytes data, u64& pos, Slice<u8> out) {
    // Compared in 64 bits before the cast, so a large position is not cut down to a narrower
    // usize.
    usize start = pos < data.len() ? usize(pos) : data.len();
    usize n = data.len() - start;
    if (n > out.len()) n = out.len();
    core::intrinsics::copy(out.as_ptr(), data.as_ptr() + start, n);
    pos += n;
    return n;
}

Result<usize> vec_write_at(Vec<u8>& vec, u64& pos, quor::Bytes buf) {
    if (pos > u64(usize(-1))) return Err(fixed(CURSOR_POSITION));
    usize at = usize(pos);
    usize end;
    if (__builtin_add_overflow(at, buf.len(), &end)) return Err(fixed(CURSOR_POSITION));
    if (at > vec.len()) vec.resize(at, 0);
    // Writing 4 bytes at 3 into a vector of 5 overwrites 2, appends 2 and leaves pos at 7.
    usize overlap = vec.len() - at;
    if (overlap > buf.len()) overlap = buf.len();
    core::intrinsics::copy(vec.as_mut_ptr() + at, buf.as_ptr(), overlap);
    vec.extend_from_slice(buf.slice_from(overlap));
    pos = end;
    return Ok(buf.len());
}

Result<usize> vec_write_vectored_at(Vec<u8>& vec, u64& pos, Slice<const IoSlice> bufs) {
    usize total = 0;
    for (const IoSlice& b : bufs) total += QUOR_TRY(vec_write_at(vec, pos, b.as_slice()));
    return Ok(total);
}

usize slice_write_at(Slice<u8> slice, u64& pos, quor::Bytes buf) {
    usize start = pos < slice.len() ? usize(pos) : slice.len();
    usize n = slice.len() - start;
    if (n > buf.len()) n = buf.len();
    core::intrinsics::copy(slice.as_ptr() + start, buf.as_ptr(), n);
    pos += n;
    return n;
}

}  // namespace quor::std::io::detail
