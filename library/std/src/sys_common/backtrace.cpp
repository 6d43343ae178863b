// Panic-time backtraces and the two frame markers. The empty asm after each
// marker's call keeps it from becoming a tail call, so the marker's frame
// is really on the stack.
#include <quor/std/sys_common/backtrace.hpp>

#include <errno.h>

#include <quor/backtrace/backtrace.hpp>
#include <quor/std/env.hpp>
#include <quor/std/io/traits.hpp>

extern "C" {

// Marks the outer end of the interesting stack: callers run their code through it, and print_fmt
// stops a short trace at the frame whose symbol contains this name. Inlining or cloning could lose
// the frame or change the symbol, and C linkage keeps the name plain for the text search.
__attribute__((noinline, noclone)) void __quor_begin_short_backtrace(void (*body)(void*), void* data) {
    body(data);
    asm volatile("" ::: "memory");
}

// The inner counterpart: frames below this one, nearer the point of capture, stay hidden in a
// short trace, and printing begins with its caller.
__attribute__((noinline, noclone)) void __quor_end_short_backtrace(void (*body)(void*), void* data) {
    body(data);
    asm volatile("" ::: "memory");
}

}  // extern "C"

namespace quor::std::sys_common::backtrace {

using core::fmt::Formatter;
using backtrace_qr::Frame;
using backtrace_qr::Symbol;

namespace {

// Guards no data, only the right to print; hence the Unit payload.
constinit sync::Mutex<Unit> LOCK(Unit{});
// Set and cleared by HeldLock alone; a guard taken straight from lock() does not show here.
constinit thread_local bool HOLDING = false;  // this thread holds a HeldLock

// The stack printed through a Formatter, so that a write error stops the
// walk and comes back as the print's result.
struct DisplayBacktrace {
    PrintFmt format;
};

// Declared early because the Display specialization must sit in core::fmt, between the two halves
// of this namespace.
core::fmt::Result print_fmt(Formatter& f, PrintFmt format);

}  // namespace
}  // namespace quor::std::sys_common::backtrace

namespace quor::core::fmt {
template <>
struct Display<std::sys_common::backtrace::DisplayBacktrace> {
    static Result fmt(const std::sys_common::backtrace::DisplayBacktrace& d, Formatter& f) {
        return std::sys_common::backtrace::print_fmt(f, d.format);
    }
};
}  // namespace quor::core::fmt

namespace quor::std::sys_common::backtrace {
namespace {

core::fmt::Result print_fmt(Formatter& f, PrintFmt format) {
    // Read once, before the walk. When it fails, `here` is None and file names print in full.
    auto cwd = env::current_dir();
    Option<path::Path> here = cwd.is_ok() ? Option<path::Path>(cwd->as_path()) : None;
    auto print_path = [&](Formatter& pf, BytesOrWideString file) { return output_filename(pf, file, format, here); };

    QUOR_TRY(f.write_str("stack backtrace:\n"));
    backtrace_qr::BacktraceFmt bt(f, format, print_path);
    QUOR_TRY(bt.add_context());
    bool short_form = format == PrintFmt::Short;
    // The walk goes from the innermost frame outwards, so a short trace stays silent until the end
    // marker turns this on.
    bool start = !short_form;
    usize idx = 0;
    core::fmt::Result res = Ok(Unit{});
    backtrace_qr::trace_unsynchronized([&](const Frame& frame) {
        // idx counts visited frames, printed or not, so hidden frames use up the limit too.
        if (short_form && idx > MAX_NB_FRAMES) return false;
        bool hit = false;
        bool stop = false;
        // One formatter per frame: the callers inlined into it print as
        // further name lines under the frame's number.
        Option<backtrace_qr::BacktraceFrameFmt> out;
        backtrace_qr::resolve_frame(frame, [&](const Symbol& symbol) {
            // Set even for a marker or a hidden symbol, so that such a frame is not printed as a
            // raw address below.
            hit = true;
            if (short_form) {
                if (Option<backtrace_qr::SymbolName> name = symbol.name(); name.is_some()) {
                    if (Option<Str> text = name->as_str(); text.is_some()) {
                        if (start && text->contains("__quor_begin_short_backtrace")) {
                            // The return leaves only the symbol callback; `stop` carries the
                            // decision to the frame callback, which ends the walk.
                            stop = true;
                            return;
                        }
                        if (text->contains("__quor_end_short_backtrace")) {
                            start = true;
                            return;
                        }
                    }
                }
            }
            if (start && res.is_ok()) {
                if (out.is_none()) out.insert(bt.frame());
                res = out->symbol(frame, symbol);
            }
        });
        if (stop) return false;
        // A frame without symbols still shows its address. In short form that needs `start`, so a
        // program in which no names resolve prints no frames at all.
        if (!hit && start && res.is_ok()) res = bt.frame().print_raw(frame.ip(), nullptr, None, None);
        idx += 1;
        return res.is_ok();
    });
    QUOR_TRY(res);
    QUOR_TRY(bt.finish());
    if (short_form)
        QUOR_TRY(f.write_str(
            "note: Some details are omitted, run with `QUOR_BACKTRACE=full` for a verbose backtrace.\n"));
    return Ok(Unit{});
}

}  // namespace

sync::MutexGuard<Unit> lock() {
    auto r = LOCK.lock();
    if (r.is_ok()) return static_cast<decltype(r)&&>(r).unwrap_unchecked();
    // A poisoned lock is taken all the same: there is no data behind it that a panic could have
    // left half changed.
    return static_cast<decltype(r)&&>(r).unwrap_err_unchecked().into_inner();
}

HeldLock::HeldLock() : guard_(lock()) { HOLDING = true; }
// The flag falls before the member guard_ is destroyed and unlocks, so it is true only while the
// lock is held.
HeldLock::~HeldLock() { HOLDING = false; }

bool lock_held_by_current_thread() { return HOLDING; }

io::Result<Unit> print(io::Write& w, PrintFmt format) {
    // A panic raised while this thread prints would otherwise wait on its own lock forever.
    if (HOLDING) return Err(io::Error::from_raw_os_error(EDEADLK));
    HeldLock held;
    return io::write(w, "{}"_f, DisplayBacktrace{format});
}

core::fmt::Result output_filename(Formatter& f, BytesOrWideString file, PrintFmt format, Option<path::Path> cwd) {
    if (file.kind() == BytesOrWideString::Kind::Wide) return f.write_str("<unknown>");
    path::Path p = path::Path::from_bytes(file.as_bytes());
    if (format == PrintFmt::Short && p.is_absolute() && cwd.is_some()) {
        // With the working directory /work/app, /work/app/src/a.cpp prints as ./src/a.cpp. A file
        // outside it, or a remainder that is not UTF-8, falls through to the full path.
        if (auto rest = p.strip_prefix(*cwd); rest.is_ok()) {
            if (auto text = core::str::from_utf8(rest->as_bytes()); text.is_ok())
                return core::fmt::write(f, ".{}{}"_f, Str("/"), *text);
        }
    }
    return core::fmt::write(f, "{}"_f, p.display());
}

}  // namespace quor::std::sys_common::backtrace
