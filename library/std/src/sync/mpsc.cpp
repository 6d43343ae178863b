// The texts of the channel errors and the debug forms of the engine's
// internals.
#include <quor/std/sync/mpsc.hpp>

#include <quor/core/fmt/builders.hpp>

namespace quor::std::sync::mpsc::detail {

Str send_error_text() { return "sending on a closed channel"; }
Str try_send_error_text(bool full) { return full ? Str("sending on a full channel") : Str("sending on a closed channel"); }
// False stands for the closed channel and gives the same text as send_error_text.
Str send_timeout_error_text(bool timeout) {
    return timeout ? Str("timed out waiting on send operation") : Str("sending on a closed channel");
}

}  // namespace quor::std::sync::mpsc::detail

namespace quor::core::fmt {

namespace mpsc = std::sync::mpsc;
namespace sel = std::sync::mpmc::select;

// The Display forms here go through pad, so a width or alignment asked for by the format string
// applies. The Debug forms of the receive errors write the bare name.
Result Display<mpsc::RecvError>::fmt(mpsc::RecvError, Formatter& f) { return f.pad("receiving on a closed channel"); }
Result Debug<mpsc::RecvError>::fmt(mpsc::RecvError, Formatter& f) { return f.write_str("RecvError"); }

// Every value other than Empty is reported as a closed channel, so a new enumerator would silently
// get that text too. The Debug form below and the RecvTimeoutError pair choose the same way.
Result Display<mpsc::TryRecvError>::fmt(mpsc::TryRecvError e, Formatter& f) {
    return f.pad(e == mpsc::TryRecvError::Empty ? Str("receiving on an empty channel") : Str("receiving on a closed channel"));
}
Result Debug<mpsc::TryRecvError>::fmt(mpsc::TryRecvError e, Formatter& f) {
    return f.write_str(e == mpsc::TryRecvError::Empty ? Str("Empty") : Str("Disconnected"));
}

Result Display<mpsc::RecvTimeoutError>::fmt(mpsc::RecvTimeoutError e, Formatter& f) {
    return f.pad(e == mpsc::RecvTimeoutError::Timeout ? Str("timed out waiting on channel")
                                                      : Str("channel is empty and sending half is closed"));
}
Result Debug<mpsc::RecvTimeoutError>::fmt(mpsc::RecvTimeoutError e, Formatter& f) {
    return f.write_str(e == mpsc::RecvTimeoutError::Timeout ? Str("Timeout") : Str("Disconnected"));
}

Result Debug<sel::Operation>::fmt(sel::Operation op, Formatter& f) { return f.debug_tuple_field1_finish("Operation", op.value()); }

// The three special states are tested first; whatever remains is an operation, printed with its
// number, such as Operation(4096).
Result Debug<sel::Selected>::fmt(sel::Selected s, Formatter& f) {
    if (s.is_waiting()) return f.write_str("Waiting");
    if (s.is_aborted()) return f.write_str("Aborted");
    if (s.is_disconnected()) return f.write_str("Disconnected");
    return f.debug_tuple_field1_finish("Operation", s.into_usize());
}

// The slot is first converted to const void*, so the address is printed and the slot's own type
// needs no Debug form. ListToken does the same with its block.
Result Debug<sel::ArrayToken>::fmt(const sel::ArrayToken& t, Formatter& f) {
    const void* slot = t.slot;
    return f.debug_struct_field2_finish("ArrayToken", "slot", slot, "stamp", t.stamp);
}
Result Debug<sel::ListToken>::fmt(const sel::ListToken& t, Formatter& f) {
    const void* block = t.block;
    return f.debug_struct_field2_finish("ListToken", "block", block, "offset", t.offset);
}
// Prints the bare pointer without a type name, so inside a Token the field reads as "zero"
// followed by an address.
Result Debug<sel::ZeroToken>::fmt(const sel::ZeroToken& t, Formatter& f) {
    const void* p = t.packet;
    return Pointer<const void*>::fmt(p, f);
}
// All three parts are printed, since nothing here tells which one is in use.
Result Debug<sel::Token>::fmt(const sel::Token& t, Formatter& f) {
    return f.debug_struct_field3_finish("Token", "array", t.array, "list", t.list, "zero", t.zero);
}

}  // namespace quor::core::fmt
