// Panics: the price of a catch boundary when nothing panics, and of one
// panic raised, unwound through ten frames with destructors and caught,
// against C++ try/catch and throw on the same frames.
//
// The frames and the called function are the same code in both builds;
// only the raising and the catching differ. Quor's panics run the default
// hook, which prints "thread 'main' panicked at ..." on standard error for
// every panic: the Quor cases point descriptor 2 at /dev/null while they run
// (dup2), so the figures include the hook's formatting and its writes to
// /dev/null but no terminal. The backtrace setting is forced off, the
// default when QUOR_BACKTRACE is unset.
#include "bench.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <fcntl.h>
#include <unistd.h>

#include <quor/core/panic.hpp>
#include <quor/std/panic.hpp>
#else
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#endif

namespace {

using bench::u64;

// The called function: out of line and opaque to the optimiser (noipa), so
// that neither build can prove that it does not unwind.
__attribute__((noinline, noipa)) u64 work(u64 x) { return (x ^ (x >> 29)) * 0xBF58476D1CE4E5B9ull; }

constexpr u64 DIGEST_OPS = 64;

void plain_call(bench::State& s) {
    u64 sum = 0;
    for (u64 i = 0; i < DIGEST_OPS; ++i) sum += work(i);
    s.set_checksum(sum);
    s.measure([&](u64 i) { bench::keep(work(i)); });
}

// ---- the frames a panic unwinds through ----------------------------------

constexpr int DEPTH = 10;
u64 g_drops = 0;  // destructors run, over the whole process

// An object whose destructor must run when its frame unwinds.
struct Guard {
    u64 tag;
    explicit Guard(u64 t) : tag(t) { bench::keep(tag); }
    ~Guard() {
        g_drops += tag;
        bench::clobber();
    }
};

// Frame N holds a Guard and calls frame N-1; frame 1 raises. Each frame is
// its own out-of-line function with its own clean-up landing pad.
template <class Raise, int N>
__attribute__((noinline)) void frame(u64 i) {
    Guard g(N);
    if constexpr (N == 1)
        Raise::raise(i);
    else
        frame<Raise, N - 1>(i);
    bench::clobber();
}

// The digest of a raising case: the destructors run over DIGEST_OPS caught
// panics, which must be DIGEST_OPS * (1 + 2 + ... + DEPTH).
template <class Catch>
void run_caught(bench::State& s, Catch&& raise_and_catch) {
    u64 before = g_drops;
    u64 caught = 0;
    for (u64 i = 0; i < DIGEST_OPS; ++i) caught += raise_and_catch(i);
    s.set_checksum(bench::mix(caught, g_drops - before));
    s.measure([&](u64 i) { bench::keep(raise_and_catch(i)); });
}

#if defined(QUOR_BENCH_QUOR)

using namespace quor::literals;

// Points descriptor 2 at /dev/null for the life of the object.
class StderrToNull {
   public:
    StderrToNull() : saved_(::dup(2)) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~StderrToNull() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

   private:
    int saved_;
};

void catch_unwind_no_panic(bench::State& s) {
    auto call = [](u64 i) {
        auto r = quor::std::panic::catch_unwind([&] { return work(i); });
        return r.is_ok() ? static_cast<decltype(r)&&>(r).unwrap_unchecked() : 0;
    };
    u64 sum = 0;
    for (u64 i = 0; i < DIGEST_OPS; ++i) sum += call(i);
    s.set_checksum(sum);
    s.measure([&](u64 i) { bench::keep(call(i)); });
}

struct PanicLiteral {
    [[noreturn]] static void raise(u64) { quor::panic("boom"); }
};
struct PanicFormatted {
    [[noreturn]] static void raise(u64 i) { quor::panic("boom {}"_f, i); }
};

template <class Raise>
void caught(bench::State& s) {
    StderrToNull quiet;
    quor::std::panic::set_backtrace_style(quor::std::panic::BacktraceStyle::Off);
    run_caught(s, [](u64 i) -> u64 { return quor::std::panic::catch_unwind([&] { frame<Raise, DEPTH>(i); }).is_err(); });
}

bench::Registrar regs[] = {
    {"panic/catch/no_panic", "quor", catch_unwind_no_panic},
    {"panic/catch/no_panic", "plain_call", plain_call},
    {"panic/caught/literal", "quor", caught<PanicLiteral>},
    {"panic/caught/formatted", "quor", caught<PanicFormatted>},
};

#else  // the peers

void try_catch_no_panic(bench::State& s) {
    auto call = [](u64 i) {
        u64 r;
        try {
            r = work(i);
        } catch (...) {
            r = 0;
        }
        return r;
    };
    u64 sum = 0;
    for (u64 i = 0; i < DIGEST_OPS; ++i) sum += call(i);
    s.set_checksum(sum);
    s.measure([&](u64 i) { bench::keep(call(i)); });
}

struct ThrowLiteral {
    [[noreturn]] static void raise(u64) { throw std::runtime_error("boom"); }
};
struct ThrowFormatted {
    [[noreturn]] static void raise(u64 i) { throw std::runtime_error(fmt::format("boom {}", i)); }
};

template <class Raise>
void caught(bench::State& s) {
    run_caught(s, [](u64 i) -> u64 {
        try {
            frame<Raise, DEPTH>(i);
        } catch (...) {
            return 1;
        }
        return 0;
    });
}

bench::Registrar regs[] = {
    {"panic/catch/no_panic", "try_catch", try_catch_no_panic},
    {"panic/catch/no_panic", "plain_call", plain_call},
    {"panic/caught/literal", "throw", caught<ThrowLiteral>},
    {"panic/caught/formatted", "throw", caught<ThrowFormatted>},
};

#endif

}  // namespace

BENCH_MAIN()
