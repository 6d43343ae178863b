// The errors of channel operations.
#pragma once

#include <quor/core/fmt/formatter.hpp>
#include <quor/core/primitives.hpp>

namespace quor::std::sync::mpsc {

/// A send failed because the receiver is gone; holds the value.
template <class T>
struct SendError {
    // Public, so the struct stays an aggregate: Sender::send builds it with SendError<T>{...} from
    // the value that the failed send handed back.
    T value;
    // Works only on an rvalue, since it moves the value out and leaves `value` moved-from. A named
    // error has to be cast to an rvalue first, as Sender::send does with its result.
    T into_inner() && { return static_cast<T&&>(value); }
};

/// Why try_send failed; the value comes back either way.
template <class T>
class TrySendError {
   public:
    // Just these two cases, so is_full() and is_disconnected() are exact opposites, and code below
    // tests one flag and takes the other case for granted.
    enum class Kind : u8 { Full, Disconnected };
    // The constructor is private, so an error is built through these two factories, which name the
    // reason at the call site. The value is taken by value and moved on at each step, so a
    // move-only T works.
    static TrySendError Full(T v) { return TrySendError(Kind::Full, static_cast<T&&>(v)); }
    static TrySendError Disconnected(T v) { return TrySendError(Kind::Disconnected, static_cast<T&&>(v)); }
    Kind kind() const { return kind_; }
    bool is_full() const { return kind_ == Kind::Full; }
    bool is_disconnected() const { return kind_ == Kind::Disconnected; }
    // Looks at the unsent value without taking it. The reference is into this error, so it ends
    // with the error and sees a moved-from value after into_inner().
    const T& value() const { return value_; }
    T into_inner() && { return static_cast<T&&>(value_); }

   private:
    TrySendError(Kind k, T v) : kind_(k), value_(static_cast<T&&>(v)) {}
    Kind kind_;
    T value_;
};

/// Why a send with a time-out failed; the value comes back either way.
template <class T>
class SendTimeoutError {
   public:
    enum class Kind : u8 { Timeout, Disconnected };
    // Same shape as TrySendError, but a separate type: a caller that waited can run out of time,
    // and one that did not wait can find the channel full.
    static SendTimeoutError Timeout(T v) { return SendTimeoutError(Kind::Timeout, static_cast<T&&>(v)); }
    static SendTimeoutError Disconnected(T v) { return SendTimeoutError(Kind::Disconnected, static_cast<T&&>(v)); }
    Kind kind() const { return kind_; }
    bool is_timeout() const { return kind_ == Kind::Timeout; }
    bool is_disconnected() const { return kind_ == Kind::Disconnected; }
    // Consumes the error. Sender::try_send and Sender::send use this to take the value out of one
    // error type and put it into another, so the caller gets it back whichever call failed.
    T into_inner() && { return static_cast<T&&>(value_); }

   private:
    SendTimeoutError(Kind k, T v) : kind_(k), value_(static_cast<T&&>(v)) {}
    Kind kind_;
    T value_;
};

/// Why try_recv returned nothing.
enum class TryRecvError : u8 { Empty = 0, Disconnected = 1 };
/// Why recv_timeout returned nothing.
enum class RecvTimeoutError : u8 { Timeout = 0, Disconnected = 1 };

/// recv failed: the channel is empty and every sender is gone. Converts to
/// TryRecvError::Disconnected and RecvTimeoutError::Disconnected.
struct RecvError {
    // Implicit, so a RecvError can be returned or compared where one of the wider enums is
    // expected. No information is lost, because RecvError stands for one situation only.
    constexpr operator TryRecvError() const { return TryRecvError::Disconnected; }
    constexpr operator RecvTimeoutError() const { return RecvTimeoutError::Disconnected; }
    // There are no fields to compare, so two RecvErrors are equal in every case.
    friend constexpr bool operator==(RecvError, RecvError) = default;
};

namespace detail {
// The texts do not depend on T, so they sit in plain functions that the Display templates below
// share across all value types.
QUOR_API Str send_error_text();
QUOR_API Str try_send_error_text(bool full);
QUOR_API Str send_timeout_error_text(bool timeout);
}  // namespace detail

}  // namespace quor::std::sync::mpsc

namespace quor::core::fmt {

// Leaves the value unused, so SendError<T> can be displayed even when T has no Display of its own.
template <class T>
struct Display<std::sync::mpsc::SendError<T>> {
    static Result fmt(const std::sync::mpsc::SendError<T>&, Formatter& f) {
        return f.pad(std::sync::mpsc::detail::send_error_text());
    }
};
/// "SendError { .. }": the value is not shown.
template <class T>
struct Debug<std::sync::mpsc::SendError<T>> {
    static Result fmt(const std::sync::mpsc::SendError<T>&, Formatter& f) { return f.write_str("SendError { .. }"); }
};
template <class T>
struct Display<std::sync::mpsc::TrySendError<T>> {
    static Result fmt(const std::sync::mpsc::TrySendError<T>& e, Formatter& f) {
        // One flag is enough to pick the text: what is not Full is Disconnected.
        return f.pad(std::sync::mpsc::detail::try_send_error_text(e.is_full()));
    }
};
/// "Full(..)" or "Disconnected(..)": the value is not shown.
template <class T>
struct Debug<std::sync::mpsc::TrySendError<T>> {
    static Result fmt(const std::sync::mpsc::TrySendError<T>& e, Formatter& f) {
        return f.write_str(e.is_full() ? Str("Full(..)") : Str("Disconnected(..)"));
    }
};
template <class T>
struct Display<std::sync::mpsc::SendTimeoutError<T>> {
    static Result fmt(const std::sync::mpsc::SendTimeoutError<T>& e, Formatter& f) {
        return f.pad(std::sync::mpsc::detail::send_timeout_error_text(e.is_timeout()));
    }
};
/// "Timeout(..)" or "Disconnected(..)": the value is not shown.
template <class T>
struct Debug<std::sync::mpsc::SendTimeoutError<T>> {
    static Result fmt(const std::sync::mpsc::SendTimeoutError<T>& e, Formatter& f) {
        return f.write_str(e.is_timeout() ? Str("Timeout(..)") : Str("Disconnected(..)"));
    }
};
// RecvError and the two enums below are not templates, so their formatters are full
// specializations whose bodies need not be in this header.
template <>
struct Display<std::sync::mpsc::RecvError> {
    QUOR_API static Result fmt(std::sync::mpsc::RecvError, Formatter& f);
};
template <>
struct Debug<std::sync::mpsc::RecvError> {
    QUOR_API static Result fmt(std::sync::mpsc::RecvError, Formatter& f);
};
template <>
struct Display<std::sync::mpsc::TryRecvError> {
    QUOR_API static Result fmt(std::sync::mpsc::TryRecvError e, Formatter& f);
};
template <>
struct Debug<std::sync::mpsc::TryRecvError> {
    QUOR_API static Result fmt(std::sync::mpsc::TryRecvError e, Formatter& f);
};
template <>
struct Display<std::sync::mpsc::RecvTimeoutError> {
    QUOR_API static Result fmt(std::sync::mpsc::RecvTimeoutError e, Formatter& f);
};
template <>
struct Debug<std::sync::mpsc::RecvTimeoutError> {
    QUOR_API static Result fmt(std::sync::mpsc::RecvTimeoutError e, Formatter& f);
};

}  // namespace quor::core::fmt
