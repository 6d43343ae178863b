// Once: runs an initializer exactly once, however many threads race.
//
//   constinit quor::std::sync::Once INIT;
//   INIT.call_once([] { setup(); });
//
// After completion call_once is one load and a branch, inlined. Other
// threads sleep until the runner finishes. An initializer that panics
// poisons the Once: call_once then panics with "Once instance has
// previously been poisoned", while call_once_force runs again (its
// OnceState says the Once was poisoned). Never allocates.
#pragma once

#include <type_traits>

#include <quor/core/fmt.hpp>
#include <quor/std/sys_common/once/futex.hpp>

namespace quor::std::sync {

/// What a call_once_force initializer learns about the Once.
class OnceState {
   public:
    explicit OnceState(const sys_common::once::futex::OnceState& inner) : inner_(inner) {}
    /// True when an earlier initializer panicked (or failed).
    bool is_poisoned() const { return inner_.is_poisoned(); }
    /// Leaves the Once poisoned rather than complete when this run returns.
    void poison() const { inner_.poison(); }

   private:
    const sys_common::once::futex::OnceState& inner_;
};

class Once {
   public:
    constexpr Once() = default;
    static constexpr Once new_() { return Once(); }
    /// Copies only at compile time, for `constinit Once O = ONCE_INIT;`.
    consteval Once(const Once&) {}
    Once& operator=(const Once&) = delete;

    /// Runs f unless the Once completed; returns once it has. (The caller's
    /// position travels as a source_location, one pointer, and becomes a
    /// Location only on the slow path, so the completed path stays one load
    /// and a branch.)
    template <class F>
    [[gnu::always_inline]] void call_once(F&& f, ::std::source_location here = ::std::source_location::current()) {
        if (inner_.is_completed()) [[likely]]
            return;
        // Through a local object: f may be a function, whose address is no
        // data pointer.
        auto body = [&f] { f(); };
        inner_.call(
            false, [](void* c, const sys_common::once::futex::OnceState&) { (*static_cast<decltype(body)*>(c))(); },
            &body, Location::caller(here));
    }
    /// As call_once, but runs f even on a poisoned Once; f takes a const
    /// OnceState&.
    template <class F>
    [[gnu::always_inline]] void call_once_force(F&& f, ::std::source_location here = ::std::source_location::current()) {
        if (inner_.is_completed()) [[likely]]
            return;
        auto body = [&f](const OnceState& state) { f(state); };
        inner_.call(
            true,
            [](void* c, const sys_common::once::futex::OnceState& s) {
                const OnceState state(s);
                (*static_cast<decltype(body)*>(c))(state);
            },
            &body, Location::caller(here));
    }
    /// True once an initializer returned normally.
    bool is_completed() const { return inner_.is_completed(); }

    /// The engine, for OnceLock and tests.
    sys_common::once::futex::Once inner_;
};

/// A Once initializer for statics, as in `constinit Once O = ONCE_INIT;`.
inline constexpr Once ONCE_INIT{};

}  // namespace quor::std::sync

namespace quor::core::fmt {
template <>
struct Debug<std::sync::Once> {
    static Result fmt(const std::sync::Once&, Formatter& f) { return f.debug_struct("Once").finish_non_exhaustive(); }
};
template <>
struct Debug<std::sync::OnceState> {
    static Result fmt(const std::sync::OnceState& s, Formatter& f) {
        return f.debug_struct("OnceState").field("poisoned", s.is_poisoned()).finish();
    }
};
}  // namespace quor::core::fmt
