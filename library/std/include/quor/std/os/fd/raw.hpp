// Raw descriptors and the conversions every descriptor-backed type offers.
#pragma once

#include <concepts>

#include <quor/core/primitives.hpp>

namespace quor::std::os::fd {

/// A descriptor number as the kernel knows it.
using RawFd = i32;

/// `t.as_raw_fd()`: the descriptor, still owned by `t`.
template <class T>
concept AsRawFd = requires(const T& t) {
    { t.as_raw_fd() } -> ::std::same_as<RawFd>;
};
/// `T::from_raw_fd(fd)`: takes ownership of an open descriptor (not -1).
template <class T>
concept FromRawFd = requires(RawFd fd) {
    { T::from_raw_fd(fd) } -> ::std::same_as<T>;
};
/// `move(t).into_raw_fd()`: gives up ownership; the caller must close it.
template <class T>
concept IntoRawFd = requires(T&& t) {
    { static_cast<T&&>(t).into_raw_fd() } -> ::std::same_as<RawFd>;
};

}  // namespace quor::std::os::fd
