// The address of a Unix domain socket: a file-system path, an abstract
// name (Linux: the first path byte is 0, the name may hold any bytes), or
// unnamed (an unbound socket, or a socketpair end).
//
//   auto a = QUOR_TRY(SocketAddr::from_pathname("/tmp/s"));   // "/tmp/s" (pathname)
//   auto b = QUOR_TRY(SocketAddr::from_abstract_name(Bytes("x")));  // "x" (abstract)
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <utility>

#include <quor/std/io/error.hpp>
#include <quor/std/path.hpp>

namespace quor::std::os::unix::net {

inline constexpr io::SimpleMessage INTERIOR_NUL =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "paths must not contain interior null bytes");
inline constexpr io::SimpleMessage PATH_TOO_LONG =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "path must be shorter than SUN_LEN");
inline constexpr io::SimpleMessage NOT_UNIX_SOCKET =
    io::SimpleMessage::new_(io::ErrorKind::InvalidInput, "file descriptor did not correspond to a Unix socket");

/// Where sun_path starts in sockaddr_un.
inline constexpr usize SUN_PATH_OFFSET = 2;
/// The storage for an address the kernel returns: the family and 108 path bytes.
inline constexpr ::socklen_t SOCKADDR_UN_LEN = sizeof(::sockaddr_un);
static_assert(sizeof(::sockaddr_un) == 110);

/// The record of `path`: InvalidInput "paths must not contain interior null
/// bytes" for a zero byte, "path must be shorter than SUN_LEN" for 108
/// bytes or more. The length counts the terminating zero (2 for an empty
/// path).
QUOR_API io::Result<::std::pair<::sockaddr_un, ::socklen_t>> sockaddr_un(path::Path path);

class QUOR_API SocketAddr {
   public:
    /// An address the kernel reported: length 0 (an unnamed peer) becomes
    /// 2; another family than AF_UNIX fails with InvalidInput "file
    /// descriptor did not correspond to a Unix socket".
    static io::Result<SocketAddr> from_parts(const ::sockaddr_un& addr, ::socklen_t len);
    /// The address of a path (see sockaddr_un).
    static io::Result<SocketAddr> from_pathname(path::Path path);
    /// An abstract address; the name may be up to 107 bytes of any value.
    static io::Result<SocketAddr> from_abstract_name(Bytes name);
    /// The unnamed address.
    static SocketAddr unnamed();

    bool is_unnamed() const { return len_ == SUN_PATH_OFFSET; }
    /// The path of a pathname address.
    Option<path::Path> as_pathname() const;
    /// The name of an abstract address, without its leading zero.
    Option<Bytes> as_abstract_name() const;

    const ::sockaddr_un& as_c() const { return addr_; }
    const ::sockaddr* as_ptr() const { return reinterpret_cast<const ::sockaddr*>(&addr_); }
    ::socklen_t len() const { return len_; }

   private:
    SocketAddr(const ::sockaddr_un& a, ::socklen_t len) : addr_(a), len_(len) {}
    ::sockaddr_un addr_;
    ::socklen_t len_;
};

}  // namespace quor::std::os::unix::net

namespace quor::core::fmt {
/// "(unnamed)", "\"name\" (abstract)" (the name with ASCII escapes), or the
/// path's Debug form and " (pathname)".
template <>
struct Debug<std::os::unix::net::SocketAddr> {
    QUOR_API static Result fmt(const std::os::unix::net::SocketAddr& a, Formatter& f);
};
}  // namespace quor::core::fmt
