// AnonPipe: one end of an anonymous pipe, as a child's standard stream is
// connected to its parent.
//
//   auto [rd, wr] = QUOR_TRY(pipe::anon_pipe());   // both close-on-exec
#pragma once

#include <utility>

#include <quor/std/io/traits.hpp>
#include <quor/std/sys/unix/fd.hpp>

namespace quor::std::sys::unix::pipe {

using fd::FileDesc;

class QUOR_API AnonPipe final : public io::Read, public io::Write {
   public:
    explicit AnonPipe(FileDesc fd) : inner_(static_cast<FileDesc&&>(fd)) {}
    AnonPipe(AnonPipe&&) noexcept = default;
    AnonPipe& operator=(AnonPipe&&) noexcept = default;
    ~AnonPipe() = default;

    io::Result<usize> read(Slice<u8> buf) override { return inner_.read(buf); }
    /// readv(2) over at most 1024 buffers.
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) override { return inner_.read_vectored(bufs); }
    bool is_read_vectored() const override { return true; }
    io::Result<Unit> read_buf(io::BorrowedCursor cursor) override { return inner_.read_buf(cursor); }
    // read_to_end is the shared loop: everything up to end of file, retrying
    // EINTR; on a non-blocking end with nothing more for now it fails with
    // WouldBlock and what was read stays in the vector.

    io::Result<usize> write(Bytes buf) override { return inner_.write(buf); }
    /// writev(2) over at most 1024 buffers.
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) override { return inner_.write_vectored(bufs); }
    bool is_write_vectored() const override { return true; }
    /// Nothing to flush: a pipe has no buffer of ours.
    io::Result<Unit> flush() override { return Ok(); }

    ::quor::std::os::fd::RawFd as_raw_fd() const { return inner_.as_raw_fd(); }
    ::quor::std::os::fd::BorrowedFd as_fd() const { return inner_.as_fd(); }
    const FileDesc& as_inner() const { return inner_; }
    FileDesc into_inner() && { return static_cast<FileDesc&&>(inner_); }

   private:
    FileDesc inner_;
};

/// pipe2(O_CLOEXEC): (read end, write end).
QUOR_API io::Result<::std::pair<AnonPipe, AnonPipe>> anon_pipe();

/// Reads two pipes to their ends at once, so that a writer blocked on one
/// never waits for a reader blocked on the other: both go non-blocking and
/// poll(2) says which has data. Errors other than EINTR are returned; the
/// bytes read so far stay in the vectors.
QUOR_API io::Result<Unit> read2(AnonPipe p1, Vec<u8>& v1, AnonPipe p2, Vec<u8>& v2);

}  // namespace quor::std::sys::unix::pipe

namespace quor::core::fmt {
template <>
struct Debug<std::sys::unix::pipe::AnonPipe> {
    static Result fmt(const std::sys::unix::pipe::AnonPipe& p, Formatter& f) {
        return f.debug_tuple_field1_finish("AnonPipe", p.as_inner());
    }
};
}  // namespace quor::core::fmt
