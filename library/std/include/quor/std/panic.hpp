// Catching panics, raising arbitrary payloads, and the panic settings.
#pragma once

#include <quor/core/panic.hpp>
#include <quor/std/panicking.hpp>

namespace quor::std::panic {

/// How the default hook prints backtraces.
enum class BacktraceStyle : u8 { Short = 0, Full = 1, Off = 2 };

/// Runs f; returns its value, or the payload of a panic that unwound out of
/// it. Destructors of every frame between the panic and here have run.
template <class F>
[[gnu::always_inline]] inline auto catch_unwind(F&& f) {
    return panicking::try_(static_cast<F&&>(f));
}

/// Continues unwinding with a payload caught earlier; the hook does not run.
[[noreturn]] inline void resume_unwind(BoxAny payload) { panicking::quor_panic_without_hook(static_cast<BoxAny&&>(payload)); }

namespace detail {
template <class T>
class AnyPayload final : public core::panic::BoxMeUp {
   public:
    explicit AnyPayload(T&& v) : value_(static_cast<T&&>(v)) {}
    core::panic::RawBoxAny take_box() override {
        return BoxAny::new_(static_cast<Option<T>&&>(value_).unwrap_unchecked()).into_raw();
    }
    core::any::DynAny get() override { return core::any::DynAny::of(*value_); }

   private:
    Option<T> value_;
};
}  // namespace detail

/// Panics with `value` as the payload (its message prints as "Box<dyn Any>"
/// unless it is a string).
template <class T>
[[noreturn]] void panic_any(T value, const Location& loc = Location::caller()) {
    static_assert(!::std::is_same_v<T, Str>,
                  "a Str payload may outlive its text: panic with a literal, or pass an owned String");
    detail::AnyPayload<T> payload(static_cast<T&&>(value));
    panicking::quor_panic_with_hook(&payload, nullptr, &loc, true);
}

using panicking::PanicHook;
using panicking::set_hook;
using panicking::take_hook;

/// From now on every panic in every thread prints and aborts.
QUOR_API void always_abort();
/// Overrides the backtrace setting read from QUOR_BACKTRACE.
QUOR_API void set_backtrace_style(BacktraceStyle style);
/// The backtrace setting, read from QUOR_BACKTRACE on first use.
QUOR_API Option<BacktraceStyle> get_backtrace_style();

}  // namespace quor::std::panic

namespace quor::core::fmt {
template <>
struct Debug<std::panic::BacktraceStyle> {
    QUOR_API static Result fmt(std::panic::BacktraceStyle style, Formatter& f);
};
}  // namespace quor::core::fmt
