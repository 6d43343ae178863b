// Ancillary data of Unix sockets: passing descriptors (SCM_RIGHTS) and
// credentials (SCM_CREDENTIALS) beside the bytes of a message.
//
//   u8 space[64];
//   SocketAncillary anc{Slice<u8>(space)};
//   RawFd fds[] = {file.as_raw_fd()};
//   anc.add_fds(Slice<const RawFd>(fds));            // false: does not fit
//   QUOR_TRY(stream.send_vectored_with_ancillary(bufs, anc));
//
//   SocketAncillary in{Slice<u8>(space)};
//   QUOR_TRY(peer.recv_vectored_with_ancillary(bufs, in));
//   for (auto m = in.messages(); auto r = m.next();)
//       if (r->is_ok() && r->value().is_scm_rights()) ...   // each descriptor now owned by the caller
//
// Received descriptors are close-on-exec (MSG_CMSG_CLOEXEC) and belong to
// the receiver, who must close them. The buffer may have any alignment:
// headers are read and written byte-wise.
#pragma once

#include <sys/socket.h>

#include <quor/std/io/io_slice.hpp>
#include <quor/std/os/fd/raw.hpp>
#include <quor/std/os/unix/net/addr.hpp>
#include <quor/std/sys/unix/net.hpp>

namespace quor::std::os::unix::net {

using fd::RawFd;

/// A credential record: process, user and group id.
class SocketCred {
   public:
    constexpr SocketCred() : pid_(0), uid_(0), gid_(0) {}
    static constexpr SocketCred new_() { return SocketCred(); }
    constexpr void set_pid(i32 pid) { pid_ = pid; }
    constexpr i32 get_pid() const { return pid_; }
    constexpr void set_uid(u32 uid) { uid_ = uid; }
    constexpr u32 get_uid() const { return uid_; }
    constexpr void set_gid(u32 gid) { gid_ = gid; }
    constexpr u32 get_gid() const { return gid_; }
    friend constexpr bool operator==(const SocketCred&, const SocketCred&) = default;

   private:
    // The layout of struct ucred.
    i32 pid_;
    u32 uid_;
    u32 gid_;
};
static_assert(sizeof(SocketCred) == 12);

/// The payload of one control message, read as values of T (descriptors or
/// credential records) straight from the possibly unaligned buffer.
template <class T>
class AncillaryIter {
   public:
    AncillaryIter(const u8* data, usize len) : p_(data), end_(data + len - len % sizeof(T)) {}
    Option<T> next() {
        if (p_ == end_) return {};
        T v;
        __builtin_memcpy(&v, p_, sizeof(T));
        p_ += sizeof(T);
        return v;
    }
    usize len() const { return usize(end_ - p_) / sizeof(T); }
    core::detail::NextCursor<AncillaryIter> begin() const { return core::detail::NextCursor<AncillaryIter>(*this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    const u8* p_;
    const u8* end_;
};
/// The descriptors of an SCM_RIGHTS message.
using ScmRights = AncillaryIter<RawFd>;
/// The records of an SCM_CREDENTIALS message.
using ScmCredentials = AncillaryIter<SocketCred>;

/// One control message.
class AncillaryData {
   public:
    enum class Tag : u8 { ScmRights, ScmCredentials };
    static AncillaryData rights(ScmRights r) { return AncillaryData(Tag::ScmRights, r, ScmCredentials(nullptr, 0)); }
    static AncillaryData credentials(ScmCredentials c) { return AncillaryData(Tag::ScmCredentials, ScmRights(nullptr, 0), c); }
    Tag tag() const { return tag_; }
    bool is_scm_rights() const { return tag_ == Tag::ScmRights; }
    bool is_scm_credentials() const { return tag_ == Tag::ScmCredentials; }
    /// The descriptors (empty for a credentials message).
    const ScmRights& scm_rights() const { return rights_; }
    const ScmCredentials& scm_credentials() const { return creds_; }

   private:
    AncillaryData(Tag t, ScmRights r, ScmCredentials c) : tag_(t), rights_(r), creds_(c) {}
    Tag tag_;
    ScmRights rights_;
    ScmCredentials creds_;
};

/// A control message of a level and type this library does not read.
struct AncillaryError {
    i32 cmsg_level;
    i32 cmsg_type;
    friend constexpr bool operator==(const AncillaryError&, const AncillaryError&) = default;
};

/// The control messages of a buffer, in order.
class Messages {
   public:
    Messages(const u8* buf, usize len) : buf_(buf), len_(len), offset_(0) {}
    QUOR_API Option<Result<AncillaryData, AncillaryError>> next();

   private:
    const u8* buf_;
    usize len_;
    usize offset_;
};

/// A caller's buffer for control messages, the count of bytes in use, and
/// whether the kernel dropped control data on the last receive.
class SocketAncillary {
   public:
    explicit SocketAncillary(Slice<u8> buffer) : buffer_(buffer), length_(0), truncated_(false) {}
    static SocketAncillary new_(Slice<u8> buffer) { return SocketAncillary(buffer); }

    usize capacity() const { return buffer_.len(); }
    usize len() const { return length_; }
    bool is_empty() const { return length_ == 0; }
    bool truncated() const { return truncated_; }
    void clear() {
        length_ = 0;
        truncated_ = false;
    }
    Messages messages() const { return Messages(buffer_.as_ptr(), length_); }

    /// Appends one SCM_RIGHTS message; false (nothing added) when it does
    /// not fit. The descriptors stay owned by the caller.
    bool add_fds(Slice<const RawFd> fds) { return add(SCM_RIGHTS, fds.as_ptr(), fds.len() * sizeof(RawFd)); }
    /// Appends one SCM_CREDENTIALS message; false when it does not fit.
    bool add_creds(Slice<const SocketCred> creds) {
        return add(SCM_CREDENTIALS, creds.as_ptr(), creds.len() * sizeof(SocketCred));
    }

    Slice<u8> buffer() const { return buffer_; }
    /// For the receive calls: the control length the kernel returned and
    /// its MSG_CTRUNC flag.
    void set_received(usize length, bool truncated) {
        length_ = length < buffer_.len() ? length : buffer_.len();
        truncated_ = truncated;
    }
    void reset_truncated() { truncated_ = false; }

   private:
    QUOR_API bool add(int type, const void* payload, usize n);
    Slice<u8> buffer_;
    usize length_;
    bool truncated_;
};

/// One sendmsg of `bufs` with the control messages of `ancillary` (and to
/// `to`, when given); flags 0 with MSG_NOSIGNAL.
QUOR_API io::Result<usize> send_vectored_with_ancillary_to(const sys::unix::net::Socket& s,
                                                          Slice<const io::IoSlice> bufs,
                                                          SocketAncillary& ancillary, const SocketAddr* to);
struct RecvAncillary {
    usize count;
    bool truncated;  // the datagram was longer than the buffers (MSG_TRUNC)
    SocketAddr addr;
};
/// One recvmsg with MSG_CMSG_CLOEXEC into `bufs` and the whole ancillary
/// buffer.
QUOR_API io::Result<RecvAncillary> recv_vectored_with_ancillary_from(const sys::unix::net::Socket& s,
                                                                    Slice<io::IoSliceMut> bufs,
                                                                    SocketAncillary& ancillary);

}  // namespace quor::std::os::unix::net

namespace quor::core::fmt {
/// "SocketAncillary { buffer: [..], length: 0, truncated: false }".
template <>
struct Debug<std::os::unix::net::SocketAncillary> {
    QUOR_API static Result fmt(const std::os::unix::net::SocketAncillary& a, Formatter& f);
};
/// "SocketCred { pid: 1, uid: 0, gid: 0 }".
template <>
struct Debug<std::os::unix::net::SocketCred> {
    QUOR_API static Result fmt(const std::os::unix::net::SocketCred& c, Formatter& f);
};
/// "ScmRights(2)" or "ScmCredentials(1)": the kind and how many values it holds.
template <>
struct Debug<std::os::unix::net::AncillaryData> {
    QUOR_API static Result fmt(const std::os::unix::net::AncillaryData& d, Formatter& f);
};
/// "Unknown { cmsg_level: 1, cmsg_type: 3 }".
template <>
struct Debug<std::os::unix::net::AncillaryError> {
    QUOR_API static Result fmt(const std::os::unix::net::AncillaryError& e, Formatter& f);
};
}  // namespace quor::core::fmt
