// The default stack size, read once from QUOR_MIN_STACK.
#include <quor/std/sys_common/thread.hpp>

#include <quor/core/str.hpp>
#include <quor/core/sync/atomic.hpp>
#include <quor/std/sys/unix/os.hpp>
#include <quor/std/sys/unix/thread.hpp>

namespace quor::std::sys_common::thread {

namespace {
using core::sync::atomic::Ordering;
// The size plus one; 0 until the first call has computed it. Racing first
// calls compute the same value, so a plain store is enough.
constinit core::sync::atomic::AtomicUsize MIN{0};
}  // namespace

usize min_stack() {
    const usize cached = MIN.load(Ordering::Relaxed);
    if (cached != 0) return cached - 1;
    usize amt = sys::unix::thread::DEFAULT_MIN_STACK_SIZE;
    auto value = sys::unix::os::getenv("QUOR_MIN_STACK");
    if (value.is_some()) {
        auto text = Str::from_utf8(value->as_bytes());
        if (text.is_ok()) {
            auto parsed = text.value().parse<usize>();
            if (parsed.is_ok()) amt = parsed.value();
        }
    }
    // usize::MAX would store 0 and read as "not computed": it stays uncached.
    MIN.store(amt + 1, Ordering::Relaxed);
    return amt;
}

}  // namespace quor::std::sys_common::thread
