// Thread-local values: one lazily initialised value per thread behind a
// key, destroyed when the thread exits.
//
// Declare a key at namespace scope:
//
//   QUOR_THREAD_LOCAL(u32, DEPTH, 0);
//   QUOR_THREAD_LOCAL(Vec<u8>, SCRATCH);               // T(): empty
//   QUOR_THREAD_LOCAL(String, NAME, String::from("x")); // T(args...)
//
// and use it through `with` and the conveniences:
//
//   DEPTH.set(DEPTH.get() + 1);
//   SCRATCH.with([](Vec<u8>& v) { v.push(1); });
//   auto r = NAME.try_with([](String& s) { return s.len(); });  // Result
//
// Each thread sees its own value, made from the initializer on the thread's
// first use and destroyed when the thread exits (for the main thread: when
// the process exits through exit(), including by returning from main).
// After that destruction the value is gone for good: `try_with` returns
// AccessError and `with` panics. Inside a destructor run at thread exit,
// values not yet destroyed are still usable, and a value used for the
// first time then is created and destroyed in its turn.
//
// QUOR_THREAD_LOCAL_CONST(T, NAME, args...) declares a value of a type
// without a destructor whose initializer is a constant: a bare
// thread-local word, with no first-use check and nothing to destroy.
//
// NOTE: a declaration in a header names the same value in every file that
// includes it (the key is an inline variable). Put one in an anonymous
// namespace to keep it private to a file. A type with a comma in its name
// needs an alias first (`using Map = HashMap<K, V>;`).
//
// The value is handed out as a plain `T&`: only its own thread can reach
// it, so there is no cell type between. It lives in the thread's static
// thread-local block; an initialized value costs one thread-local access
// and a test of a flag.
#pragma once

#include <new>
#include <source_location>
#include <type_traits>

#include <quor/core/fmt/formatter.hpp>
#include <quor/core/option.hpp>
#include <quor/core/panic/location.hpp>
#include <quor/core/result.hpp>
#include <quor/std/sys/unix/thread_local_dtor.hpp>

namespace quor::std::thread {

/// The value of a thread-local key was already destroyed on this thread.
/// Debug prints "AccessError", Display "already destroyed".
struct AccessError {
    constexpr bool operator==(const AccessError&) const = default;
};

namespace local::detail {
/// Panics "cannot access a Thread Local Storage value during or after
/// destruction: AccessError" at the caller's location `here`.
[[noreturn]] QUOR_API QUOR_COLD void access_failed(::std::source_location here);
/// The value in `*provided` when there is one (taking it), else `make()`.
template <class T, class F>
T provided_or(Option<T>* provided, F&& make) {
    if constexpr (::std::is_move_constructible_v<T>) {
        if (provided != nullptr && provided->is_some())
            return static_cast<Option<T>&&>(*provided).unwrap_unchecked();
    }
    return make();
}
/// Panics "thread-local value initialized recursively".
[[noreturn]] QUOR_API QUOR_COLD void recursive_init();
}  // namespace local::detail

namespace local::fast {

/// Where a slot's destructor stands; a slot only moves forward.
enum class DtorState : u8 {
    Unregistered = 0,
    Registered = 1,
    RunningOrHasRun = 2,
};

/// The per-thread slot behind a key: an optional T and its destructor
/// state. It has a trivial destructor and a constant initializer, so it is
/// a `constinit thread_local` the compiler never guards or destroys; this
/// class destroys the value itself, through the thread-exit list.
template <class T>
class Key {
    static constexpr bool NEEDS_DROP = !::std::is_trivially_destructible_v<T>;

   public:
    constexpr Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    /// This thread's value, made by `init()` on first use; null once the
    /// value was destroyed (or is being destroyed).
    template <class F>
    [[gnu::always_inline]] T* get(F init) {
        if (has_value_) [[likely]] {
            T* p = slot();
            if (p == nullptr) __builtin_unreachable();
            return p;
        }
        return try_initialize(init);
    }

   private:
    T* slot() { return ::std::launder(reinterpret_cast<T*>(storage_)); }

    template <class F>
    [[gnu::noinline]] T* try_initialize(F init) {
        if constexpr (NEEDS_DROP) {
            if (!try_register_dtor()) return nullptr;
        }
        T* p = slot();
        if constexpr (::std::is_move_constructible_v<T>) {
            T value = init();
            if (has_value_) {
                // `init` itself used this key and so initialised it: this
                // value replaces that one, which is destroyed after the
                // replacement.
                [[maybe_unused]] T old(static_cast<T&&>(*p));
                p->~T();
                ::new (static_cast<void*>(p)) T(static_cast<T&&>(value));
                return p;
            }
            ::new (static_cast<void*>(p)) T(static_cast<T&&>(value));
        } else {
            // A value that cannot move is built in the slot itself, so `init`
            // must not reach this key again.
            if (initializing_) [[unlikely]]
                local::detail::recursive_init();
            initializing_ = true;
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{initializing_};
            ::new (static_cast<void*>(p)) T(init());
        }
        has_value_ = true;
        return p;
    }

    bool try_register_dtor() {
        switch (dtor_state_) {
            case DtorState::Unregistered:
                sys::unix::thread_local_dtor::register_dtor(this, &destroy_value);
                dtor_state_ = DtorState::Registered;
                return true;
            case DtorState::Registered: return true;
            case DtorState::RunningOrHasRun: return false;
        }
        return false;
    }

    // Runs at thread exit. The slot is marked empty and destroyed before
    // the value's destructor runs, so that code run by it (this value's
    // destructor or another's) sees the value as gone and cannot make it
    // again. A panic out of the destructor is fatal (the caller's boundary).
    static void destroy_value(void* raw) {
        Key* key = static_cast<Key*>(raw);
        key->dtor_state_ = DtorState::RunningOrHasRun;
        if (key->has_value_) {
            key->has_value_ = false;
            key->slot()->~T();
        }
    }

    alignas(T) unsigned char storage_[sizeof(T)] = {};
    bool has_value_ = false;
    DtorState dtor_state_ = DtorState::Unregistered;
    bool initializing_ = false;
};

}  // namespace local::fast

/// A key to one value per thread; declared with QUOR_THREAD_LOCAL. The key
/// itself is a constant: pass it by reference or copy it freely.
template <class T>
class LocalKey {
   public:
    /// This thread's value, initialised first if need be: from `*provided`
    /// when that holds a value (which is then taken), otherwise from the
    /// declaration's initializer. Null once the value was destroyed.
    using Inner = T* (*)(Option<T>* provided);

    constexpr explicit LocalKey(Inner inner) : inner_(inner) {}

    // The caller's location travels as a std::source_location (one pointer
    // to a static record, loaded only on the failure path) rather than as a
    // Location object, which the compiler would build in memory before every
    // access; it becomes a Location only when the access fails. The entry
    // points are forced inline for the same reason.

    /// Calls `f(value)` with this thread's value and returns what it
    /// returns. Panics "cannot access a Thread Local Storage value during
    /// or after destruction: AccessError" once the value was destroyed.
    template <class F>
    [[gnu::always_inline]] decltype(auto) with(F&& f, ::std::source_location here = ::std::source_location::current()) const {
        T* p = inner_(nullptr);
        if (p == nullptr) [[unlikely]]
            local::detail::access_failed(here);
        return f(*p);
    }

    /// Calls `f(value)` and returns its result (Unit for a void function),
    /// or AccessError without calling it once the value was destroyed.
    template <class F>
    [[gnu::always_inline]] auto try_with(F&& f) const {
        using R = ::std::invoke_result_t<F&, T&>;
        using V = ::std::conditional_t<::std::is_void_v<R>, Unit, ::std::remove_cvref_t<R>>;
        T* p = inner_(nullptr);
        if (p == nullptr) return Result<V, AccessError>(Err(AccessError{}));
        if constexpr (::std::is_void_v<R>) {
            f(*p);
            return Result<V, AccessError>(Ok(Unit{}));
        } else {
            return Result<V, AccessError>(Ok(V(f(*p))));
        }
    }

    /// Sets this thread's value to `value`. On the thread's first use the
    /// declaration's initializer does not run: `value` is the first value.
    /// Panics as `with` does once the value was destroyed.
    [[gnu::always_inline]] void set(T value, ::std::source_location here = ::std::source_location::current()) const {
        Option<T> provided(static_cast<T&&>(value));
        T* p = inner_(&provided);
        if (p == nullptr) [[unlikely]]
            local::detail::access_failed(here);
        if (provided.is_some()) *p = static_cast<Option<T>&&>(provided).unwrap_unchecked();
    }

    /// A copy of this thread's value.
    [[gnu::always_inline]] T get(::std::source_location here = ::std::source_location::current()) const
        requires ::std::is_copy_constructible_v<T>
    {
        return with([](T& v) -> T { return v; }, here);
    }

    /// Replaces this thread's value with `value` and returns the old one.
    T replace(T value, ::std::source_location here = ::std::source_location::current()) const {
        return with(
            [&](T& v) -> T {
                T old(static_cast<T&&>(v));
                v = static_cast<T&&>(value);
                return old;
            },
            here);
    }

    /// Replaces this thread's value with `T()` and returns the old one.
    T take(::std::source_location here = ::std::source_location::current()) const
        requires ::std::is_default_constructible_v<T>
    {
        return replace(T(), here);
    }

    /// `f(const value&)`: a read-only view of this thread's value.
    template <class F>
    [[gnu::always_inline]] decltype(auto) with_borrow(F&& f, ::std::source_location here = ::std::source_location::current()) const {
        return with([&](T& v) -> decltype(auto) { return f(static_cast<const T&>(v)); }, here);
    }

    /// `f(value&)`: a mutable view of this thread's value.
    template <class F>
    [[gnu::always_inline]] decltype(auto) with_borrow_mut(F&& f, ::std::source_location here = ::std::source_location::current()) const {
        return with([&](T& v) -> decltype(auto) { return f(v); }, here);
    }

   private:
    Inner inner_;
};

}  // namespace quor::std::thread

namespace quor::core::fmt {
template <>
struct Debug<std::thread::AccessError> {
    QUOR_API static Result fmt(const std::thread::AccessError&, Formatter& f);
};
template <>
struct Display<std::thread::AccessError> {
    QUOR_API static Result fmt(const std::thread::AccessError&, Formatter& f);
};
template <class T>
struct Debug<std::thread::LocalKey<T>> {
    static Result fmt(const std::thread::LocalKey<T>&, Formatter& f) { return f.write_str("LocalKey { .. }"); }
};
}  // namespace quor::core::fmt

/// Declares `NAME`, a `quor::std::thread::LocalKey<T>` whose value is made
/// in each thread, on first use, as `T(args...)` (the arguments are
/// evaluated then, in that thread; none means `T()`), and destroyed at the
/// thread's exit. Namespace scope only.
#define QUOR_THREAD_LOCAL(T, NAME, ...)                                                            \
    struct quor_thread_local_##NAME {                                                              \
        static T* inner(::quor::Option<T>* provided) {                                             \
            static constinit thread_local ::quor::std::thread::local::fast::Key<T> key;           \
            return key.get([provided]() -> T {                                                     \
                return ::quor::std::thread::local::detail::provided_or<T>(                         \
                    provided, []() -> T { return T(__VA_ARGS__); });                               \
            });                                                                                    \
        }                                                                                          \
    };                                                                                             \
    inline constexpr ::quor::std::thread::LocalKey<T> NAME { &quor_thread_local_##NAME::inner }

/// Declares `NAME`, a `quor::std::thread::LocalKey<T>` over a bare
/// thread-local `T(args...)`: T must have no destructor and the
/// initializer must be a constant. No first-use check, nothing to destroy.
#define QUOR_THREAD_LOCAL_CONST(T, NAME, ...)                                                      \
    struct quor_thread_local_##NAME {                                                              \
        static_assert(::std::is_trivially_destructible_v<T>,                                       \
                      "QUOR_THREAD_LOCAL_CONST needs a type without a destructor");                \
        static T* inner(::quor::Option<T>*) {                                                      \
            static constinit thread_local T value = T(__VA_ARGS__);                                \
            return &value;                                                                         \
        }                                                                                          \
    };                                                                                             \
    inline constexpr ::quor::std::thread::LocalKey<T> NAME { &quor_thread_local_##NAME::inner }
