// OwnedFd and BorrowedFd: a descriptor closed exactly once by its owner,
// and a view of one that somebody else owns.
//
//   OwnedFd fd = OwnedFd::from_raw_fd(raw);    // closes raw when dropped
//   BorrowedFd b = fd.as_fd();                  // valid while fd lives
//   io::Result<OwnedFd> copy = b.try_clone_to_owned();  // close-on-exec, >= 3
#pragma once

#include <quor/core/fmt.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/os/fd/raw.hpp>

namespace quor::std::os::fd {

class OwnedFd;

/// Panics "assertion failed: fd != u32::MAX as RawFd".
[[noreturn]] QUOR_API QUOR_COLD void invalid_raw_fd(const Location& loc = Location::caller());

/// A descriptor owned elsewhere. Never -1.
class BorrowedFd {
   public:
    /// Panics when `fd` is -1.
    static BorrowedFd borrow_raw(RawFd fd, const Location& loc = Location::caller()) {
        if (fd == -1) [[unlikely]]
            invalid_raw_fd(loc);
        return BorrowedFd(fd);
    }
    constexpr RawFd as_raw_fd() const { return fd_; }
    constexpr BorrowedFd as_fd() const { return *this; }
    /// A close-on-exec duplicate numbered 3 or above (F_DUPFD_CLOEXEC).
    QUOR_API io::Result<OwnedFd> try_clone_to_owned() const;
    friend constexpr bool operator==(BorrowedFd, BorrowedFd) = default;

   private:
    constexpr explicit BorrowedFd(RawFd fd) : fd_(fd) {}
    RawFd fd_;
};

/// Owns one open descriptor and closes it when dropped (the result of
/// close is ignored: the descriptor is gone either way). Move-only.
class QUOR_API OwnedFd {
   public:
    /// Takes ownership of `fd`; panics when it is -1.
    static OwnedFd from_raw_fd(RawFd fd, const Location& loc = Location::caller()) {
        if (fd == -1) [[unlikely]]
            invalid_raw_fd(loc);
        return OwnedFd(fd);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~OwnedFd() { reset(); }

    RawFd as_raw_fd() const { return fd_; }
    BorrowedFd as_fd() const { return BorrowedFd::borrow_raw(fd_); }
    /// Gives the descriptor up without closing it.
    RawFd into_raw_fd() && {
        RawFd fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// A close-on-exec duplicate numbered 3 or above.
    io::Result<OwnedFd> try_clone() const { return as_fd().try_clone_to_owned(); }

   private:
    explicit OwnedFd(RawFd fd) : fd_(fd) {}
    void reset() {
        if (fd_ != -1) close_now();
    }
    void close_now();
    RawFd fd_;  // -1 only after a move: a moved-from owner owns nothing
};

/// `t.as_fd()`: a borrowed view of the descriptor behind `t`.
template <class T>
concept AsFd = requires(const T& t) {
    { t.as_fd() } -> ::std::same_as<BorrowedFd>;
};

}  // namespace quor::std::os::fd

namespace quor::core::fmt {
/// "OwnedFd { fd: 3 }".
template <>
struct Debug<std::os::fd::OwnedFd> {
    static Result fmt(const std::os::fd::OwnedFd& o, Formatter& f) {
        return f.debug_struct_field1_finish("OwnedFd", "fd", o.as_raw_fd());
    }
};
/// "BorrowedFd { fd: 3 }".
template <>
struct Debug<std::os::fd::BorrowedFd> {
    static Result fmt(const std::os::fd::BorrowedFd& b, Formatter& f) {
        return f.debug_struct_field1_finish("BorrowedFd", "fd", b.as_raw_fd());
    }
};
}  // namespace quor::core::fmt
