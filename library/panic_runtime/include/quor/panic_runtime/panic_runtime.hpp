// The unwinding panic runtime: raising a panic as an unwinding exception and
// recovering its payload at a catch site.
#pragma once

#include <quor/core/panic/box_me_up.hpp>

extern "C" {

/// Raises the payload as an unwinding exception. Returns only when the
/// unwind could not start, with the unwinder's reason code (5: no frame
/// caught it; 3: a frame that must not unwind was reached).
QUOR_API quor::u32 __quor_start_panic(quor::core::panic::BoxMeUp** payload);

/// Takes the payload out of a caught exception and frees the exception.
/// A foreign exception, or one raised by another copy of the runtime, is a
/// fatal runtime error.
QUOR_API quor::core::panic::RawBoxAny __quor_panic_cleanup(void* exception);

/// Fatal runtime error "Quor panics must be rethrown".
[[noreturn]] QUOR_API void __quor_drop_panic();
/// Fatal runtime error "Quor cannot catch foreign exceptions".
[[noreturn]] QUOR_API void __quor_foreign_exception();

}  // extern "C"

namespace quor::panic_runtime {

/// The class of this runtime's exceptions: "KAD\0QUOR" as a big-endian word.
inline constexpr u64 QUOR_EXCEPTION_CLASS = 0x4B41440051554F52;

/// The exception object, as laid out in memory. The first four words are the
/// unwinder's header.
struct Exception {
    u64 exception_class;
    void (*exception_cleanup)(int reason, Exception* exception);
    usize private_1;
    usize private_2;
    const u8* canary;
    core::panic::RawBoxAny payload;
};

static_assert(sizeof(Exception) == 56 && alignof(Exception) == 8);
static_assert(__builtin_offsetof(Exception, exception_class) == 0);
static_assert(__builtin_offsetof(Exception, exception_cleanup) == 8);
static_assert(__builtin_offsetof(Exception, private_1) == 16);
static_assert(__builtin_offsetof(Exception, canary) == 32);
static_assert(__builtin_offsetof(Exception, payload) == 40);

/// The address every exception of this copy of the runtime carries.
QUOR_API const u8* canary();

}  // namespace quor::panic_runtime
