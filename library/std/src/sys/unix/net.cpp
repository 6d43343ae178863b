// The socket system calls.
#include <quor/std/sys/unix/net.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <errno.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <quor/alloc/string.hpp>
#include <quor/std/sys/unix/mod.hpp>
#include <quor/std/time.hpp>

#include "../../io/fixed_errors.hpp"

namespace quor::std::sys::unix::net {
namespace {
// Wraps the Linux socket calls as Socket methods that turn a failed call into an io::Error. Most
// methods make one call and may transfer fewer bytes than asked; write_all and read_exact loop
// until the buffer is done, and connect_timeout combines a non-blocking connect with poll. Options
// pass through the setsockopt and getsockopt helpers, and name lookup hands out a C list that the
// caller must give back to free_lookup. Sends carry MSG_NOSIGNAL, so a closed peer shows up as an
// EPIPE error and not as a SIGPIPE that could end the process.
constexpr usize MAX_IOV = 1024;  // IOV_MAX on Linux
// Limits one call's byte count; a longer buffer just gives a short transfer, which callers must
// expect anyway.
usize capped(usize n) { return n < fd::READ_LIMIT ? n : fd::READ_LIMIT; }
}  // namespace

// Close-on-exec is set by the same call that creates the descriptor, so a fork and exec on another
// thread cannot inherit it in between.
io::Result<Socket> Socket::new_raw(int family, int ty) {
    int fd = QUOR_TRY(cvt(::socket(family, ty | SOCK_CLOEXEC, 0)));
    return Ok(Socket::from_raw_fd(fd));
}

io::Result<::std::pair<Socket, Socket>> Socket::new_pair(int family, int ty) {
    int fds[2];
    QUOR_TRY(cvt(::socketpair(family, ty | SOCK_CLOEXEC, 0, fds)));
    return Ok(::std::pair<Socket, Socket>(Socket::from_raw_fd(fds[0]), Socket::from_raw_fd(fds[1])));
}

io::Result<Unit> Socket::connect(const ::sockaddr* addr, ::socklen_t len) const {
    QUOR_TRY(cvt_r([&] { return ::connect(as_raw_fd(), addr, len); }));
    return Ok();
}

// Makes a single attempt: an interrupting signal is reported as an error, while the kernel may
// still go on connecting.
io::Result<Unit> Socket::connect_once(const ::sockaddr* addr, ::socklen_t len) const {
    QUOR_TRY(cvt(::connect(as_raw_fd(), addr, len)));
    return Ok();
}

// Starts the connect in non-blocking mode, then polls for writability until the time is up.
// Whatever mode the socket had before, it is blocking once the mode has been switched back.
io::Result<Unit> Socket::connect_timeout(const SocketAddr& addr, Duration timeout) const {
    QUOR_TRY(set_nonblocking(true));
    const SocketAddrC c = std::net::socket_addr_to_c(addr);
    io::Result<int> r = cvt(::connect(as_raw_fd(), c.as_ptr(), c.len));
    // Restored before the outcome is examined, so that none of the returns below leaves the socket
    // non-blocking. The connect error is already held in r.
    QUOR_TRY(set_nonblocking(false));
    if (r.is_ok()) return Ok();
    io::Error e = static_cast<io::Result<int>&&>(r).unwrap_err_unchecked();
    // EINPROGRESS is the normal answer while a handshake runs. The raw number is compared because
    // decode_error_kind has no kind of its own for it.
    if (e.raw_os_error() != Option<i32>(EINPROGRESS)) return Err(static_cast<io::Error&&>(e));

    // The attempt has started; a zero time-out cannot wait for it.
    if (timeout == Duration::ZERO) return Err(io::Error::from_static_message(ZERO_TIMEOUT));

    const quor::std::time::Instant start = quor::std::time::Instant::now();
    ::pollfd pfd{as_raw_fd(), POLLOUT, 0};
    for (;;) {
        // Recomputed each round, so interrupted or early polls do not extend the total wait.
        const Duration elapsed = start.elapsed();
        if (elapsed >= timeout) return Err(io::Error::from_static_message(CONNECT_TIMED_OUT));
        const Duration remaining = timeout.saturating_sub(elapsed);
        // Milliseconds, saturating; 0 becomes 1 so that poll waits at all.
        u64 ms;
        // For example, 2.5 s left gives 2 * 1000 + 500 = 2500, while 0.4 ms gives 0 and is raised
        // to 1 below.
        if (__builtin_mul_overflow(remaining.as_secs(), u64(1000), &ms) ||
            __builtin_add_overflow(ms, u64(remaining.subsec_nanos() / 1'000'000), &ms))
            ms = ~u64(0);
        if (ms == 0) ms = 1;
        // poll takes an int, and a negative value would mean waiting forever. A clamped wait that
        // runs out just starts another round.
        const int wait = ms > u64(0x7fff'ffff) ? 0x7fff'ffff : int(ms);
        io::Result<int> n = cvt(::poll(&pfd, 1, wait));
        if (n.is_err()) {
            if (n.error().kind() == io::ErrorKind::Interrupted) continue;
            return Err(static_cast<io::Result<int>&&>(n).unwrap_err_unchecked());
        }
        // Nothing happened within this wait; the check at the top of the loop decides whether time
        // is really up.
        if (n.value() == 0) continue;
        // A hang-up means the attempt failed, and the reason is kept in SO_ERROR. Writable without
        // a hang-up counts as connected.
        if (pfd.revents & POLLHUP) {
            Option<io::Error> pending = QUOR_TRY(take_error());
            if (pending) return Err(static_cast<Option<io::Error>&&>(pending).unwrap_unchecked());
            return Err(io::Error::from_static_message(NO_ERROR_AFTER_POLLHUP));
        }
        return Ok();
    }
}

io::Result<Unit> Socket::bind(const ::sockaddr* addr, ::socklen_t len) const {
    QUOR_TRY(cvt(::bind(as_raw_fd(), addr, len)));
    return Ok();
}

io::Result<Unit> Socket::listen(int backlog) const {
    QUOR_TRY(cvt(::listen(as_raw_fd(), backlog)));
    return Ok();
}

// accept4 sets close-on-exec itself, because an accepted socket does not inherit that flag from
// the listener. On input *len is the room in storage, on output the size of the peer's address.
io::Result<Socket> Socket::accept(::sockaddr* storage, ::socklen_t* len) const {
    int fd = QUOR_TRY(cvt_r([&] { return ::accept4(as_raw_fd(), storage, len, SOCK_CLOEXEC); }));
    return Ok(Socket::from_raw_fd(fd));
}

io::Result<Socket> Socket::duplicate() const {
    int fd = QUOR_TRY(fd::dup_cloexec(as_raw_fd()));
    return Ok(Socket::from_raw_fd(fd));
}

// On a stream socket, 0 bytes for a non-empty buffer means that the peer has finished sending.
io::Result<usize> Socket::recv_with_flags(Slice<u8> buf, int flags) const {
    isize n = QUOR_TRY(cvt(::recv(as_raw_fd(), buf.as_ptr(), capped(buf.len()), flags)));
    return Ok(usize(n));
}

// The cast needs IoSliceMut to have the layout of iovec. With 1500 buffers only the first 1024 are
// offered, since the kernel rejects a larger count outright.
io::Result<usize> Socket::read_vectored(Slice<io::IoSliceMut> bufs) const {
    const usize count = bufs.len() < MAX_IOV ? bufs.len() : MAX_IOV;
    isize n = QUOR_TRY(cvt(::readv(as_raw_fd(), reinterpret_cast<const ::iovec*>(bufs.as_ptr()), int(count))));
    return Ok(usize(n));
}

io::Result<usize> Socket::recv_from(Slice<u8> buf, int flags, ::sockaddr* storage, ::socklen_t* len) const {
    isize n = QUOR_TRY(cvt(::recvfrom(as_raw_fd(), buf.as_ptr(), capped(buf.len()), flags, storage, len)));
    return Ok(usize(n));
}

io::Result<usize> Socket::write(Bytes buf) const {
    isize n = QUOR_TRY(cvt(::send(as_raw_fd(), buf.as_ptr(), capped(buf.len()), MSG_NOSIGNAL)));
    return Ok(usize(n));
}

// The loops of write_all and read_exact, straight over the calls: the
// shared defaults would pay a virtual call and a result per step.
io::Result<Unit> Socket::write_all(Bytes buf) const {
    const u8* p = buf.as_ptr();
    usize left = buf.len();
    while (left > 0) {
        // If 10 bytes are left and 4 are accepted, p moves on by 4 and the next round sends the
        // other 6. An empty buffer makes no call at all.
        io::Result<isize> r = cvt(::send(as_raw_fd(), p, capped(left), MSG_NOSIGNAL));
        if (r.is_err()) [[unlikely]] {
            if (r.error().kind() == io::ErrorKind::Interrupted) continue;
            // Earlier rounds may already have sent data, and the error does not say how much.
            return Err(static_cast<io::Result<isize>&&>(r).unwrap_err_unchecked());
        }
        if (r.value() == 0) [[unlikely]]
            return Err(io::detail::fixed(io::detail::WRITE_ALL_EOF));
        p += r.value();
        left -= usize(r.value());
    }
    return Ok();
}

io::Result<Unit> Socket::read_exact(Slice<u8> buf) const {
    u8* p = buf.as_ptr();
    usize left = buf.len();
    while (left > 0) {
        io::Result<isize> r = cvt(::recv(as_raw_fd(), p, capped(left), 0));
        if (r.is_err()) [[unlikely]] {
            if (r.error().kind() == io::ErrorKind::Interrupted) continue;
            return Err(static_cast<io::Result<isize>&&>(r).unwrap_err_unchecked());
        }
        // The peer closed before the buffer was full; the bytes read so far stay in buf, but their
        // count is not returned.
        if (r.value() == 0) [[unlikely]]
            return Err(io::detail::fixed(io::detail::READ_EXACT_EOF));
        p += r.value();
        left -= usize(r.value());
    }
    return Ok();
}

// Uses sendmsg where writev might seem natural, because writev has no flags argument for
// MSG_NOSIGNAL. The const_cast is needed only for the field's type; sendmsg does not write to the
// array.
io::Result<usize> Socket::write_vectored(Slice<const io::IoSlice> bufs) const {
    ::msghdr msg{};
    msg.msg_iov = const_cast<::iovec*>(reinterpret_cast<const ::iovec*>(bufs.as_ptr()));
    msg.msg_iovlen = bufs.len() < MAX_IOV ? bufs.len() : MAX_IOV;
    return send_msg(msg, 0);
}

io::Result<usize> Socket::send_to(Bytes buf, const ::sockaddr* addr, ::socklen_t len) const {
    isize n = QUOR_TRY(cvt(::sendto(as_raw_fd(), buf.as_ptr(), capped(buf.len()), MSG_NOSIGNAL, addr, len)));
    return Ok(usize(n));
}

io::Result<Unit> Socket::socket_name(::sockaddr* storage, ::socklen_t* len) const {
    QUOR_TRY(cvt(::getsockname(as_raw_fd(), storage, len)));
    return Ok();
}

io::Result<Unit> Socket::peer_name(::sockaddr* storage, ::socklen_t* len) const {
    QUOR_TRY(cvt(::getpeername(as_raw_fd(), storage, len)));
    return Ok();
}

io::Result<usize> Socket::recv_msg(::msghdr& msg, int flags) const {
    isize n = QUOR_TRY(cvt(::recvmsg(as_raw_fd(), &msg, flags)));
    return Ok(usize(n));
}

io::Result<usize> Socket::send_msg(const ::msghdr& msg, int flags) const {
    isize n = QUOR_TRY(cvt(::sendmsg(as_raw_fd(), &msg, flags | MSG_NOSIGNAL)));
    return Ok(usize(n));
}

// None stores a zero timeval, which the kernel reads as no time limit. A zero Duration is
// therefore refused, as it would mean the opposite of what was asked.
io::Result<Unit> Socket::set_timeout(Option<Duration> d, int kind) const {
    ::timeval tv{0, 0};
    if (d) {
        if (*d == Duration::ZERO) return Err(io::Error::from_static_message(ZERO_TIMEOUT));
        const u64 max = u64(0x7fff'ffff'ffff'ffff);
        tv.tv_sec = ::time_t(d->as_secs() > max ? max : d->as_secs());
        tv.tv_usec = ::suseconds_t(d->subsec_nanos() / 1000);
        // Durations below a microsecond, such as 999 ns, are cut to zero and would switch the
        // limit off, so they become 1 microsecond.
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    }
    return setsockopt(*this, SOL_SOCKET, kind, tv);
}

// Mirrors set_timeout: an all-zero timeval reads back as None. Microseconds stay below a million,
// so the product with 1000 fits in u32.
io::Result<Option<Duration>> Socket::timeout(int kind) const {
    ::timeval tv = QUOR_TRY(getsockopt<::timeval>(*this, SOL_SOCKET, kind));
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return Ok(Option<Duration>());
    return Ok(Option<Duration>(Duration::new_(u64(tv.tv_sec), u32(tv.tv_usec) * 1000)));
}

io::Result<Unit> Socket::shutdown(std::net::Shutdown how) const {
    QUOR_TRY(cvt(::shutdown(as_raw_fd(), int(how))));
    return Ok();
}

io::Result<Unit> Socket::set_linger(Option<Duration> d) const {
    ::linger l{0, 0};
    if (d) {
        l.l_onoff = 1;
        // Whole seconds only: 2.9 s is stored as 2, and larger values stop at the int maximum.
        l.l_linger = int(d->as_secs() > u64(0x7fff'ffff) ? 0x7fff'ffff : d->as_secs());
    }
    return setsockopt(*this, SOL_SOCKET, SO_LINGER, l);
}

io::Result<Option<Duration>> Socket::linger() const {
    ::linger l = QUOR_TRY(getsockopt<::linger>(*this, SOL_SOCKET, SO_LINGER));
    if (l.l_onoff == 0) return Ok(Option<Duration>());
    return Ok(Option<Duration>(Duration::from_secs(u64(u32(l.l_linger)))));
}

io::Result<Unit> Socket::set_nodelay(bool on) const { return set_bool_opt(*this, IPPROTO_TCP, TCP_NODELAY, on); }
io::Result<bool> Socket::nodelay() const { return bool_opt(*this, IPPROTO_TCP, TCP_NODELAY); }
// The option is passed as an int, so the cast keeps the 32 bits of the mark even when the result
// is negative.
io::Result<Unit> Socket::set_mark(u32 mark) const { return setsockopt<i32>(*this, SOL_SOCKET, SO_MARK, i32(mark)); }
io::Result<Unit> Socket::set_passcred(bool on) const { return set_bool_opt(*this, SOL_SOCKET, SO_PASSCRED, on); }
io::Result<bool> Socket::passcred() const { return bool_opt(*this, SOL_SOCKET, SO_PASSCRED); }

// Reading SO_ERROR also clears it, so a pending error is reported once and a second call gives
// None unless a new one has arisen.
io::Result<Option<io::Error>> Socket::take_error() const {
    i32 e = QUOR_TRY(getsockopt<i32>(*this, SOL_SOCKET, SO_ERROR));
    if (e == 0) return Ok(Option<io::Error>());
    return Ok(Option<io::Error>(io::Error::from_raw_os_error(e)));
}

// Call it directly after the lookup: for EAI_SYSTEM the real cause is in errno, which any later
// call may overwrite. Other codes are no errno values, so their text goes into the message.
io::Result<Unit> cvt_gai(int code) {
    if (code == 0) return Ok();
    if (code == EAI_SYSTEM) return Err(io::Error::last_os_error());
    const char* text = ::gai_strerror(code);
    Str detail = Str::from_utf8(Bytes(reinterpret_cast<const u8*>(text), __builtin_strlen(text))).unwrap();
    String message = String::from("failed to lookup address information: ");
    message.push_str(detail);
    return Err(io::Error::new_(io::ErrorKind::Uncategorized, static_cast<String&&>(message)));
}

// The zeroed family asks for both IPv4 and IPv6, and fixing the socket type avoids a repeated
// entry per type. With no service name, the ports in the results are left for the caller to fill
// in.
io::Result<::addrinfo*> lookup_stream(const char* host) {
    ::addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    ::addrinfo* list = nullptr;
    QUOR_TRY(cvt_gai(::getaddrinfo(host, nullptr, &hints, &list)));
    return Ok(list);
}

void free_lookup(::addrinfo* list) { ::freeaddrinfo(list); }

io::Result<Unit> setsockopt_raw(const Socket& s, int level, int name, const void* value, ::socklen_t len) {
    QUOR_TRY(cvt(::setsockopt(s.as_raw_fd(), level, name, value, len)));
    return Ok();
}

// Returns the length the kernel reports, which can be smaller than the room offered.
io::Result<::socklen_t> getsockopt_raw(const Socket& s, int level, int name, void* value, ::socklen_t len) {
    ::socklen_t got = len;
    QUOR_TRY(cvt(::getsockopt(s.as_raw_fd(), level, name, value, &got)));
    return Ok(got);
}

}  // namespace quor::std::sys::unix::net
