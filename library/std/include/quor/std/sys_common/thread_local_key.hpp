// Operating-system thread-local keys: a word per thread behind a key, with
// an optional destructor the C library runs at thread exit.
//
// These are slow (a call into the C library per access) and few (the C
// library has 128); the library uses one, for its destructor list. Fast
// per-thread values are `thread::LocalKey`.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::std::sys_common::thread_local_key {

using Dtor = void (*)(void*);

/// A key usable as a `constinit` static, created on first use. The C
/// library runs `dtor(value)` at exit of every thread whose value is not
/// null (after setting it to null).
class StaticKey {
   public:
    /// The stored key before creation. A key the C library numbers 0 is
    /// swapped for another at creation, so a created key is never 0.
    static constexpr usize KEY_SENTVAL = 0;

    constexpr explicit StaticKey(Dtor dtor) : key_(KEY_SENTVAL), dtor_(dtor) {}
    static constexpr StaticKey new_(Dtor dtor) { return StaticKey(dtor); }
    StaticKey(const StaticKey&) = delete;
    StaticKey& operator=(const StaticKey&) = delete;

    /// This thread's value (null until set).
    QUOR_API void* get();
    /// Sets this thread's value.
    QUOR_API void set(void* value);
    /// The key, created on first call; threads racing to create it agree on
    /// one.
    usize key() {
        usize k = __atomic_load_n(&key_, __ATOMIC_ACQUIRE);
        if (k != KEY_SENTVAL) [[likely]]
            return k;
        return lazy_init();
    }

   private:
    QUOR_API usize lazy_init();

    usize key_;
    Dtor dtor_;
};

/// A key owned by its value: deleted when dropped.
class Key {
   public:
    /// Creates a key; a failure of the C library is an assertion panic.
    QUOR_API explicit Key(Dtor dtor = nullptr);
    QUOR_API ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    QUOR_API void* get() const;
    QUOR_API void set(void* value) const;

   private:
    unsigned key_;
};

}  // namespace quor::std::sys_common::thread_local_key
