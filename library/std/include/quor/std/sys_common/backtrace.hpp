// Panic-time backtraces: the printer the default panic hook uses, its
// lock, and the frame markers that bound the short form.
//
// The short form shows the frames between the panic machinery (everything
// up to the frame of __quor_end_short_backtrace) and the entry of user code
// (the frame of __quor_begin_short_backtrace and all outside it), at most
// MAX_NB_FRAMES of them, with file names under the current directory
// shortened to "./...". The full form shows every frame with its address.
#pragma once

#include <type_traits>

#include <quor/backtrace/print.hpp>
#include <quor/core/option.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/path.hpp>
#include <quor/std/sync/mutex.hpp>

extern "C" {
/// Calls body(data). The frame marks where user code begins: a short
/// backtrace stops here. Never inlined, never a tail call.
QUOR_API void __quor_begin_short_backtrace(void (*body)(void*), void* data);
/// Calls body(data). The frame marks the panic machinery: a short backtrace
/// starts after it.
QUOR_API void __quor_end_short_backtrace(void (*body)(void*), void* data);
}

namespace quor::std::io {
class Write;
}

namespace quor::std::sys_common::backtrace {

using backtrace_qr::BytesOrWideString;
using backtrace_qr::PrintFmt;

/// The frame limit of the short form.
constexpr usize MAX_NB_FRAMES = 100;

/// Serializes every walk, resolution and print of a backtrace: the
/// symbolizer's caches are shared by the whole process. Reentering from the
/// same thread deadlocks. A poisoned lock is taken as it is.
QUOR_API sync::MutexGuard<Unit> lock();

/// lock() for as long as it lives, with the thread marked as the holder: a
/// panic raised meanwhile (in the symbolizer, say) prints no backtrace
/// rather than wait for the lock its own thread holds.
class HeldLock {
   public:
    QUOR_API HeldLock();
    QUOR_API ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

   private:
    sync::MutexGuard<Unit> guard_;
};

/// True while this thread holds a HeldLock.
QUOR_API bool lock_held_by_current_thread();

/// Prints "stack backtrace:", the current thread's frames in `format` and,
/// in the short form, a closing note, all under lock(). Returns the first
/// write error; EDEADLK, printing nothing, when this thread already holds
/// the lock. Allocates (the symbolizer maps and parses files).
QUOR_API io::Result<Unit> print(io::Write& w, PrintFmt format);

/// Prints a file name: in the short form, an absolute name under `cwd` as
/// "./" and the rest; otherwise the path (invalid UTF-8 replaced). Names in
/// 16-bit units print "<unknown>".
QUOR_API core::fmt::Result output_filename(core::fmt::Formatter& f, BytesOrWideString file, PrintFmt format,
                                           Option<path::Path> cwd);

namespace detail {
template <class F>
auto through(void (*marker)(void (*)(void*), void*), F&& f) {
    using R = ::std::invoke_result_t<F&>;
    if constexpr (::std::is_void_v<R>) {
        marker([](void* p) { (*static_cast<::std::remove_reference_t<F>*>(p))(); }, &f);
    } else {
        struct Slot {
            ::std::remove_reference_t<F>* f;
            Option<R> out;
        } slot{&f, {}};
        marker([](void* p) { static_cast<Slot*>(p)->out = Option<R>((*static_cast<Slot*>(p)->f)()); }, &slot);
        return static_cast<Option<R>&&>(slot.out).unwrap_unchecked();
    }
}
}  // namespace detail

/// Runs f inside the begin marker and returns its result.
template <class F>
auto begin_short_backtrace(F&& f) {
    return detail::through(&__quor_begin_short_backtrace, static_cast<F&&>(f));
}
/// Runs f inside the end marker and returns its result.
template <class F>
auto end_short_backtrace(F&& f) {
    return detail::through(&__quor_end_short_backtrace, static_cast<F&&>(f));
}

}  // namespace quor::std::sys_common::backtrace
