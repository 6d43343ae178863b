// AnonPipe: one end of an anonymous pipe, as a child's standard stream is
// connected to its parent.
//
//   auto [rd, wr] = QUOR_TRY(pipe::anon_pipe());   // both close-on-exec
#pragma once

#include <utility>

#include <quor/std/io/io_slice.hpp>
#include <quor/std/sys/unix/fd.hpp>

namespace quor::std::sys::unix::pipe {

using fd::FileDesc;

class QUOR_API AnonPipe {
   public:
    explicit AnonPipe(FileDesc fd) : inner_(static_cast<FileDesc&&>(fd)) {}

    io::Result<usize> read(Slice<u8> buf) const { return inner_.read(buf); }
    /// readv(2) over at most 1024 buffers.
    io::Result<usize> read_vectored(Slice<io::IoSliceMut> bufs) const;
    /// Everything up to end of file, retrying EINTR; WouldBlock on a
    /// non-blocking end that has nothing more for now (what was read stays).
    io::Result<usize> read_to_end(Vec<u8>& buf) const { return inner_.read_to_end(buf); }
    io::Result<usize> write(Bytes buf) const { return inner_.write(buf); }
    /// writev(2) over at most 1024 buffers.
    io::Result<usize> write_vectored(Slice<const io::IoSlice> bufs) const;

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
