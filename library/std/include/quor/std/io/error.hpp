// io::Error: the error value of every operation that touches the operating
// system, and its classification ErrorKind.
//
//   io::Result<usize> r = ...;
//   if (r.is_err() && r.error().kind() == io::ErrorKind::Interrupted) ...
//   print("{}\n"_f, r.error());   // "No such file or directory (os error 2)"
//
// An Error is one tagged word: an errno value, a bare kind, the address of
// a static message, or (the only case that allocates) a heap box holding a
// kind and an arbitrary error object. Move-only: the custom case owns its box.
#pragma once

#include <quor/alloc/boxed/error.hpp>
#include <quor/alloc/ffi/c_str.hpp>
#include <quor/alloc/string.hpp>
#include <quor/core/error.hpp>
#include <quor/core/result.hpp>

namespace quor::std::io {

/// What kind of failure an Error is. The value is the stored byte.
enum class ErrorKind : u8 {
    NotFound = 0,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FilesystemQuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    Other,
    Uncategorized,
};
inline constexpr usize ERROR_KIND_COUNT = 41;

/// The kind's description, such as "entity not found".
QUOR_API Str as_str(ErrorKind kind);
/// The kind's name, such as "NotFound".
QUOR_API Str variant_name(ErrorKind kind);

/// A fixed error made at compile time (never freed). Its alignment keeps
/// the two tag bits of its address free.
struct alignas(4) SimpleMessage {
    ErrorKind kind;
    Str message;
    static constexpr SimpleMessage new_(ErrorKind kind, Str message) { return SimpleMessage{kind, message}; }
};

/// The fixed error of a path or name with an interior NUL byte.
inline constexpr SimpleMessage NUL_ERR =
    SimpleMessage::new_(ErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
/// The fixed error made from an alloc::ffi::NulError.
/// A formatting implementation failed without an I/O error underneath.
inline constexpr SimpleMessage FORMATTER_ERROR = SimpleMessage::new_(ErrorKind::Uncategorized, "formatter error");
inline constexpr SimpleMessage NUL_IN_DATA =
    SimpleMessage::new_(ErrorKind::InvalidInput, "data provided contains a nul byte");

/// The heap part of a custom error: its kind and the error object.
struct Custom {
    ErrorKind kind;
    ::quor::alloc::boxed::BoxError error;
};

/// The error of Error::new made from text: it owns the text, displays it
/// as it is and debugs it quoted.
struct StringError {
    String text;
    Str description() const { return text.as_str(); }
};

}  // namespace quor::std::io

namespace quor::core::fmt {
/// The text in quotes, escaped.
template <>
struct Debug<std::io::StringError> {
    QUOR_API static Result fmt(const std::io::StringError& e, Formatter& f);
};
/// The text, padded.
template <>
struct Display<std::io::StringError> {
    QUOR_API static Result fmt(const std::io::StringError& e, Formatter& f);
};
}  // namespace quor::core::fmt

namespace quor::std::io {

class QUOR_API Error {
   public:
    static constexpr u64 TAG_MASK = 0b11;
    static constexpr u64 TAG_SIMPLE_MESSAGE = 0b00;
    static constexpr u64 TAG_CUSTOM = 0b01;
    static constexpr u64 TAG_OS = 0b10;
    static constexpr u64 TAG_SIMPLE = 0b11;

    /// An operating-system error with this errno value.
    static Error from_raw_os_error(i32 code) { return Error((u64(u32(code)) << 32) | TAG_OS); }
    /// The calling thread's errno as an error; read it straight after the
    /// failing call.
    static Error last_os_error();
    /// A bare kind.
    constexpr Error(ErrorKind kind) : repr_((u64(kind) << 32) | TAG_SIMPLE) {}
    static Error from(ErrorKind kind) { return Error(kind); }
    /// A fixed error; `message` must be a static that is never freed.
    static Error from_static_message(const SimpleMessage& message) {
        return Error(reinterpret_cast<u64>(&message) | TAG_SIMPLE_MESSAGE);
    }
    /// `data provided contains a nul byte` (InvalidInput); the NulError's
    /// bytes are freed.
    static Error from(::quor::alloc::ffi::NulError&& e) {
        { ::quor::alloc::ffi::NulError gone = static_cast<::quor::alloc::ffi::NulError&&>(e); }
        return from_static_message(NUL_IN_DATA);
    }
    /// An error of `kind` carrying `payload`: text (a Str or String)
    /// becomes a StringError that owns it; any other error type is kept as
    /// it is. Allocates.
    static Error new_(ErrorKind kind, Str text) {
        return _new(kind, ::quor::alloc::boxed::BoxError::new_(StringError{String::from(text)}));
    }
    template <class E>
        requires(!::std::is_pointer_v<E>)
    static Error new_(ErrorKind kind, E payload) {
        if constexpr (::std::is_same_v<E, ::quor::alloc::boxed::BoxError>) {
            return _new(kind, static_cast<E&&>(payload));  // already an owned error object
        } else if constexpr (::std::is_same_v<E, String>) {
            return _new(kind, ::quor::alloc::boxed::BoxError::new_(StringError{static_cast<String&&>(payload)}));
        } else {
            static_assert(core::error::IsError<E>, "an io::Error payload needs Debug and Display forms");
            return _new(kind, ::quor::alloc::boxed::BoxError::new_(static_cast<E&&>(payload)));
        }
    }
    /// Error::new_(ErrorKind::Other, payload).
    static Error other(Str text) { return new_(ErrorKind::Other, text); }
    template <class E>
        requires(!::std::is_pointer_v<E>)
    static Error other(E payload) {
        return new_(ErrorKind::Other, static_cast<E&&>(payload));
    }
    /// Boxes `error` with `kind`; ends in handle_alloc_error when memory runs out.
    static Error _new(ErrorKind kind, ::quor::alloc::boxed::BoxError error);

    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    constexpr Error(Error&& o) noexcept : repr_(o.repr_) { o.repr_ = TAG_SIMPLE | (u64(ErrorKind::Other) << 32); }
    // NOTE: dropping a custom error runs the inner object's destructor,
    // which may panic; so these may unwind.
    Error& operator=(Error&& o) noexcept(false) {
        if (this != &o) {
            drop_custom();
            repr_ = o.repr_;
            o.repr_ = TAG_SIMPLE | (u64(ErrorKind::Other) << 32);
        }
        return *this;
    }
    ~Error() noexcept(false) { drop_custom(); }

    /// The kind: decoded from errno for OS errors.
    ErrorKind kind() const;
    /// The errno value of an OS error; None for the other variants.
    constexpr Option<i32> raw_os_error() const {
        if ((repr_ & TAG_MASK) == TAG_OS) return i32(u32(repr_ >> 32));
        return {};
    }
    /// The error object of a custom error, borrowed; None otherwise.
    Option<core::error::DynError> get_ref() const {
        if (const Custom* c = custom()) return c->error.as_dyn();
        return {};
    }
    Option<::quor::alloc::boxed::BoxError&> get_mut() {
        if (Custom* c = custom()) return Option<::quor::alloc::boxed::BoxError&>(c->error);
        return {};
    }
    /// The error object of a custom error, taken out (its box freed); None
    /// for the other variants.
    Option<::quor::alloc::boxed::BoxError> into_inner() &&;
    /// The error object as an E when this is a custom error holding one
    /// (its box freed); otherwise this same error back.
    template <class E>
    core::result::Result<E, Error> downcast() && {
        Custom* c = custom();
        if (c == nullptr || !c->error.is<E>()) return Err(static_cast<Error&&>(*this));
        Option<E> v = c->error.template take<E>();
        return Ok(static_cast<Option<E>&&>(v).unwrap_unchecked());
    }

    /// The older fixed text: the kind's description, the static message, or
    /// the custom object's description.
    Str description() const;
    /// The custom object's source; None for the other variants.
    Option<core::error::DynError> source() const;
    /// The custom object's cause (its source unless it says otherwise);
    /// None for the other variants.
    Option<core::error::DynError> cause() const {
        if (const Custom* c = custom()) return c->error.as_dyn().cause();
        return {};
    }

    /// The raw word, for code that passes errors through one register.
    constexpr u64 repr() const { return repr_; }
    const SimpleMessage* simple_message() const {
        if ((repr_ & TAG_MASK) == TAG_SIMPLE_MESSAGE) return reinterpret_cast<const SimpleMessage*>(repr_);
        return nullptr;
    }
    const Custom* custom() const {
        if ((repr_ & TAG_MASK) == TAG_CUSTOM) return reinterpret_cast<const Custom*>(repr_ - TAG_CUSTOM);
        return nullptr;
    }
    Custom* custom() {
        if ((repr_ & TAG_MASK) == TAG_CUSTOM) return reinterpret_cast<Custom*>(repr_ - TAG_CUSTOM);
        return nullptr;
    }

   private:
    constexpr explicit Error(u64 repr) : repr_(repr) {}
    void drop_custom() {
        if ((repr_ & TAG_MASK) == TAG_CUSTOM) free_custom();
    }
    void free_custom();

    u64 repr_;  // never 0
};

static_assert(sizeof(Error) == 8);

}  // namespace quor::std::io

// A moved-from Error is Simple(Other), so no Error is ever the word 0:
// io::Result<Unit> is that one word, 0 for success.
template <>
inline constexpr bool quor::core::result::error_is_nonzero_word<quor::std::io::Error> = true;

namespace quor::std::io {

/// The result of an I/O operation; `Result<Unit>` is one word, 0 on success.
template <class T>
using Result = core::result::Result<T, Error>;
static_assert(sizeof(Result<Unit>) == sizeof(u64));

}  // namespace quor::std::io

namespace quor::core::fmt {
/// The variant name.
template <>
struct Debug<std::io::ErrorKind> {
    QUOR_API static Result fmt(const std::io::ErrorKind& k, Formatter& f);
};
/// The description, written plainly.
template <>
struct Display<std::io::ErrorKind> {
    QUOR_API static Result fmt(const std::io::ErrorKind& k, Formatter& f);
};
/// "SimpleMessage { kind: .., message: \"..\" }".
template <>
struct Debug<std::io::SimpleMessage> {
    QUOR_API static Result fmt(const std::io::SimpleMessage& m, Formatter& f);
};
/// "Custom { kind: .., error: .. }".
template <>
struct Debug<std::io::Custom> {
    QUOR_API static Result fmt(const std::io::Custom& c, Formatter& f);
};
/// Os { code, kind, message }, Kind(kind), Error { kind, message } or
/// Custom { kind, error }.
template <>
struct Debug<std::io::Error> {
    QUOR_API static Result fmt(const std::io::Error& e, Formatter& f);
};
/// "{message} (os error {code})", the kind's description, the static
/// message (padded) or the custom object's Display.
template <>
struct Display<std::io::Error> {
    QUOR_API static Result fmt(const std::io::Error& e, Formatter& f);
};
}  // namespace quor::core::fmt
