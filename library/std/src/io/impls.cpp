// The streams over plain memory: byte slices read from the front, fixed
// slices written from the front, vectors appended to.
#include <quor/std/io/impls.hpp>

#include <quor/core/str/validations.hpp>

#include "fixed_errors.hpp"

namespace quor::std::io {

// Copies the smaller of the two lengths and moves rest_ past it, so the next call goes on from
// there. With 5 bytes left and a 3-byte buffer, successive calls give 3, 2 and then 0, which
// callers take as the end of input.
Result<usize> SliceReader::read(Slice<u8> buf) {
    usize n = rest_.len() < buf.len() ? rest_.len() : buf.len();
    core::intrinsics::copy(buf.as_ptr(), rest_.as_ptr(), n);
    rest_ = rest_.slice_from(n);
    return Ok(n);
}

Result<usize> SliceReader::read_vectored(Slice<IoSliceMut> bufs) {
    usize total = 0;
    for (const IoSliceMut& b : bufs) {
        usize n = QUOR_TRY(read(b.as_mut_slice()));
        total += n;
        // The remaining buffers could only receive zero bytes, so stopping here does not change
        // the count.
        if (rest_.is_empty()) break;
    }
    return Ok(total);
}

Result<Unit> SliceReader::read_buf(BorrowedCursor cursor) {
    // Clipping to the cursor's room keeps append away from its overflow panic.
    usize n = rest_.len() < cursor.capacity() ? rest_.len() : cursor.capacity();
    cursor.append(rest_.slice_to(n));
    rest_ = rest_.slice_from(n);
    return Ok();
}

Result<Unit> SliceReader::read_exact(Slice<u8> buf) {
    // What there is lands in `buf` even when it is not enough.
    usize n = QUOR_TRY(read(buf));
    // A short read means that rest_ ran out, so this failure also uses up the remaining input.
    if (n < buf.len()) return Err(detail::fixed(detail::READ_EXACT_EOF));
    return Ok();
}

Result<usize> SliceReader::read_to_end(Vec<u8>& vec) {
    usize n = rest_.len();
    vec.extend_from_slice(rest_);
    rest_ = rest_.slice_from(n);
    return Ok(n);
}

Result<usize> SliceReader::read_to_string(String& string) {
    // The whole remainder is checked before anything moves, so on invalid text both the string and
    // rest_ stay as they were.
    if (core::str::run_utf8_validation(rest_).is_err()) return Err(detail::fixed(detail::INVALID_UTF8));
    return read_to_end(string.as_mut_vec());
}

// A full slice gives a count of 0 rather than an error; write_all is what turns a short count into
// one.
Result<usize> SliceWriter::write(quor::Bytes buf) {
    usize n = rest_.len() < buf.len() ? rest_.len() : buf.len();
    core::intrinsics::copy(rest_.as_ptr(), buf.as_ptr(), n);
    rest_ = rest_.slice_from(n);
    return Ok(n);
}

Result<usize> SliceWriter::write_vectored(Slice<const IoSlice> bufs) {
    usize total = 0;
    for (const IoSlice& b : bufs) {
        usize n = QUOR_TRY(write(b.as_slice()));
        total += n;
        if (rest_.is_empty()) break;
    }
    return Ok(total);
}

Result<Unit> SliceWriter::write_all(quor::Bytes buf) {
    usize n = QUOR_TRY(write(buf));
    if (n < buf.len()) return Err(detail::fixed(detail::WRITE_ALL_EOF));
    return Ok();
}

Result<usize> VecWriter::write_vectored(Slice<const IoSlice> bufs) {
    usize total = 0;
    for (const IoSlice& b : bufs) total += b.len();
    // Reserving the sum first spares the vector from growing again and again in the loop below.
    vec_->reserve(total);
    for (const IoSlice& b : bufs) vec_->extend_from_slice(b.as_slice());
    return Ok(total);
}

}  // namespace quor::std::io
