// The two frame markers. The empty asm after the call keeps each call from
// becoming a tail call, so the marker's frame is really on the stack.
#include <quor/std/sys_common/backtrace.hpp>

extern "C" {

__attribute__((noinline, noclone)) void __quor_begin_short_backtrace(void (*body)(void*), void* data) {
    body(data);
    asm volatile("" ::: "memory");
}

__attribute__((noinline, noclone)) void __quor_end_short_backtrace(void (*body)(void*), void* data) {
    body(data);
    asm volatile("" ::: "memory");
}

}  // extern "C"
