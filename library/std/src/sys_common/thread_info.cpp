// The thread record: a thread-local slot, filled by the thread's start (or
// lazily), released by the thread-local destructors at thread exit.
#include <quor/std/sys_common/thread_info.hpp>

#include <quor/core/panic.hpp>
#include <quor/std/rt.hpp>
#include <quor/std/thread/local.hpp>

namespace quor::std::sys_common::thread_info {

namespace {

struct ThreadInfo {
    Option<Guard> stack_guard;
    std::thread::Thread thread;
};

// The record with a borrow flag: the slot is handed out by reference, and
// a nested use (through code run while it is borrowed) must not see it
// half-made.
struct Slot {
    bool borrowed = false;
    Option<ThreadInfo> info;

    Slot() = default;
    Slot(Slot&&) = default;
    Slot& operator=(Slot&&) = default;
    ~Slot() {
        // The overflow handler must not read the name after it is gone.
        if (info.is_some()) sys::unix::stack_overflow::record_current_thread(info->stack_guard, Str());
    }
};

QUOR_THREAD_LOCAL(Slot, THREAD_INFO);

// The identity kept for the main thread's record, on that thread only (0
// elsewhere).
constinit thread_local u64 MAIN_THREAD_ID = 0;

std::thread::Thread new_record() {
    if (MAIN_THREAD_ID == 0) return std::thread::Thread::new_(None);
    auto name = alloc::ffi::CString::new_(Str("main"));
    if (name.is_err()) rt::rtabort("unwrap failed: CString::new(\"main\") = {:?}"_f, name.error());
    return std::thread::Thread::with_id(Option<alloc::ffi::CString>(static_cast<decltype(name)&&>(name).unwrap_unchecked()),
                                        MAIN_THREAD_ID);
}

class Borrow {
   public:
    explicit Borrow(Slot& s, const Location& loc = Location::caller()) : s_(s) {
        if (s.borrowed) [[unlikely]]
            core::panicking::panic("already borrowed", loc);
        s.borrowed = true;
    }
    ~Borrow() { s_.borrowed = false; }
    Borrow(const Borrow&) = delete;

   private:
    Slot& s_;
};

}  // namespace

Option<std::thread::Thread> current_thread() {
    auto r = THREAD_INFO.try_with([](Slot& s) -> std::thread::Thread {
        Borrow b(s);
        if (s.info.is_none()) s.info = Option<ThreadInfo>(ThreadInfo{None, new_record()});
        return s.info->thread.clone();
    });
    if (r.is_err()) return None;
    return Option<std::thread::Thread>(static_cast<decltype(r)&&>(r).unwrap_unchecked());
}

Option<Guard> stack_guard() {
    auto r = THREAD_INFO.try_with([](Slot& s) -> Option<Guard> {
        Borrow b(s);
        return s.info.is_some() ? s.info->stack_guard : None;
    });
    if (r.is_err()) return None;
    return r.value();
}

namespace {
// Stores the record; false (and nothing stored) when there is one and
// `fatal_if_set` is false, which is fatal for `set`.
bool store(Option<Guard> stack_guard, std::thread::Thread& thread, bool fatal_if_set) {
    return THREAD_INFO.with([&](Slot& s) {
        Borrow b(s);
        if (s.info.is_some()) {
            if (fatal_if_set) rt::rtabort("assertion failed: thread_info.is_none()"_f);
            return false;
        }
        s.info = Option<ThreadInfo>(ThreadInfo{stack_guard, static_cast<std::thread::Thread&&>(thread)});
        // The overflow handler names the thread from here on.
        Option<Str> name = s.info->thread.name();
        sys::unix::stack_overflow::record_current_thread(stack_guard, name.is_some() ? *name : Str());
        return true;
    });
}
}  // namespace

void mark_main_thread() { MAIN_THREAD_ID = std::thread::ThreadId::new_().as_u64().get(); }

void set(Option<Guard> stack_guard, std::thread::Thread thread) { (void)store(stack_guard, thread, true); }

bool set_if_unset(Option<Guard> stack_guard, std::thread::Thread thread) { return store(stack_guard, thread, false); }

}  // namespace quor::std::sys_common::thread_info
