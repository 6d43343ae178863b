// io::Error: the kinds and their texts, the custom box, and the text forms.
#include <quor/std/io/error.hpp>

#include <quor/core/fmt/builders.hpp>
#include <quor/core/str/table.hpp>
#include <quor/std/sys/unix/mod.hpp>
#include <quor/std/sys/unix/os.hpp>

namespace quor::std::io {

namespace {

// Each kind's variant name and description, in kind order.
constexpr Str KIND_TEXT_LIST[] = {
    "NotFound", "entity not found",
    "PermissionDenied", "permission denied",
    "ConnectionRefused", "connection refused",
    "ConnectionReset", "connection reset",
    "HostUnreachable", "host unreachable",
    "NetworkUnreachable", "network unreachable",
    "ConnectionAborted", "connection aborted",
    "NotConnected", "not connected",
    "AddrInUse", "address in use",
    "AddrNotAvailable", "address not available",
    "NetworkDown", "network down",
    "BrokenPipe", "broken pipe",
    "AlreadyExists", "entity already exists",
    "WouldBlock", "operation would block",
    "NotADirectory", "not a directory",
    "IsADirectory", "is a directory",
    "DirectoryNotEmpty", "directory not empty",
    "ReadOnlyFilesystem", "read-only filesystem or storage medium",
    "FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)",
    "StaleNetworkFileHandle", "stale network file handle",
    "InvalidInput", "invalid input parameter",
    "InvalidData", "invalid data",
    "TimedOut", "timed out",
    "WriteZero", "write zero",
    "StorageFull", "no storage space",
    "NotSeekable", "seek on unseekable file",
    "FilesystemQuotaExceeded", "filesystem quota exceeded",
    "FileTooLarge", "file too large",
    "ResourceBusy", "resource busy",
    "ExecutableFileBusy", "executable file busy",
    "Deadlock", "deadlock",
    "CrossesDevices", "cross-device link or rename",
    "TooManyLinks", "too many links",
    "InvalidFilename", "invalid filename",
    "ArgumentListTooLong", "argument list too long",
    "Interrupted", "operation interrupted",
    "Unsupported", "unsupported",
    "UnexpectedEof", "unexpected end of file",
    "OutOfMemory", "out of memory",
    "Other", "other error",
    "Uncategorized", "uncategorized error",
};
// Uncategorized must stay the last kind. A kind inserted before it without raising the count stops
// the build.
static_assert(u8(ErrorKind::Uncategorized) + 1 == ERROR_KIND_COUNT);
// Each kind takes two strings, so a missing one is caught here; a pair in the wrong place is not.
static_assert(sizeof KIND_TEXT_LIST / sizeof(Str) == 2 * ERROR_KIND_COUNT);
constexpr auto& KIND_TEXTS = core::str::STR_TABLE<KIND_TEXT_LIST>;

}  // namespace

// Names sit at even indexes and descriptions right after them: PermissionDenied, kind 1, uses 2
// and 3.
Str as_str(ErrorKind kind) { return KIND_TEXTS[2 * usize(u8(kind)) + 1]; }
Str variant_name(ErrorKind kind) { return KIND_TEXTS[2 * usize(u8(kind))]; }

// Call this straight after the failing operation, since later calls may change errno.
Error Error::last_os_error() { return from_raw_os_error(sys::unix::os::errno_()); }

Error Error::_new(ErrorKind kind, alloc::boxed::BoxError error) {
    void* block = __quor_alloc(sizeof(Custom), alignof(Custom));
    if (block == nullptr) alloc::alloc::handle_alloc_error(core::alloc::Layout::new_<Custom>());
    Custom* c = ::new (block) Custom{kind, static_cast<alloc::boxed::BoxError&&>(error)};
    // The tag shares the word with the pointer, whose low bits are zero through the block's
    // alignment. The Error owns the block from here on.
    return Error(reinterpret_cast<u64>(c) | TAG_CUSTOM);
}

// Expects a custom error: the pointer from custom() is used without a null test.
void Error::free_custom() {
    Custom* c = custom();
    // Replaced before the destructor runs, so that even if it panics, repr_ no longer refers to
    // the block being freed.
    repr_ = TAG_SIMPLE | (u64(ErrorKind::Other) << 32);
    // The block is freed even when the inner object's destructor panics.
    alloc::detail::FreeOnExit block{c, sizeof(Custom), alignof(Custom)};
    c->~Custom();
}

ErrorKind Error::kind() const {
    switch (repr_ & TAG_MASK) {
        // The OS code is in the upper 32 bits; the cast through u32 to i32 brings back a negative
        // code unchanged.
        case TAG_OS: return sys::unix::decode_error_kind(i32(u32(repr_ >> 32)));
        case TAG_SIMPLE: return ErrorKind(u8(repr_ >> 32));
        case TAG_SIMPLE_MESSAGE: return simple_message()->kind;
        // What remains is the custom tag, so custom() has a block to read.
        default: return custom()->kind;
    }
}

// Hands out the boxed error of a custom value; for other forms it returns nothing and leaves the
// value alone.
Option<alloc::boxed::BoxError> Error::into_inner() && {
    Custom* c = custom();
    if (c == nullptr) return {};
    // Moved out first, because free_custom destroys the box that is still in the block. Afterwards
    // this Error is a plain Other.
    alloc::boxed::BoxError inner = static_cast<alloc::boxed::BoxError&&>(c->error);
    free_custom();
    return Option<alloc::boxed::BoxError>(static_cast<alloc::boxed::BoxError&&>(inner));
}

Str Error::description() const {
    switch (repr_ & TAG_MASK) {
        // An OS error gets the general text of its kind here; the system's own message appears
        // only in the Display and Debug forms.
        case TAG_OS:
        case TAG_SIMPLE: return as_str(kind());
        case TAG_SIMPLE_MESSAGE: return simple_message()->message;
        default: return custom()->error.as_dyn().description();
    }
}

Option<core::error::DynError> Error::source() const {
    // Goes straight to the source of the boxed error, skipping the boxed error itself, whose text
    // Display already shows as this error's own.
    if (const Custom* c = custom()) return c->error.as_dyn().source();
    return {};
}

}  // namespace quor::std::io

namespace quor::core::fmt {

using namespace std::io;

Result Debug<ErrorKind>::fmt(const ErrorKind& k, Formatter& f) { return f.write_str(variant_name(k)); }
Result Display<ErrorKind>::fmt(const ErrorKind& k, Formatter& f) { return f.write_str(as_str(k)); }

Result Debug<SimpleMessage>::fmt(const SimpleMessage& m, Formatter& f) {
    return f.debug_struct_field2_finish("SimpleMessage", "kind", m.kind, "message", m.message);
}
Result Debug<Custom>::fmt(const Custom& c, Formatter& f) {
    return f.debug_struct_field2_finish("Custom", "kind", c.kind, "error", c.error);
}
// Prints just the quoted text, without the wrapper's name.
Result Debug<StringError>::fmt(const StringError& e, Formatter& f) { return Debug<String>::fmt(e.text, f); }
Result Display<StringError>::fmt(const StringError& e, Formatter& f) { return Display<String>::fmt(e.text, f); }

// Tries the forms in turn, as each accessor yields a value only for its own form. What is left at
// the end is a bare kind, printed like Kind(NotFound).
Result Debug<std::io::Error>::fmt(const std::io::Error& e, Formatter& f) {
    if (Option<i32> code = e.raw_os_error()) {
        const ErrorKind kind = e.kind();
        const String message = std::sys::unix::os::error_string(*code);
        return f.debug_struct_field3_finish("Os", "code", *code, "kind", kind, "message", message);
    }
    if (const SimpleMessage* m = e.simple_message())
        return f.debug_struct_field2_finish("Error", "kind", m->kind, "message", m->message);
    // Prints the block as Custom { kind, error }, so the kind, which Display omits, can be seen
    // here.
    if (const Custom* c = e.custom()) return Debug<Custom>::fmt(*c, f);
    const ErrorKind kind = e.kind();
    return f.debug_tuple_field1_finish("Kind", kind);
}

Result Display<std::io::Error>::fmt(const std::io::Error& e, Formatter& f) {
    if (Option<i32> code = e.raw_os_error()) {
        const String detail = std::sys::unix::os::error_string(*code);
        // On Linux, code 2 reads "No such file or directory (os error 2)".
        return write(f, "{} (os error {})"_f, detail, *code);
    }
    // Uses pad, so width and precision in the format apply to the message.
    if (const SimpleMessage* m = e.simple_message()) return f.pad(m->message);
    if (const Custom* c = e.custom()) return Display<::quor::alloc::boxed::BoxError>::fmt(c->error, f);
    const Str text = as_str(e.kind());
    return write(f, "{}"_f, text);
}

}  // namespace quor::core::fmt
