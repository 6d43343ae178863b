// The Once engine's slow path.
#include <quor/std/sys_common/once/futex.hpp>

#include <quor/core/panicking.hpp>
#include <quor/core/str.hpp>
#include <quor/std/sys/unix/futex.hpp>

namespace quor::std::sys_common::once::futex {

using sys::unix::futex::futex_wait;
using sys::unix::futex::futex_wake_all;

namespace {

// Publishes the outcome of a run, normally or while its panic unwinds, and
// wakes the sleepers if any queued.
class CompletionGuard {
   public:
    explicit CompletionGuard(u32* state) : state_(state) {}
    CompletionGuard(const CompletionGuard&) = delete;
    ~CompletionGuard() {
        // The release half of this exchange pairs with the acquire loads in Once::call, so a
        // caller that reads COMPLETE also sees everything f wrote. An old value of RUNNING means
        // no caller queued, and the wake is skipped.
        if (__atomic_exchange_n(state_, set_state_on_drop_to, __ATOMIC_RELEASE) == QUEUED) futex_wake_all(state_);
    }
    // Stays POISONED unless f returns normally, so a panic that unwinds through the guard poisons
    // the Once.
    u32 set_state_on_drop_to = POISONED;

   private:
    u32* state_;
};

[[noreturn]] QUOR_COLD void invalid_state() {
    core::panicking::panic(Str("internal error: entered unreachable code: state is never set to invalid values"));
}

}  // namespace

void Once::call(bool ignore_poisoning, void (*f)(void*, const OnceState&), void* context, const Location& caller) {
    u32 s = __atomic_load_n(&state, __ATOMIC_ACQUIRE);
    for (;;) {
        switch (s) {
            case POISONED:
                if (!ignore_poisoning) core::panicking::panic(Str("Once instance has previously been poisoned"), caller);
                [[fallthrough]];
            case INCOMPLETE: {
                // On failure the exchange writes the value it found into s, and the switch runs
                // again on that. On success s keeps the old state, which the poison check for
                // once_state needs.
                if (!__atomic_compare_exchange_n(&state, &s, RUNNING, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
                    continue;
                CompletionGuard guard(&state);
                OnceState once_state(s == POISONED);
                f(context, once_state);
                guard.set_state_on_drop_to = once_state.set_state_to();
                return;
            }
            case RUNNING:
                // A waiter has to announce itself before it sleeps: if the state stayed RUNNING,
                // the guard would skip the wake and the waiter would sleep on.
                if (!__atomic_compare_exchange_n(&state, &s, QUEUED, false, __ATOMIC_RELAXED, __ATOMIC_ACQUIRE))
                    continue;
                [[fallthrough]];
            case QUEUED:
                // Sleeps only while the state is still QUEUED, so a completion just before the
                // wait is not missed. Wake-ups can be spurious, hence the reload.
                futex_wait(&state, QUEUED, {});
                s = __atomic_load_n(&state, __ATOMIC_ACQUIRE);
                continue;
            case COMPLETE: return;
            default: invalid_state();
        }
    }
}

}  // namespace quor::std::sys_common::once::futex
