// Control messages: building, walking, and the sendmsg/recvmsg calls that
// carry them. Headers are copied in and out byte-wise, so the caller's
// buffer needs no particular alignment; offsets are kept relative to its
// start, as the kernel lays messages out.
#include <quor/std/os/unix/net/ancillary.hpp>

namespace quor::std::os::unix::net {
namespace {

// Packs control messages into a caller's buffer, walks received ones, and passes both through
// sendmsg and recvmsg. SocketAncillary tracks how much of the buffer is filled: add appends to it,
// a send hands over that part, and a receive offers the full capacity and then records what
// arrived. Messages steps through the filled part header by header and yields views into the same
// buffer, so that buffer must stay alive and unchanged while they are used.
constexpr usize HEADER = sizeof(::cmsghdr);
static_assert(HEADER == 16);
// Rounds up to a multiple of 8: 20 becomes 24, and 16 stays 16.
constexpr usize align8(usize n) { return (n + 7) & ~usize(7); }

struct Header {
    usize len;
    i32 level;
    i32 type;
};
Header read_header(const u8* p) {
    ::cmsghdr h;
    __builtin_memcpy(&h, p, HEADER);
    return {usize(h.cmsg_len), h.cmsg_level, h.cmsg_type};
}

}  // namespace

bool SocketAncillary::add(int type, const void* payload, usize n) {
    // The bound also keeps the additions below from wrapping around.
    if (n > usize(0xffff'ffff)) return false;
    // A message starts on an 8-byte boundary; a length left unaligned by a
    // short receive is rounded up first, so the new message never runs past
    // the buffer.
    const usize start = align8(length_);
    const usize space = align8(n) + HEADER;
    // The first test must come first, or the unsigned subtraction in the second would wrap.
    // Nothing has been written yet, so a refused message leaves the buffer as it was.
    if (start > buffer_.len() || space > buffer_.len() - start) return false;
    u8* base = buffer_.as_ptr();
    // Clearing begins at the old length, not at start, so the alignment gap is zeroed along with
    // the padding after the payload.
    __builtin_memset(base + length_, 0, start + space - length_);
    ::cmsghdr h{};
    // The header length leaves out the trailing padding: a 4-byte payload records 20 but takes up
    // 24 bytes.
    h.cmsg_len = n + HEADER;
    h.cmsg_level = SOL_SOCKET;
    h.cmsg_type = type;
    __builtin_memcpy(base + start, &h, HEADER);
    if (n != 0) __builtin_memcpy(base + start + HEADER, payload, n);
    length_ = start + space;
    return true;
}

Option<Result<AncillaryData, AncillaryError>> Messages::next() {
    if (offset_ + HEADER > len_) return {};
    Header h = read_header(buf_ + offset_);
    // A length below the header size could not move the walk forward properly; 0 would repeat the
    // same message forever.
    if (h.len < HEADER) return {};
    const u8* payload = buf_ + offset_ + HEADER;
    // A message the kernel cut short ends at the end of the buffer.
    usize n = h.len - HEADER;
    if (n > len_ - offset_ - HEADER) n = len_ - offset_ - HEADER;
    // The last message may lack its padding, so the rounded offset can pass len_; the check at the
    // top then ends the walk.
    offset_ = h.len > len_ - offset_ ? len_ : offset_ + align8(h.len);
    if (h.level == SOL_SOCKET && h.type == SCM_RIGHTS) return Result<AncillaryData, AncillaryError>(Ok(AncillaryData::rights(ScmRights(payload, n))));
    if (h.level == SOL_SOCKET && h.type == SCM_CREDENTIALS)
        return Result<AncillaryData, AncillaryError>(Ok(AncillaryData::credentials(ScmCredentials(payload, n))));
    // The offset has already moved on, so the caller can report an unknown message and continue
    // with the next.
    return Result<AncillaryData, AncillaryError>(Err(AncillaryError{h.level, h.type}));
}

io::Result<usize> send_vectored_with_ancillary_to(const sys::unix::net::Socket& s, Slice<const io::IoSlice> bufs,
                                                  SocketAncillary& ancillary, const SocketAddr* to) {
    ::msghdr msg{};
    if (to != nullptr) {
        msg.msg_name = const_cast<::sockaddr*>(to->as_ptr());
        msg.msg_namelen = to->len();
    }
    msg.msg_iov = const_cast<::iovec*>(reinterpret_cast<const ::iovec*>(bufs.as_ptr()));
    // Linux refuses more than 1024 buffers in one call. Those beyond are left out, and the
    // returned count tells the caller how much was sent.
    msg.msg_iovlen = bufs.len() < 1024 ? bufs.len() : 1024;
    if (ancillary.len() != 0) {
        msg.msg_control = ancillary.buffer().as_ptr();
        msg.msg_controllen = ancillary.len();
    }
    ancillary.reset_truncated();
    return s.send_msg(msg, 0);
}

io::Result<RecvAncillary> recv_vectored_with_ancillary_from(const sys::unix::net::Socket& s,
                                                            Slice<io::IoSliceMut> bufs, SocketAncillary& ancillary) {
    ::sockaddr_un storage{};
    ::msghdr msg{};
    msg.msg_name = &storage;
    msg.msg_namelen = SOCKADDR_UN_LEN;
    msg.msg_iov = reinterpret_cast<::iovec*>(bufs.as_ptr());
    msg.msg_iovlen = bufs.len() < 1024 ? bufs.len() : 1024;
    if (ancillary.capacity() != 0) {
        msg.msg_control = ancillary.buffer().as_ptr();
        msg.msg_controllen = ancillary.capacity();
    }
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive, leaving no moment
    // in which another thread's fork and exec could inherit them.
    usize n = QUOR_TRY(s.recv_msg(msg, MSG_CMSG_CLOEXEC));
    // Recorded before the address is converted, so the messages can still be reached when that
    // conversion fails.
    ancillary.set_received(msg.msg_control ? usize(msg.msg_controllen) : 0, (msg.msg_flags & MSG_CTRUNC) != 0);
    SocketAddr addr = QUOR_TRY(SocketAddr::from_parts(storage, msg.msg_namelen));
    return Ok(RecvAncillary{n, (msg.msg_flags & MSG_TRUNC) != 0, addr});
}

}  // namespace quor::std::os::unix::net

namespace quor::core::fmt {
using namespace std::os::unix::net;

Result Debug<SocketAncillary>::fmt(const SocketAncillary& a, Formatter& f) {
    return f.debug_struct("SocketAncillary")
        .field("buffer", Slice<const u8>(a.buffer().as_ptr(), a.buffer().len()))
        .field("length", a.len())
        .field("truncated", a.truncated())
        .finish();
}
Result Debug<SocketCred>::fmt(const SocketCred& c, Formatter& f) {
    return f.debug_struct("SocketCred").field("pid", c.get_pid()).field("uid", c.get_uid()).field("gid", c.get_gid()).finish();
}
Result Debug<AncillaryData>::fmt(const AncillaryData& d, Formatter& f) {
    auto t = f.debug_tuple(d.is_scm_rights() ? Str("ScmRights") : Str("ScmCredentials"));
    if (d.is_scm_rights()) {
        auto l = ScmRights(d.scm_rights());
        t.field(l.len());
    } else {
        t.field(d.scm_credentials().len());
    }
    return t.finish();
}
Result Debug<AncillaryError>::fmt(const AncillaryError& e, Formatter& f) {
    return f.debug_struct("Unknown").field("cmsg_level", e.cmsg_level).field("cmsg_type", e.cmsg_type).finish();
}

}  // namespace quor::core::fmt
