// Frame markers that bound the short form of a backtrace.
#pragma once

#include <type_traits>

#include <quor/core/option.hpp>

extern "C" {
/// Calls body(data). The frame marks where user code begins: a short
/// backtrace stops here. Never inlined, never a tail call.
QUOR_API void __quor_begin_short_backtrace(void (*body)(void*), void* data);
/// Calls body(data). The frame marks the panic machinery: a short backtrace
/// starts after it.
QUOR_API void __quor_end_short_backtrace(void (*body)(void*), void* data);
}

namespace quor::std::sys_common::backtrace {

namespace detail {
template <class F>
auto through(void (*marker)(void (*)(void*), void*), F&& f) {
    using R = ::std::invoke_result_t<F&>;
    if constexpr (::std::is_void_v<R>) {
        marker([](void* p) { (*static_cast<::std::remove_reference_t<F>*>(p))(); }, &f);
    } else {
        struct Slot {
            ::std::remove_reference_t<F>* f;
            Option<R> out;
        } slot{&f, {}};
        marker([](void* p) { static_cast<Slot*>(p)->out = Option<R>((*static_cast<Slot*>(p)->f)()); }, &slot);
        return static_cast<Option<R>&&>(slot.out).unwrap_unchecked();
    }
}
}  // namespace detail

/// Runs f inside the begin marker and returns its result.
template <class F>
auto begin_short_backtrace(F&& f) {
    return detail::through(&__quor_begin_short_backtrace, static_cast<F&&>(f));
}
/// Runs f inside the end marker and returns its result.
template <class F>
auto end_short_backtrace(F&& f) {
    return detail::through(&__quor_end_short_backtrace, static_cast<F&&>(f));
}

}  // namespace quor::std::sys_common::backtrace
