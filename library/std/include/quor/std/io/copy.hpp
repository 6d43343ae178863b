// The kernel-copy hook of io::copy: when both streams are backed by
// descriptors, copy() lets the kernel move the bytes (copy_file_range,
// sendfile, splice; sys/unix/kernel_copy.hpp) and uses the plain loop only
// for what the kernel could not copy.
//
// A stream takes part through `CopyRead<T>` (sources) and `CopyWrite<T>`
// (destinations). Every Read or Write with `as_raw_fd()` does by default,
// as a file: a source is described by fstat, a destination is not probed.
// Sockets and pipes say so by specialising `copy_fd_kind<T>` (then neither
// side is probed). BufReader, BufWriter, LineWriter and Take pass through
// to the stream they wrap: a buffered source's unread bytes go to the
// destination first, a buffered destination is flushed, and a Take's limit
// caps the kernel copy and shrinks by what it copied.
#pragma once

#include <quor/std/io/adapters.hpp>
#include <quor/std/io/buffered/bufreader.hpp>
#include <quor/std/io/buffered/bufwriter.hpp>
#include <quor/std/io/buffered/linewriter.hpp>
#include <quor/std/io/util.hpp>
#include <quor/std/sys/unix/kernel_copy.hpp>

namespace quor::std::sys::unix::kernel_copy {

using io::BufReader;
using io::BufWriter;
using io::LineWriter;
using io::Read;
using io::Result;
using io::Take;
using io::Write;
namespace detail = io::detail;

enum class FdKind : u8 { File, Socket, Pipe };
/// What kind of descriptor a stream type `T` with `as_raw_fd()` holds.
template <class T>
inline constexpr FdKind copy_fd_kind = FdKind::File;

template <class T>
concept HasRawFd = requires(const T& t) {
    { t.as_raw_fd() } -> ::std::convertible_to<i32>;
};

/// A source's part in a kernel copy. Not descriptor-backed unless specialised.
template <class T>
struct CopyRead {
    static constexpr bool fd_backed = false;
};
/// A destination's part in a kernel copy.
template <class T>
struct CopyWrite {
    static constexpr bool fd_backed = false;
};

template <class T>
    requires(::std::is_base_of_v<Read, T> && HasRawFd<T>)
struct CopyRead<T> {
    static constexpr bool fd_backed = true;
    static CopyParams properties(const T& t) {
        i32 fd = t.as_raw_fd();
        switch (copy_fd_kind<T>) {
            case FdKind::Socket: return {FdMeta::Socket(), fd};
            case FdKind::Pipe: return {FdMeta::Pipe(), fd};
            default: return {FdMeta::of_fd(fd), fd};
        }
    }
    /// Writes the bytes read ahead (up to `limit`) to `w`; the count.
    static Result<u64> drain_to(T&, Write&, u64) { return Ok(u64(0)); }
    /// The most the source may still give.
    static u64 min_limit(const T&) { return u64(-1); }
    /// Records `n` bytes taken by the kernel.
    static void update_take(T&, u64) {}
};

template <class T>
    requires(::std::is_base_of_v<Write, T> && HasRawFd<T>)
struct CopyWrite<T> {
    static constexpr bool fd_backed = true;
    static CopyParams properties(const T& t) {
        i32 fd = t.as_raw_fd();
        switch (copy_fd_kind<T>) {
            case FdKind::Socket: return {FdMeta::Socket(), fd};
            case FdKind::Pipe: return {FdMeta::Pipe(), fd};
            default: return {FdMeta::NoneObtained(), fd};
        }
    }
};

template <class R>
struct CopyRead<BufReader<R>> {
    using Inner = CopyRead<detail::Stream<R>>;
    static constexpr bool fd_backed = Inner::fd_backed;
    static CopyParams properties(const BufReader<R>& r) { return Inner::properties(r.get_ref()); }
    static Result<u64> drain_to(BufReader<R>& r, Write& w, u64 limit) {
        quor::Bytes buf = r.buffer();
        usize n = buf.len() < limit ? buf.len() : usize(limit);
        QUOR_TRY(w.write_all(buf.slice_to(n)));
        r.consume(n);
        u64 inner = QUOR_TRY(Inner::drain_to(r.get_mut(), w, limit - n));
        return Ok(u64(n) + inner);
    }
    static u64 min_limit(const BufReader<R>& r) { return Inner::min_limit(r.get_ref()); }
    static void update_take(BufReader<R>& r, u64 n) { Inner::update_take(r.get_mut(), n); }
};

template <class R>
struct CopyRead<Take<R>> {
    using Inner = CopyRead<detail::Stream<R>>;
    static constexpr bool fd_backed = Inner::fd_backed;
    static CopyParams properties(const Take<R>& t) { return Inner::properties(t.get_ref()); }
    static Result<u64> drain_to(Take<R>& t, Write& w, u64 limit) {
        u64 local = t.limit();
        u64 n = QUOR_TRY(Inner::drain_to(t.get_mut(), w, local < limit ? local : limit));
        t.set_limit(local - n);
        return Ok(n);
    }
    static u64 min_limit(const Take<R>& t) {
        u64 inner = Inner::min_limit(t.get_ref());
        return t.limit() < inner ? t.limit() : inner;
    }
    static void update_take(Take<R>& t, u64 n) {
        t.set_limit(t.limit() - n);
        Inner::update_take(t.get_mut(), n);
    }
};

template <class W>
struct CopyWrite<BufWriter<W>> {
    using Inner = CopyWrite<detail::Stream<W>>;
    static constexpr bool fd_backed = Inner::fd_backed;
    static CopyParams properties(const BufWriter<W>& w) { return Inner::properties(w.get_ref()); }
};
template <class W>
struct CopyWrite<LineWriter<W>> {
    using Inner = CopyWrite<detail::Stream<W>>;
    static constexpr bool fd_backed = Inner::fd_backed;
    static CopyParams properties(const LineWriter<W>& w) { return Inner::properties(w.get_ref()); }
};

}  // namespace quor::std::sys::unix::kernel_copy

namespace quor::std::io {

/// Both streams descriptor-backed: the kernel copy, then the plain loop.
template <class R, class W>
    requires(sys::unix::kernel_copy::CopyRead<R>::fd_backed && sys::unix::kernel_copy::CopyWrite<W>::fd_backed)
struct CopySpec<R, W> {
    static Result<u64> copy(R& reader, W& writer) {
        using Src = sys::unix::kernel_copy::CopyRead<R>;
        sys::unix::kernel_copy::CopyParams src = Src::properties(reader);
        sys::unix::kernel_copy::CopyParams dst = sys::unix::kernel_copy::CopyWrite<W>::properties(writer);
        u64 drained = QUOR_TRY(Src::drain_to(reader, writer, Src::min_limit(reader)));
        QUOR_TRY(writer.flush());
        sys::unix::kernel_copy::KernelCopy job{src, dst, Src::min_limit(reader), &reader,
                                               [](void* r, u64 n) { Src::update_take(*static_cast<R*>(r), n); }};
        u64 copied = QUOR_TRY(sys::unix::kernel_copy::copy_spec(job, reader, writer));
        return Ok(drained + copied);
    }
};

}  // namespace quor::std::io
