// PanicInfo: what a panic hands to its handler and hooks.
#pragma once

#include <quor/core/any.hpp>
#include <quor/core/fmt.hpp>
#include <quor/core/panic/location.hpp>

namespace quor::core::panic {

/// The payload of panics raised by the core entry points before the handler
/// replaces it.
struct NoPayload {};

/// A panic's payload, message, location and whether it may unwind.
struct PanicInfo {
    any::DynAny payload_;
    const fmt::Arguments* message_;
    const Location* location_;
    bool can_unwind_;

    constexpr any::DynAny payload() const { return payload_; }
    constexpr Option<const fmt::Arguments&> message() const {
        if (message_) return Option<const fmt::Arguments&>(*message_);
        return {};
    }
    constexpr Option<const Location&> location() const {
        if (location_) return Option<const Location&>(*location_);
        return {};
    }
    constexpr bool can_unwind() const { return can_unwind_; }
    constexpr void set_payload(any::DynAny payload) { payload_ = payload; }
};

}  // namespace quor::core::panic

namespace quor::core::fmt {
template <>
struct Display<panic::Location> {
    QUOR_API static Result fmt(const panic::Location& loc, Formatter& f);
};
/// "panicked at '{message}', {location}"; the message part is the payload
/// text when it is a static string, and absent otherwise.
template <>
struct Display<panic::PanicInfo> {
    QUOR_API static Result fmt(const panic::PanicInfo& info, Formatter& f);
};

// NOTE: the two Debug forms below are templates over the formatter type only
// so that the Debug form of Str, which shows the file name, has to be
// visible where a location is shown rather than wherever this header is.

/// A structure "Location" with the fields file, line and col.
template <>
struct Debug<panic::Location> {
    template <class F>
        requires ::std::same_as<F, Formatter>
    static Result fmt(const panic::Location& loc, F& f) {
        return f.debug_struct_field3_finish("Location", "file", loc.file(), "line", loc.line(), "col", loc.column());
    }
};
/// A structure "PanicInfo" with the fields payload (shown as "Any { .. }"),
/// message, location and can_unwind.
template <>
struct Debug<panic::PanicInfo> {
    template <class F>
        requires ::std::same_as<F, Formatter>
    static Result fmt(const panic::PanicInfo& info, F& f) {
        auto s = f.debug_struct("PanicInfo");
        s.field("payload", info.payload_).field("message", info.message());
        if (info.location_ != nullptr)
            s.field("location", *info.location_);
        else
            s.field("location", info.location());
        return s.field("can_unwind", info.can_unwind_).finish();
    }
};
}  // namespace quor::core::fmt

/// The panic handler: counts the panic, runs the hook and unwinds (or aborts
/// when the panic may not unwind). Never returns.
extern "C" [[noreturn]] QUOR_API void quor_begin_unwind(const quor::core::panic::PanicInfo* info);
