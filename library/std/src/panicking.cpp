// The panic handler: payloads, counters, the default hook, and the hand-over
// to the unwinder.
#include <quor/std/panicking.hpp>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include <quor/alloc/string.hpp>
#include <quor/panic_runtime/panic_runtime.hpp>
#include <quor/std/io/stdio.hpp>
#include <quor/std/panic.hpp>
#include <quor/std/rt.hpp>
#include <quor/std/sync/rwlock.hpp>
#include <quor/std/sys/unix/os.hpp>
#include <quor/std/sys/unix/stdio.hpp>
#include <quor/std/io/traits.hpp>
#include <quor/std/sys_common/backtrace.hpp>
#include <quor/std/sys_common/thread_info.hpp>

namespace quor::std::panicking {

namespace panic_count {

constinit usize GLOBAL_PANIC_COUNT = 0;

namespace {
// Plain thread-local word: no destructor, no lazy initialisation.
constinit thread_local usize LOCAL_PANIC_COUNT = 0;
}  // namespace

Increase increase() {
    usize previous = __atomic_fetch_add(&GLOBAL_PANIC_COUNT, 1, __ATOMIC_RELAXED);
    if (previous & ALWAYS_ABORT_FLAG) return Increase{true, previous & ~ALWAYS_ABORT_FLAG};
    return Increase{false, ++LOCAL_PANIC_COUNT};
}

void decrease() {
    __atomic_fetch_sub(&GLOBAL_PANIC_COUNT, 1, __ATOMIC_RELAXED);
    --LOCAL_PANIC_COUNT;
}

void set_always_abort() { __atomic_fetch_or(&GLOBAL_PANIC_COUNT, ALWAYS_ABORT_FLAG, __ATOMIC_RELAXED); }

usize get_count() { return LOCAL_PANIC_COUNT; }

bool is_zero_slow_path() { return LOCAL_PANIC_COUNT == 0; }

}  // namespace panic_count

namespace {
// The message of this thread's innermost abort_on_panic edge, or null.
// A panic that cannot start unwinding inside such an edge never reaches its
// catch; the edge's message then names what failed.
constinit thread_local const Str* FATAL_EDGE = nullptr;
}  // namespace

namespace detail {
const Str* set_fatal_edge(const Str* message) {
    const Str* outer = FATAL_EDGE;
    FATAL_EDGE = message;
    return outer;
}

void panicked_at_edge(Str message) { rt::rtabort("{}"_f, message); }
}  // namespace detail

namespace {

using core::panic::BoxMeUp;
using core::panic::RawBoxAny;

/// The payload of a formatted message, rendered once, on first use.
class PanicPayload final : public BoxMeUp {
   public:
    explicit PanicPayload(const core::fmt::Arguments* inner) : inner_(inner) {}

    RawBoxAny take_box() override {
        String& s = fill();
        String taken = static_cast<String&&>(s);
        s = String();
        return BoxAny::new_(static_cast<String&&>(taken)).into_raw();
    }
    core::any::DynAny get() override { return core::any::DynAny::of(fill()); }

   private:
    String& fill() {
        if (string_.is_none()) {
            String s;
            (void)core::fmt::write(s, *inner_);  // a failing form leaves what it wrote
            string_ = Option<String>(static_cast<String&&>(s));
        }
        return *string_;
    }
    const core::fmt::Arguments* inner_;
    Option<String> string_;
};

/// The payload of a literal message: a static text.
class StrPanicPayload final : public BoxMeUp {
   public:
    explicit StrPanicPayload(Str text) : text_(text) {}
    RawBoxAny take_box() override { return BoxAny::new_(text_).into_raw(); }
    core::any::DynAny get() override { return core::any::DynAny::of(text_); }

   private:
    Str text_;
};

/// An existing payload handed on again; leaves an empty box behind.
class RewrapBox final : public BoxMeUp {
   public:
    explicit RewrapBox(BoxAny payload) : payload_(static_cast<BoxAny&&>(payload)) {}
    RawBoxAny take_box() override {
        BoxAny taken = static_cast<BoxAny&&>(payload_);
        payload_ = BoxAny::new_(Unit{});
        return static_cast<BoxAny&&>(taken).into_raw();
    }
    core::any::DynAny get() override { return payload_.as_dyn(); }

   private:
    BoxAny payload_;
};

constinit bool FIRST_PANIC = true;

// The name of the thread for the message, from its record while that is
// usable; the handle keeps the name alive while it is printed.
Str thread_name(const Option<thread::Thread>& t) {
    if (t.is_some())
        if (Option<Str> name = t->name(); name.is_some()) return *name;
    return "<unnamed>";
}

Str payload_text(core::any::DynAny payload) {
    if (const Str* s = payload.downcast_ref<Str>()) return *s;
    if (const String* s = payload.downcast_ref<String>()) return s->as_str();
    return "Box<dyn Any>";
}

// The hook in effect: the default one while `call` is null. Held as raw
// parts so that the static needs no destructor (a hook may run while the
// process exits).
using Hook = PanicHook::Raw;
constinit sync::RwLock<Hook> HOOK(Hook{nullptr, nullptr, nullptr});

// Hooks see a poisoned lock as it is: a panic elsewhere must not stop
// later panics from being reported.
template <class G>
G ignore_poison(sync::LockResult<G> r) {
    if (r.is_ok()) return static_cast<sync::LockResult<G>&&>(r).unwrap_unchecked();
    return static_cast<sync::LockResult<G>&&>(r).unwrap_err_unchecked().into_inner();
}

// Runs the hook under the read lock, so set_hook waits for it to finish.
void run_hook(const core::panic::PanicInfo& info) {
    auto hook = ignore_poison(HOOK.read());
    if (hook->call == nullptr)
        default_hook(info);
    else
        hook->call(hook->data, info);
}

// The hook after `replacement` went in; dropped by the caller once the
// lock is released, so that a panicking destructor cannot deadlock on it.
PanicHook swap_hook(PanicHook replacement) {
    if (panicking()) {
        static constexpr Location here =
            Location::internal_constructor("library/std/src/panicking", sizeof("library/std/src/panicking") - 1, 134, 9);
        { PanicHook drop = static_cast<PanicHook&&>(replacement); }
        core::panicking::panic(Str("cannot modify the panic hook from a panicking thread"), here);
    }
    Hook previous;
    {
        auto hook = ignore_poison(HOOK.write());
        previous = *hook;
        *hook = static_cast<PanicHook&&>(replacement).into_raw();
    }
    return PanicHook::from_raw(previous);
}

// The hook's output on standard error, composed a line at a time: each
// line goes out in one write(2) (a longer one in buffer-sized pieces), so
// the lines of a panic are not cut into the pieces they are formatted from,
// nor mixed with another thread's. Takes no lock, allocates nothing.
class PanicOutput final : public io::Write {
   public:
    PanicOutput() = default;
    PanicOutput(const PanicOutput&) = delete;
    PanicOutput& operator=(const PanicOutput&) = delete;
    ~PanicOutput() { (void)flush(); }

    io::Result<usize> write(Bytes buf) override {
        usize n = buf.len() < CAP - len_ ? buf.len() : CAP - len_;
        __builtin_memcpy(buf_ + len_, buf.as_ptr(), n);
        len_ += n;
        if (len_ == CAP || (n && buf_[len_ - 1] == '\n')) QUOR_TRY(flush());
        return Ok(n);
    }
    io::Result<Unit> flush() override {
        usize n = len_;
        len_ = 0;
        if (int e = sys::unix::stdio::write_all_raw(2, Bytes(buf_, n)); e != 0)
            return Err(io::Error::from_raw_os_error(e));
        return Ok(Unit{});
    }

   private:
    static constexpr usize CAP = 512;
    u8 buf_[CAP];
    usize len_ = 0;
};

template <core::fmt::FixedString S, class... A>
void print_raw(core::fmt::FormatString<S> fmt, const A&... values) {
    rt::rtprintpanic(fmt, values...);
}

}  // namespace

void default_hook(const core::panic::PanicInfo& info) {
    struct Report {
        Option<panic::BacktraceStyle> style;
        Str msg;
        Option<thread::Thread> thread;
        const Location* location;
    } report{panic_count::get_count() >= 2 ? Option<panic::BacktraceStyle>(panic::BacktraceStyle::Full)
                                           : panic::get_backtrace_style(),
             payload_text(info.payload()), sys_common::thread_info::current_thread(), info.location_};
    auto write = [](io::Write& err, void* context) {
        const Report& r = *static_cast<const Report*>(context);
        (void)io::write(err, "thread '{}' panicked at '{}', {}\n"_f, thread_name(r.thread), r.msg, *r.location);
        if (r.style.is_none()) return;
        switch (*r.style) {
            case panic::BacktraceStyle::Short:
            case panic::BacktraceStyle::Full: {
                auto format = *r.style == panic::BacktraceStyle::Full ? sys_common::backtrace::PrintFmt::Full
                                                                      : sys_common::backtrace::PrintFmt::Short;
                (void)sys_common::backtrace::print(err, format);
                break;
            }
            case panic::BacktraceStyle::Off:
                if (__atomic_exchange_n(&FIRST_PANIC, false, __ATOMIC_SEQ_CST))
                    (void)io::write(err, "note: run with `QUOR_BACKTRACE=1` environment variable to display a backtrace\n"_f);
                break;
        }
    };
    // Into this thread's output capture when it has one, else standard error.
    if (io::stdio::with_output_capture(write, &report)) return;
    PanicOutput err;
    write(err, &report);
}

void set_hook(PanicHook hook) { (void)swap_hook(static_cast<PanicHook&&>(hook)); }

PanicHook take_hook() { return swap_hook(PanicHook()); }

namespace {

// Steps of every panic before it unwinds: counts it, runs the hook, and
// aborts when the panic may not unwind. Returns when it is to unwind.
void begin_panic(BoxMeUp* payload, const core::fmt::Arguments* message, const Location* location, bool can_unwind) {
    panic_count::Increase inc = panic_count::increase();
    if (inc.must_abort || inc.count > 2) {
        if (inc.count > 2) {
            print_raw("thread panicked while processing panic. aborting.\n"_f);
        } else {
            static constexpr core::panic::NoPayload none{};
            core::panic::PanicInfo info{core::any::DynAny::of(none), message, location, can_unwind};
            print_raw("{}\npanicked after panic::always_abort(), aborting.\n"_f, info);
        }
        sys::unix::abort_internal();
    }

    core::panic::PanicInfo info{payload->get(), message, location, can_unwind};
    run_hook(info);

    if (inc.count > 1 || !can_unwind) {
        if (can_unwind)
            print_raw("thread panicked while panicking. aborting.\n"_f);
        else
            print_raw("thread caused non-unwinding panic. aborting.\n"_f);
        sys::unix::abort_internal();
    }
}

[[noreturn]] QUOR_COLD void failed_to_start(u32 code) {
    if (const Str* edge = FATAL_EDGE) detail::panicked_at_edge(*edge);
    rt::rtabort("failed to initiate panic, error {}"_f, code);
}

// Unwinds from the caller's own frame: every frame between the raise and
// the catch costs the unwinder a step of its search, so the raise is not
// left to a helper frame of its own.
[[noreturn]] [[gnu::always_inline]] inline void start_unwind(BoxMeUp* payload) {
    failed_to_start(__quor_start_panic(&payload));
}

}  // namespace

void quor_panic_with_hook(BoxMeUp* payload, const core::fmt::Arguments* message, const Location* location,
                          bool can_unwind) {
    begin_panic(payload, message, location, can_unwind);
    start_unwind(payload);
}

void quor_panic_without_hook(BoxAny payload) {
    (void)panic_count::increase();
    RewrapBox rewrap(static_cast<BoxAny&&>(payload));
    quor_panic(&rewrap);
}

void quor_panic(BoxMeUp* payload) { start_unwind(payload); }

BoxAny cleanup(void* exception) {
    BoxAny payload = BoxAny::from_raw(__quor_panic_cleanup(exception));
    panic_count::decrease();
    return payload;
}

}  // namespace quor::std::panicking

namespace quor::std::panic {

namespace {
// 0: not decided yet; otherwise the style + 1.
constinit usize SHOULD_CAPTURE = 0;

// Calls f with the value of the environment variable `name` (null when
// unset) and returns f's result. The value is only valid inside f, which
// runs under the environment's read lock: this is the one place where the
// backtrace settings touch the environment, and it copies nothing, so a
// panic raised while the heap is unusable can still read its settings. A
// panic raised where this thread holds the lock already reads under that
// hold, never queueing behind a writer that waits for this thread.
template <class F>
auto with_env_value(const char* name, F&& f) {
    auto guard = sys::unix::os::env_read_lock();
    return f(static_cast<const char*>(::getenv(name)));
}
}  // namespace

void always_abort() { panicking::panic_count::set_always_abort(); }

void set_backtrace_style(BacktraceStyle style) {
    __atomic_store_n(&SHOULD_CAPTURE, usize(style) + 1, __ATOMIC_RELAXED);
}

Option<BacktraceStyle> get_backtrace_style() {
    switch (__atomic_load_n(&SHOULD_CAPTURE, __ATOMIC_RELAXED)) {
        case 0: break;
        case 1: return BacktraceStyle::Short;
        case 2: return BacktraceStyle::Full;
        case 3: return BacktraceStyle::Off;
        default: unreachable();
    }
    // Read once; concurrent first readers store the same answer.
    BacktraceStyle style = with_env_value("QUOR_BACKTRACE", [](const char* value) {
        if (value == nullptr || strcmp(value, "0") == 0) return BacktraceStyle::Off;
        if (strcmp(value, "full") == 0) return BacktraceStyle::Full;
        return BacktraceStyle::Short;
    });
    set_backtrace_style(style);
    return style;
}

}  // namespace quor::std::panic

namespace quor::core::fmt {
Result Debug<std::panic::BacktraceStyle>::fmt(std::panic::BacktraceStyle style, Formatter& f) {
    switch (style) {
        case std::panic::BacktraceStyle::Short: return f.write_str("Short");
        case std::panic::BacktraceStyle::Full: return f.write_str("Full");
        default: return f.write_str("Off");
    }
}
}  // namespace quor::core::fmt

using namespace quor::literals;

extern "C" {

void quor_begin_unwind(const quor::core::panic::PanicInfo* info) {
    namespace panicking = quor::std::panicking;
    const quor::Location* location = &info->location().unwrap();
    const quor::core::fmt::Arguments* message = &info->message().unwrap();
    bool can_unwind = info->can_unwind();
    // The payload lives in this frame until the unwind leaves it, and is
    // never destroyed: a destructor would give the frame a clean-up for the
    // unwinder to stop at, and take_box has moved out all it owns by then.
    alignas(panicking::PanicPayload) alignas(panicking::StrPanicPayload) unsigned char
        storage[sizeof(panicking::PanicPayload) > sizeof(panicking::StrPanicPayload)
                    ? sizeof(panicking::PanicPayload)
                    : sizeof(panicking::StrPanicPayload)];
    quor::core::panic::BoxMeUp* payload;
    if (quor::Option<quor::Str> text = message->as_str(); text.is_some())
        payload = new (storage) panicking::StrPanicPayload(*text);
    else
        payload = new (storage) panicking::PanicPayload(message);
    // The hook runs inside the marker, so its backtrace starts here; the
    // unwind starts from this frame, once the marker has returned.
    quor::std::sys_common::backtrace::end_short_backtrace(
        [&] { panicking::begin_panic(payload, message, location, can_unwind); });
    panicking::start_unwind(payload);
}

void __quor_drop_panic() { quor::std::rt::rtabort("Quor panics must be rethrown"_f); }

void __quor_foreign_exception() { quor::std::rt::rtabort("Quor cannot catch foreign exceptions"_f); }

}  // extern "C"
