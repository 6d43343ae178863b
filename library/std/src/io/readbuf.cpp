// The borrowed read buffer: its overflow panic and Debug forms.
#include <quor/std/io/readbuf.hpp>

#include <quor/core/panicking.hpp>

namespace quor::std::io {

// Reached when more bytes are appended than the cursor has room for; SliceReader::read_buf clips
// its length beforehand to stay clear of it.
void BorrowedCursor::append_overflow() { core::panicking::panic("assertion failed: self.capacity() >= buf.len()"); }

}  // namespace quor::std::io

namespace quor::core::fmt {

// Shows the three lengths and not the bytes, since the region may be partly uninitialised.
Result Debug<std::io::BorrowedBuf>::fmt(const std::io::BorrowedBuf& b, Formatter& f) {
    return f.debug_struct_field3_finish("BorrowedBuf", "init", b.init_len(), "filled", b.len(), "capacity", b.capacity());
}

Result Debug<std::io::BorrowedCursor>::fmt(const std::io::BorrowedCursor& c, Formatter& f) {
    usize start = c.start();
    return f.debug_struct_field2_finish("BorrowedCursor", "buf", c.buf(), "start", start);
}

}  // namespace quor::core::fmt
