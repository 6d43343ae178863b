// Raising panics through the unwinder and catching them again.
#include <quor/panic_runtime/panic_runtime.hpp>

#include <quor/alloc/alloc.hpp>

#include "unwind.hpp"

#include <new>
#include <unwind.h>

namespace quor::panic_runtime {

namespace {

// Only its address matters: it tells this copy's exceptions from those of
// another copy of the runtime that uses the same class.
constinit const u8 CANARY = 0;

void drop_payload(core::panic::RawBoxAny payload) {
    if (payload.data == nullptr) return;
    payload.vtable->drop_in_place(payload.data);
    __quor_dealloc(static_cast<u8*>(payload.data), payload.vtable->size, payload.vtable->align);
}

void free_exception(Exception* exception) { __quor_dealloc(reinterpret_cast<u8*>(exception), sizeof(Exception), alignof(Exception)); }

// Reached when foreign code catches a panic and deletes it instead of
// rethrowing: the payload is dropped and the process ends.
void exception_cleanup(int, Exception* exception) {
    drop_payload(exception->payload);
    free_exception(exception);
    __quor_drop_panic();
}

}  // namespace

const u8* canary() { return &CANARY; }

}  // namespace quor::panic_runtime

using quor::panic_runtime::Exception;
using quor::panic_runtime::QUOR_EXCEPTION_CLASS;

extern "C" quor::u32 __quor_start_panic(quor::core::panic::BoxMeUp** payload) {
    quor::core::panic::RawBoxAny box = (*payload)->take_box();
    void* memory = __quor_alloc(sizeof(Exception), alignof(Exception));
    if (memory == nullptr) __quor_alloc_error_handler(sizeof(Exception), alignof(Exception));
    Exception* exception = new (memory) Exception{QUOR_EXCEPTION_CLASS, &quor::panic_runtime::exception_cleanup, 0, 0,
                                                  quor::panic_runtime::canary(), box};
    return quor::panic_runtime::raise_exception(reinterpret_cast<_Unwind_Exception*>(exception));
}

extern "C" quor::core::panic::RawBoxAny __quor_panic_cleanup(void* raw) {
    Exception* exception = static_cast<Exception*>(raw);
    if (exception->exception_class != QUOR_EXCEPTION_CLASS) {
        _Unwind_DeleteException(reinterpret_cast<_Unwind_Exception*>(exception));
        __quor_foreign_exception();
    }
    // The object may belong to another copy of the runtime with another
    // layout: read nothing but the canary until it is known to be ours.
    if (exception->canary != quor::panic_runtime::canary()) __quor_foreign_exception();
    quor::core::panic::RawBoxAny payload = exception->payload;
    quor::panic_runtime::free_exception(exception);
    return payload;
}
