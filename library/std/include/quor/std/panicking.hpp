// The panic handler's state and the catching side of panics.
#pragma once

#include <concepts>
#include <type_traits>

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/boxed/any.hpp>
#include <quor/core/panic/box_me_up.hpp>
#include <quor/core/panic/panic_info.hpp>
#include <quor/core/result.hpp>

extern "C" {
/// Runs body(data) under a catch-all landing pad. Returns 0 when body
/// returned, 1 when a panic reached the pad (its exception in *exception).
QUOR_API int quor_try(void (*body)(void*), void* data, void** exception);
}

namespace quor::std::panicking {

/// The counters of panics in progress.
namespace panic_count {
/// Bit 63 of the global count: every panic aborts instead of unwinding.
inline constexpr usize ALWAYS_ABORT_FLAG = usize(1) << 63;

struct Increase {
    bool must_abort;  // the always-abort flag was set
    usize count;      // this thread's count, or the global count when must_abort
};
QUOR_API Increase increase();
QUOR_API void decrease();
QUOR_API void set_always_abort();
/// Panics in progress in this thread.
QUOR_API usize get_count();
/// Panics in progress in all threads (low 63 bits) and ALWAYS_ABORT_FLAG.
/// Exported so that the common case of panicking() is one inlined load:
/// every lock guard asks on creation and release.
QUOR_API extern constinit usize GLOBAL_PANIC_COUNT;
QUOR_API bool is_zero_slow_path();
/// True when no thread is panicking; touches thread-local storage only when
/// some thread is.
inline bool count_is_zero() {
    if ((__atomic_load_n(&GLOBAL_PANIC_COUNT, __ATOMIC_RELAXED) & ~ALWAYS_ABORT_FLAG) == 0) [[likely]]
        return true;
    return is_zero_slow_path();
}
}  // namespace panic_count

/// True while this thread is panicking (unwinding).
inline bool panicking() { return !panic_count::count_is_zero(); }

/// The common path of every panic: counts it, runs the hook, and unwinds or
/// aborts. Never returns.
[[noreturn]] QUOR_API void quor_panic_with_hook(core::panic::BoxMeUp* payload, const core::fmt::Arguments* message,
                                                const Location* location, bool can_unwind);
/// Re-raises an existing payload without running the hook.
[[noreturn]] QUOR_API void quor_panic_without_hook(BoxAny payload);
/// Hands the payload to the unwinder; aborts when unwinding cannot start.
[[noreturn]] QUOR_API void quor_panic(core::panic::BoxMeUp* payload);

/// The hook that prints "thread '{name}' panicked at '{msg}', {location}".
QUOR_API void default_hook(const core::panic::PanicInfo& info);

/// An owned panic hook: any callable taking `const PanicInfo&`, boxed on
/// the heap. Move-only. A default-constructed hook runs default_hook.
class PanicHook {
   public:
    /// The default hook.
    constexpr PanicHook() = default;
    /// Boxes `f` (a lambda, a function, any callable object).
    template <class F>
        requires(!::std::same_as<::std::decay_t<F>, PanicHook> &&
                 ::std::invocable<::std::decay_t<F>&, const core::panic::PanicInfo&>)
    PanicHook(F&& f) {
        using C = ::std::decay_t<F>;
        data_ = ::quor::alloc::boxed::Box<C>::into_raw(::quor::alloc::boxed::Box<C>(static_cast<F&&>(f)));
        call_ = [](void* d, const core::panic::PanicInfo& info) { (*static_cast<C*>(d))(info); };
        drop_ = [](void* d) { (void)::quor::alloc::boxed::Box<C>::from_raw(static_cast<C*>(d)); };
    }
    PanicHook(PanicHook&& o) noexcept : data_(o.data_), call_(o.call_), drop_(o.drop_) { o.forget(); }
    PanicHook& operator=(PanicHook&& o) noexcept {
        if (this != &o) {
            PanicHook old(static_cast<PanicHook&&>(*this));
            data_ = o.data_;
            call_ = o.call_;
            drop_ = o.drop_;
            o.forget();
        }
        return *this;
    }
    PanicHook(const PanicHook&) = delete;
    PanicHook& operator=(const PanicHook&) = delete;
    ~PanicHook() {
        if (drop_ != nullptr) drop_(data_);
    }

    /// Runs the hook.
    void operator()(const core::panic::PanicInfo& info) const {
        if (call_ == nullptr)
            default_hook(info);
        else
            call_(data_, info);
    }
    /// True for the default hook.
    bool is_default() const { return call_ == nullptr; }

    /// The owned parts, for storage that must stay trivially destructible.
    struct Raw {
        void* data;
        void (*call)(void*, const core::panic::PanicInfo&);
        void (*drop)(void*);
    };
    Raw into_raw() && {
        Raw r{data_, call_, drop_};
        forget();
        return r;
    }
    static PanicHook from_raw(Raw r) {
        PanicHook h;
        h.data_ = r.data;
        h.call_ = r.call;
        h.drop_ = r.drop;
        return h;
    }

   private:
    void forget() {
        data_ = nullptr;
        call_ = nullptr;
        drop_ = nullptr;
    }
    void* data_ = nullptr;
    void (*call_)(void*, const core::panic::PanicInfo&) = nullptr;
    void (*drop_)(void*) = nullptr;
};

/// Replaces the panic hook; the previous one is dropped after the hook
/// lock is released. Waits for hooks running in other threads. Panics with
/// "cannot modify the panic hook from a panicking thread" when called
/// while this thread panics (the offered hook is dropped).
QUOR_API void set_hook(PanicHook hook);
/// Restores the default hook and returns the previous one (the default
/// hook, when none was set). Panics as set_hook does.
QUOR_API PanicHook take_hook();

/// Takes the payload out of a caught exception and lowers the panic counts.
QUOR_API BoxAny cleanup(void* exception);

/// Runs f, returning its value, or the payload of a panic that stopped it.
/// Always inline, like catch_unwind: the slot and the result then live in
/// the caller's frame, and a call that returns costs little more than the
/// calls of quor_try and of the body.
template <class F>
[[gnu::always_inline]] inline auto try_(F&& f) {
    using R = ::std::invoke_result_t<F&>;
    using V = ::std::conditional_t<::std::is_void_v<R>, Unit, R>;
    struct Slot {
        ::std::remove_reference_t<F>* f;
        Option<V> out;
    };
    Slot slot{&f, {}};
    void* exception = nullptr;
    auto body = [](void* p) {
        Slot* s = static_cast<Slot*>(p);
        if constexpr (::std::is_void_v<R>) {
            (*s->f)();
            s->out = Option<V>(Unit{});
        } else {
            s->out = Option<V>((*s->f)());
        }
    };
    if (quor_try(body, &slot, &exception) == 0) return Result<V, BoxAny>(Ok(static_cast<Option<V>&&>(slot.out).unwrap_unchecked()));
    return Result<V, BoxAny>(Err(cleanup(exception)));
}

namespace detail {
/// Makes `message` (null: none) this thread's innermost fatal edge and
/// returns the one it replaces.
QUOR_API const Str* set_fatal_edge(const Str* message);
/// The fatal runtime error `message`.
[[noreturn]] QUOR_API QUOR_COLD void panicked_at_edge(Str message);
}  // namespace detail

/// Runs `f` as an edge that no panic crosses, for code that must finish
/// whatever happens (destructors run at thread exit, under frames of the C
/// library that cannot be unwound). A panic raised in `f` ends the process
/// with the fatal runtime error `message` ("fatal runtime error: {message}")
/// both when it unwinds to this edge and when it cannot unwind at all: a
/// C++ destructor is noexcept unless declared otherwise, and a panic cannot
/// leave it. `message` is a static text.
template <class F>
[[gnu::always_inline]] inline void abort_on_panic(Str message, F&& f) {
    const Str* outer = detail::set_fatal_edge(&message);
    // The payload is never dropped: its destructor is user code too.
    if (try_(f).is_err()) detail::panicked_at_edge(message);
    (void)detail::set_fatal_edge(outer);
}

}  // namespace quor::std::panicking
