// Thread identity, handles, the start of a spawned thread, and the text
// forms.
#include <quor/std/thread/mod.hpp>

#include <quor/std/io/stdio.hpp>

#include <quor/core/fmt/builders.hpp>
#include <quor/core/panic.hpp>
#include <quor/std/sys_common/thread_info.hpp>

namespace quor::std::thread {

namespace {
using core::sync::atomic::Ordering;

// The last identity handed out; ids only need to be unique, so relaxed.
constinit core::sync::atomic::AtomicU64 COUNTER{0};

constexpr char MOD_FILE[] = "library/std/src/thread/mod";
// sizeof counts the terminating null, which the length passed on must leave out.
Location mod_location(u32 line, u32 col) { return Location::internal_constructor(MOD_FILE, sizeof(MOD_FILE) - 1, line, col); }
}  // namespace

// COUNTER starts at 0 and the new id is the old count plus one, so the first id is 1. Id 0 is
// never handed out here, which lets thread_info use 0 for "not the main thread".
ThreadId ThreadId::new_() {
    u64 last = COUNTER.load(Ordering::Relaxed);
    for (;;) {
        // Checked before the increment, so an exhausted counter stays at its maximum and later
        // calls panic too, instead of wrapping round and repeating ids.
        if (last == u64(-1)) [[unlikely]]
            core::panicking::panic("failed to generate unique thread ID: bitspace exhausted", mod_location(1117, 13));
        // The weak exchange may fail even without a competing thread. Either way r.value is the
        // count it found, and the next round starts from that.
        auto r = COUNTER.compare_exchange_weak(last, last + 1, Ordering::Relaxed, Ordering::Relaxed);
        if (r.ok) return ThreadId(last + 1);
        last = r.value;
    }
}

Thread Thread::new_(Option<::quor::alloc::ffi::CString> name) {
    return Thread(Arc<detail::Inner>::emplace(static_cast<Option<::quor::alloc::ffi::CString>&&>(name), ThreadId::new_()));
}

// Uses an id drawn earlier instead of taking a new one. The main thread's record is built this
// way, so it carries the id that mark_main_thread reserved however late the record is made.
Thread Thread::with_id(Option<::quor::alloc::ffi::CString> name, u64 id) {
    return Thread(Arc<detail::Inner>::emplace(static_cast<Option<::quor::alloc::ffi::CString>&&>(name), ThreadId(id)));
}

// The record is created on first use, so None here means that the thread-local slot itself can no
// longer be reached.
Thread current() {
    Option<Thread> t = sys_common::thread_info::current_thread();
    if (t.is_none()) [[unlikely]]
        core::panicking::panic(
            "use of std::thread::current() is not possible after the thread's local data has been destroyed",
            mod_location(700, 9));
    return static_cast<Option<Thread>&&>(t).unwrap_unchecked();
}

namespace detail {

OutputCapture inherit_output_capture() {
    // The capture is read by taking it out: None goes in, the old stream comes back, is cloned for
    // the new thread, and is then put back. In between, this thread has no capture.
    Option<io::LocalStream> mine = io::stdio::set_output_capture(None);
    Option<io::LocalStream> theirs = mine.is_some() ? Option<io::LocalStream>(mine->clone()) : None;
    (void)io::stdio::set_output_capture(static_cast<Option<io::LocalStream>&&>(mine));
    return OutputCapture{static_cast<Option<io::LocalStream>&&>(theirs)};
}
void install_output_capture(OutputCapture capture) {
    (void)io::stdio::set_output_capture(static_cast<Option<io::LocalStream>&&>(capture.stream));
}

// The order matters: the name is read before the last step moves the handle away. That step aborts
// the process if the thread already has a record, so nothing that runs earlier on this thread may
// call current().
void start_thread(Thread their_thread, OutputCapture capture) {
    if (auto name = their_thread.cname(); name.is_some()) sys::unix::thread::Thread::set_name(*name);
    install_output_capture(static_cast<OutputCapture&&>(capture));
    sys_common::thread_info::set(sys::unix::thread::guard::current(), static_cast<Thread&&>(their_thread));
}

Option<::quor::alloc::ffi::CString> thread_name(Option<String> name) {
    if (name.is_none()) return None;
    // A name such as "a\0b" makes the conversion fail, and the expect below turns that into a
    // panic.
    auto c = ::quor::alloc::ffi::CString::new_(static_cast<Option<String>&&>(name).unwrap_unchecked().into_bytes());
    return Option<::quor::alloc::ffi::CString>(static_cast<decltype(c)&&>(c).expect("thread name may not contain interior null bytes"));
}

void ScopeData::increment_num_running_threads() const {
    // Checked after the fact: the count is far below the point where it
    // could wrap, and a rejected spawn undoes its own increment.
    if (isize(num_running_threads.fetch_add(1, Ordering::Relaxed)) < 0) [[unlikely]] {
        // Passes false because no thread ran, so the scope must not be reported as panicked.
        decrement_num_running_threads(false);
        static constexpr char FILE[] = "library/std/src/thread/scoped";
        core::panicking::panic("too many running threads in thread scope",
                               Location::internal_constructor(FILE, sizeof(FILE) - 1, 51, 13));
    }
}

void ScopeData::decrement_num_running_threads(bool panicked) const {
    // Stored before the release decrement below. The waiter's acquire load of 0 therefore makes
    // the flag visible, and check_scope can read it relaxed.
    if (panicked) a_thread_panicked.store(true, Ordering::Relaxed);
    // fetch_sub returns the count before the decrement: going from 2 to 1 wakes nobody, while an
    // old value of 1 means the last thread has ended and the waiter is unparked.
    if (num_running_threads.fetch_sub(1, Ordering::Release) == 1) main_thread.unpark();
}

}  // namespace detail

}  // namespace quor::std::thread

namespace quor::core::fmt {

Result Debug<std::thread::ThreadId>::fmt(std::thread::ThreadId id, Formatter& f) {
    return f.debug_tuple_field1_finish("ThreadId", id.as_u64().get());
}

Result Debug<std::thread::Thread>::fmt(const std::thread::Thread& t, Formatter& f) {
    const std::thread::ThreadId id = t.id();
    const Option<Str> name = t.name();
    return f.debug_struct("Thread").field("id", id).field("name", name).finish_non_exhaustive();
}

Result Debug<std::thread::Builder>::fmt(const std::thread::Builder& b, Formatter& f) {
    const Option<Str> name = b.name_str();
    const Option<usize> stack = b.stack_size_value();
    return f.debug_struct_field2_finish("Builder", "name", name, "stack_size", stack);
}

}  // namespace quor::core::fmt
