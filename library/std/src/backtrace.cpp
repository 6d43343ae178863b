// Backtrace: capture by walking, resolution once on first use, and the
// text forms.
#include <quor/std/backtrace.hpp>

#include <quor/backtrace/backtrace.hpp>
#include <quor/backtrace/print.hpp>
#include <quor/backtrace/symbolize.hpp>
#include <quor/std/env.hpp>
#include <quor/std/sys_common/backtrace.hpp>

namespace quor::std::backtrace {

using backtrace_qr::Frame;
using backtrace_qr::PrintFmt;
using sys_common::backtrace::output_filename;

namespace {
// 0 not yet read, 1 disabled, 2 enabled.
constinit usize ENABLED = 0;

// Some(true/false) when `name` holds Unicode text; None when it is unset
// or not text.
Option<bool> setting(Str name) {
    // Only the exact text "0" turns the setting off: "00" and "false" both give Some(true).
    auto value = env::var(ffi::OsStr(name));
    if (value.is_err()) return None;
    return !(value->as_str() == Str("0"));
}
}  // namespace

// Reads the environment on the first call and answers later ones from ENABLED, so changing the
// variables after that no longer affects captures.
bool Backtrace::enabled() {
    // Relaxed order is enough: the number is the whole message, and no other memory is published
    // through it.
    switch (__atomic_load_n(&ENABLED, __ATOMIC_RELAXED)) {
        case 1: return false;
        case 2: return true;
        default: break;
    }
    Option<bool> on = setting("QUOR_LIB_BACKTRACE");
    // The first variable wins whenever it holds text, even "0". With "0" in the first and "1" in
    // this one, the result is false.
    if (on.is_none()) on = setting("QUOR_BACKTRACE");
    // With neither variable set, captures are off. The store below adds 1, so false becomes 1 and
    // true becomes 2, which leaves 0 to mean not yet read.
    bool enabled = on.unwrap_or(false);
    // Racing first calls store the same answer.
    __atomic_store_n(&ENABLED, usize(enabled) + 1, __ATOMIC_RELAXED);
    return enabled;
}

// capture and force_capture keep their own frames (no inlining, no tail
// call): create recognises the frame of the one that called it and starts
// the caller's part of the backtrace after it.
__attribute__((noinline)) Backtrace Backtrace::capture() {
    // Checked before any stack walk, so a disabled capture costs little more than one atomic load
    // once the setting is cached.
    if (!enabled()) return disabled();
    Backtrace b = create(reinterpret_cast<void*>(&Backtrace::capture));
    // Leaves work to do after create returns. Without it the call could become a jump, this frame
    // would be missing from the walk, and create would find no match for the address it was given.
    asm volatile("" ::: "memory");
    return b;
}

// Skips the enabled() check, so it walks the stack whatever the environment says. It passes its
// own address because it, not capture, is the frame that create must find.
__attribute__((noinline)) Backtrace Backtrace::force_capture() {
    Backtrace b = create(reinterpret_cast<void*>(&Backtrace::force_capture));
    asm volatile("" ::: "memory");
    return b;
}

// Walks the stack and stores addresses only; names and lines are looked up later by
// Capture::resolve. `ip` is the entry address of the calling function and is compared with the
// symbol address of each frame.
__attribute__((noinline)) Backtrace Backtrace::create(void* ip) {
    Vec<BacktraceFrame> frames;
    Option<usize> actual_start;
    // Captured while this thread prints a backtrace (by a hook of a panic
    // raised there): the lock is taken, and waiting would never end.
    if (sys_common::backtrace::lock_held_by_current_thread()) return Backtrace(BacktraceStatus::Unsupported);
    {
        // Held for the walk alone: the block ends before the allocation below, so the lock is free
        // again by then.
        sys_common::backtrace::HeldLock held;
        backtrace_qr::trace_unsynchronized([&](const Frame& frame) {
            void* symbol_address = frame.symbol_address();
            frames.push(BacktraceFrame{RawFrame{Frame::copied(frame.ip(), frame.sp(), symbol_address)}, {}});
            // The frame has just been pushed, so len() is the index of the one after it: a match
            // at index 2 gives a start of 3. Only the first match counts, so the same function
            // further out on the stack does not move the start.
            if (symbol_address == ip && actual_start.is_none()) actual_start = frames.len();
            return true;
        });
    }
    // A walk that yields nothing is reported like the lock case above, so a Captured backtrace has
    // at least one frame. If frames exist but none matched `ip`, the start falls back to 0 and
    // nothing is skipped.
    if (frames.is_empty()) return Backtrace(BacktraceStatus::Unsupported);
    // The Once cannot move, so the capture is built in its heap block.
    auto* block = reinterpret_cast<detail::LazilyResolvedCapture*>(
        alloc::alloc::exchange_malloc(sizeof(detail::LazilyResolvedCapture), alignof(detail::LazilyResolvedCapture)));
    ::new (static_cast<void*>(block)) detail::LazilyResolvedCapture{
        sync::Once(), detail::Capture{actual_start.unwrap_or(0), false, static_cast<Vec<BacktraceFrame>&&>(frames)}};
    // Status and box are set together. The formatters below rely on this: they dereference
    // captured_ without a check once the status is Captured.
    Backtrace b(BacktraceStatus::Captured);
    b.captured_ = Box<detail::LazilyResolvedCapture>::from_raw(block);
    return b;
}

void detail::Capture::resolve() {
    if (resolved) return;
    // Set before the lock check, so a capture first resolved while this thread holds the lock
    // keeps its bare addresses for good.
    resolved = true;
    // Frames stay without symbols rather than wait for a lock this thread
    // holds (see create).
    if (sys_common::backtrace::lock_held_by_current_thread()) return;
    sys_common::backtrace::HeldLock held;
    for (BacktraceFrame& frame : frames) {
        // Inlined calls share one address, so the callback can run several times for a frame and
        // appends a symbol each time. Names are copied into owned vectors because the capture
        // outlives the callback. A frame with no match keeps an empty list.
        backtrace_qr::resolve_frame(frame.frame.actual, [&](const backtrace_qr::Symbol& s) {
            BacktraceSymbol symbol{
                s.name_bytes().map([](Bytes b) { return Vec<u8>::from(b); }),
                s.filename_raw().map([](Bytes b) { return BytesOrWide::bytes(Vec<u8>::from(b)); }),
                s.lineno(),
                s.colno(),
            };
            frame.symbols.push(static_cast<BacktraceSymbol&&>(symbol));
        });
    }
}

// The first use may be slow despite the const, since force() resolves the symbols. Disabled and
// unsupported backtraces give an empty slice. The slice points into the capture, so it must not
// outlive this object.
Slice<const BacktraceFrame> Backtrace::frames() const {
    if (captured_.is_none()) return {};
    return (*captured_)->force().frames.as_slice();
}

}  // namespace quor::std::backtrace

namespace quor::core::fmt {
namespace {
// Declared ahead of its definition so that Debug can be specialized for it before any code prints
// one.
struct FrameFields;
}
template <>
struct Debug<FrameFields> {
    static Result fmt(const FrameFields& fr, Formatter& f);
};

using std::backtrace::Backtrace;
using std::backtrace::BacktraceStatus;
using std::backtrace_qr::BytesOrWideString;
using std::backtrace_qr::PrintFmt;

namespace {

BytesOrWideString view(const std::backtrace::BytesOrWide& name) {
    return name.kind() == std::backtrace::BytesOrWide::Kind::Bytes ? BytesOrWideString::bytes(name.as_bytes())
                                                                   : BytesOrWideString::wide(name.as_wide());
}

// A failed lookup becomes None rather than an error, so a backtrace still prints when the working
// directory has been deleted.
Option<std::path::PathBuf> current_dir() {
    auto cwd = std::env::current_dir();
    if (cwd.is_err()) return None;
    return static_cast<decltype(cwd)&&>(cwd).unwrap_unchecked();
}

// A copied frame's Debug form: "Frame { ip: 0x..., symbol_address: 0x... }".
struct FrameFields {
    void* ip;
    void* symbol_address;
};

}  // namespace

Result Debug<FrameFields>::fmt(const FrameFields& fr, Formatter& f) {
    return f.debug_struct_field2_finish("Frame", "ip", ArgumentV1::debug(fr.ip), "symbol_address",
                                        ArgumentV1::debug(fr.symbol_address));
}

// The plain form starts at the caller's frame; the alternate form, {:#}, starts at index 0 and so
// includes the frames of the capture itself.
Result Display<Backtrace>::fmt(const Backtrace& b, Formatter& f) {
    switch (b.status_) {
        case BacktraceStatus::Unsupported: return f.write_str("unsupported backtrace");
        case BacktraceStatus::Disabled: return f.write_str("disabled backtrace");
        case BacktraceStatus::Captured: break;
    }
    std::backtrace::detail::Capture& capture = (*b.captured_)->force();
    bool full = f.alternate();
    PrintFmt style = full ? PrintFmt::Full : PrintFmt::Short;
    usize first = full ? 0 : capture.actual_start;
    Option<std::path::PathBuf> cwd = current_dir();
    // Holds references to style and cwd, which are declared before `out` and so outlive it. The
    // directory is looked up once here, not for each frame.
    auto print_path = [&](Formatter& pf, BytesOrWideString file) {
        return std::sys_common::backtrace::output_filename(pf, file, style, cwd.map([](const std::path::PathBuf& p) { return p.as_path(); }));
    };
    std::backtrace_qr::BacktraceFmt out(f, style, print_path);
    QUOR_TRY(out.add_context());
    for (usize i = first; i < capture.frames.len(); ++i) {
        const std::backtrace::BacktraceFrame& frame = capture.frames[i];
        // One frame printer serves all symbols of a captured frame, so inlined calls are printed
        // as parts of the same frame.
        std::backtrace_qr::BacktraceFrameFmt ff = out.frame();
        // An unresolved frame is still printed, with its address alone, so the trace shows no
        // silent gap.
        if (frame.symbols.is_empty()) {
            QUOR_TRY(ff.print_raw(frame.frame.ip(), nullptr, None, None));
            continue;
        }
        for (const std::backtrace::BacktraceSymbol& s : frame.symbols) {
            Option<std::backtrace_qr::SymbolName> name =
                s.name.map([](const Vec<u8>& n) { return std::backtrace_qr::SymbolName::new_(n.as_slice()); });
            Option<BytesOrWideString> file = s.filename.map([](const std::backtrace::BytesOrWide& n) { return view(n); });
            QUOR_TRY(ff.print_raw_with_column(frame.frame.ip(), name.is_some() ? &*name : nullptr, file, s.lineno, s.colno));
        }
    }
    return out.finish();
}

// Unlike Display, this starts at the caller's frame even in the alternate form, and a frame
// without symbols adds nothing to the list.
Result Debug<Backtrace>::fmt(const Backtrace& b, Formatter& f) {
    switch (b.status_) {
        case BacktraceStatus::Unsupported: return f.write_str("<unsupported>");
        case BacktraceStatus::Disabled: return f.write_str("<disabled>");
        case BacktraceStatus::Captured: break;
    }
    std::backtrace::detail::Capture& capture = (*b.captured_)->force();
    QUOR_TRY(f.write_str("Backtrace "));
    auto list = f.debug_list();
    for (usize i = capture.actual_start; i < capture.frames.len(); ++i) {
        const std::backtrace::BacktraceFrame& frame = capture.frames[i];
        if (frame.frame.ip() == nullptr) continue;
        for (const std::backtrace::BacktraceSymbol& s : frame.symbols) list.entry(s);
    }
    return list.finish();
}

Result Debug<BacktraceStatus>::fmt(BacktraceStatus s, Formatter& f) {
    switch (s) {
        case BacktraceStatus::Unsupported: return f.write_str("Unsupported");
        case BacktraceStatus::Disabled: return f.write_str("Disabled");
        default: return f.write_str("Captured");
    }
}

Result Debug<std::backtrace::BacktraceSymbol>::fmt(const std::backtrace::BacktraceSymbol& s, Formatter& f) {
    QUOR_TRY(f.write_str("{ "));
    if (s.name.is_some()) {
        auto name = std::backtrace_qr::SymbolName::new_(s.name->as_slice());
        QUOR_TRY(write(f, "fn: \"{:#}\""_f, name));
    } else {
        QUOR_TRY(f.write_str("fn: <unknown>"));
    }
    if (s.filename.is_some()) QUOR_TRY(write(f, ", file: \"{:?}\""_f, *s.filename));
    if (s.lineno.is_some()) QUOR_TRY(write(f, ", line: {}"_f, *s.lineno));
    return f.write_str(" }");
}

Result Debug<std::backtrace::BacktraceFrame>::fmt(const std::backtrace::BacktraceFrame& frame, Formatter& f) {
    auto list = f.debug_list();
    for (const std::backtrace::BacktraceSymbol& s : frame.symbols) list.entry(s);
    return list.finish();
}

// The addresses go through FrameFields so that the frame prints as a named struct inside the
// tuple, as in Actual(Frame { ... }).
Result Debug<std::backtrace::RawFrame>::fmt(const std::backtrace::RawFrame& frame, Formatter& f) {
    FrameFields fields{frame.actual.ip(), frame.actual.symbol_address()};
    return f.debug_tuple_field1_finish("Actual", fields);
}

// Looks up the current directory on each call, unlike Display, which does so once for a whole
// backtrace.
Result Debug<std::backtrace::BytesOrWide>::fmt(const std::backtrace::BytesOrWide& name, Formatter& f) {
    Option<std::path::PathBuf> cwd = current_dir();
    return std::sys_common::backtrace::output_filename(f, view(name), PrintFmt::Short, cwd.map([](const std::path::PathBuf& p) { return p.as_path(); }));
}

}  // namespace quor::core::fmt
