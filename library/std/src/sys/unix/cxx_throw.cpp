// C++ exceptions as the C++ standard library's headers raise them, turned
// into panics. Quor programs have no C++ run-time library: a panic is the
// one thing that unwinds. So the throw helpers that header code calls
// (`std::__throw_length_error` and the rest) panic with the C++ message, and
// a `throw` in header code (`std::bad_optional_access`, say) panics with the
// exception's type and `what()`. Neither can be caught as a C++ exception;
// `catch_unwind` catches it as any other panic.
//
// The `catch (...) { clean up; throw; }` blocks of the containers do run: a
// panic that unwinds through them enters the block, and `throw;` resumes it.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <unwind.h>

#include <quor/alloc/borrow.hpp>
#include <quor/alloc/string.hpp>
#include <quor/core/panic.hpp>
#include <quor/core/panicking.hpp>
#include <quor/std/rt.hpp>

using namespace quor::literals;
using quor::Str;
using quor::usize;

namespace {

// A C string's bytes as text, invalid UTF-8 replaced.
quor::String lossy(const char* s) {
    return quor::String::from_utf8_lossy(quor::Bytes(reinterpret_cast<const quor::u8*>(s), __builtin_strlen(s)))
        .into_owned();
}

[[noreturn]] QUOR_COLD void throw_as_panic(Str kind, const char* message) {
    quor::String text = lossy(message);
    quor::panic("{}: {}"_f, kind, text);
}

}  // namespace

namespace std {

[[noreturn]] QUOR_API void __throw_bad_exception() { throw_as_panic("std::bad_exception", "std::bad_exception"); }
[[noreturn]] QUOR_API void __throw_bad_alloc() { throw_as_panic("std::bad_alloc", "std::bad_alloc"); }
[[noreturn]] QUOR_API void __throw_bad_array_new_length() {
    throw_as_panic("std::bad_array_new_length", "std::bad_array_new_length");
}
[[noreturn]] QUOR_API void __throw_bad_cast() { throw_as_panic("std::bad_cast", "std::bad_cast"); }
[[noreturn]] QUOR_API void __throw_bad_typeid() { throw_as_panic("std::bad_typeid", "std::bad_typeid"); }
[[noreturn]] QUOR_API void __throw_bad_function_call() { throw_as_panic("std::bad_function_call", "bad_function_call"); }
[[noreturn]] QUOR_API void __throw_logic_error(const char* s) { throw_as_panic("std::logic_error", s); }
[[noreturn]] QUOR_API void __throw_domain_error(const char* s) { throw_as_panic("std::domain_error", s); }
[[noreturn]] QUOR_API void __throw_invalid_argument(const char* s) { throw_as_panic("std::invalid_argument", s); }
[[noreturn]] QUOR_API void __throw_length_error(const char* s) { throw_as_panic("std::length_error", s); }
[[noreturn]] QUOR_API void __throw_out_of_range(const char* s) { throw_as_panic("std::out_of_range", s); }
[[noreturn]] QUOR_API void __throw_runtime_error(const char* s) { throw_as_panic("std::runtime_error", s); }
[[noreturn]] QUOR_API void __throw_range_error(const char* s) { throw_as_panic("std::range_error", s); }
[[noreturn]] QUOR_API void __throw_overflow_error(const char* s) { throw_as_panic("std::overflow_error", s); }
[[noreturn]] QUOR_API void __throw_underflow_error(const char* s) { throw_as_panic("std::underflow_error", s); }
[[noreturn]] QUOR_API void __throw_system_error(int e) { throw_as_panic("std::system_error", strerror(e)); }

// The checked accessors pass a printf format with %zu and %s conversions.
[[noreturn]] QUOR_API void __throw_out_of_range_fmt(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    throw_as_panic("std::out_of_range", text);
}

// The root of the standard exceptions: its key function lives here, so its
// virtual table does too.
QUOR_API exception::~exception() noexcept {}
QUOR_API const char* exception::what() const noexcept { return "std::exception"; }

}  // namespace std

// ---- the type information that thrown types refer to -------------------
// With -fno-rtti the compiler still describes each thrown type (Itanium C++
// ABI, 2.9.5): an object whose first word points into the virtual table of
// __cxxabiv1::__class_type_info (no bases), __si_class_type_info (one public
// base, the third word) or __vmi_class_type_info, and whose second word is
// the mangled name. Nothing here calls through those tables; their
// addresses tell the kinds apart.
extern "C" {
QUOR_API extern const void* const quor_class_type_info_vtable[8] asm("_ZTVN10__cxxabiv117__class_type_infoE");
QUOR_API extern const void* const quor_si_class_type_info_vtable[8] asm("_ZTVN10__cxxabiv120__si_class_type_infoE");
QUOR_API extern const void* const quor_vmi_class_type_info_vtable[8] asm("_ZTVN10__cxxabiv121__vmi_class_type_infoE");
QUOR_API extern const void* const quor_exception_type_info[2] asm("_ZTISt9exception");
constinit const void* const quor_class_type_info_vtable[8] = {};
constinit const void* const quor_si_class_type_info_vtable[8] = {};
constinit const void* const quor_vmi_class_type_info_vtable[8] = {};
constinit const void* const quor_exception_type_info[2] = {&quor_class_type_info_vtable[2], "St9exception"};
}

namespace {

struct TypeInfo {
    const void* vptr;
    const char* name;
    const TypeInfo* base;  // present only for __si_class_type_info
};

// Whether the type derives from std::exception through single public bases.
bool is_std_exception(const TypeInfo* type) {
    while (type != nullptr) {
        if (type == reinterpret_cast<const TypeInfo*>(quor_exception_type_info)) return true;
        if (type->vptr != &quor_si_class_type_info_vtable[2]) return false;
        type = type->base;
    }
    return false;
}

// A readable form of a mangled type name: "St19bad_optional_access" is
// "std::bad_optional_access"; names of other shapes are left as they are.
quor::String readable_name(const char* mangled) {
    if (*mangled == '*') ++mangled;  // a type local to one translation unit
    quor::String out;
    const char* p = mangled;
    bool nested = *p == 'N';
    if (nested) ++p;
    bool first = true;
    auto sep = [&] {
        if (!first) out.push_str("::");
        first = false;
    };
    if (p[0] == 'S' && p[1] == 't') {
        sep();
        out.push_str("std");
        p += 2;
    }
    while (*p >= '0' && *p <= '9') {
        usize len = 0;
        while (*p >= '0' && *p <= '9') len = len * 10 + usize(*p++ - '0');
        if (__builtin_strnlen(p, len) < len) break;
        sep();
        out.push_str(Str::from_utf8(quor::Bytes(reinterpret_cast<const quor::u8*>(p), len)).unwrap_or("?"));
        p += len;
        if (!nested) break;
    }
    bool whole = nested ? (*p == 'E' && p[1] == 0) : *p == 0;
    if (!whole || first) return lossy(mangled);
    return out;
}

// The exceptions caught by `catch` blocks on this thread, innermost last.
struct Caught {
    _Unwind_Exception* exception;
    bool rethrown;
};
constexpr usize MAX_CAUGHT = 64;
thread_local Caught caught[MAX_CAUGHT];
thread_local usize n_caught = 0;

}  // namespace

extern "C" {

QUOR_API void* __cxa_allocate_exception(usize size) noexcept {
    void* p = malloc(size);
    if (p == nullptr) quor::std::rt::rtabort("out of memory allocating a C++ exception of {} bytes"_f, size);
    return p;
}

QUOR_API void __cxa_free_exception(void* object) noexcept { free(object); }

// `throw` in C++ code: the exception becomes a panic that names it.
[[noreturn]] QUOR_API void __cxa_throw(void* object, void* type_info, void (*destroy)(void*)) {
    const TypeInfo* type = static_cast<const TypeInfo*>(type_info);
    quor::String name = readable_name(type->name);
    quor::String message;
    if (is_std_exception(type)) message = lossy(static_cast<std::exception*>(object)->what());
    if (destroy != nullptr) destroy(object);
    free(object);
    if (message.is_empty()) quor::panic("C++ exception thrown: {}"_f, name);
    quor::panic("{}: {}"_f, name, message);
}

// A catch block entered by a panic (every catch clause catches panics).
QUOR_API void* __cxa_begin_catch(void* exception) noexcept {
    if (n_caught == MAX_CAUGHT) quor::std::rt::rtabort("catch blocks nested too deeply"_f);
    caught[n_caught++] = Caught{static_cast<_Unwind_Exception*>(exception), false};
    return exception;
}

// The end of a catch block. One that did not rethrow has swallowed the
// panic; its object's clean-up reports that and ends the process.
QUOR_API void __cxa_end_catch() {
    if (n_caught == 0) return;
    Caught top = caught[--n_caught];
    if (!top.rethrown) _Unwind_DeleteException(top.exception);
}

// `throw;` in a catch block: the panic goes on unwinding.
[[noreturn]] QUOR_API void __cxa_rethrow() {
    if (n_caught == 0) quor::std::rt::rtabort("throw; outside a catch block"_f);
    Caught& top = caught[n_caught - 1];
    top.rethrown = true;
    _Unwind_Resume_or_Rethrow(top.exception);
    quor::std::rt::rtabort("failed to resume unwinding a panic"_f);
}

}  // extern "C"
