// Thread-local access: a LocalKey against a plain C++ thread_local, in the
// libquor build (musl) and the peer build (glibc).
//
//   tls/word         a counter without a destructor: QUOR_THREAD_LOCAL
//                    (lazily initialised) and a C++ `thread_local u64`
//   tls/word_const   the same through QUOR_THREAD_LOCAL_CONST
//   tls/with_dtor    a counter inside a type with a destructor, so that its
//                    first use in a thread registers that destructor:
//                    QUOR_THREAD_LOCAL and a C++ `thread_local` object
//
// One operation is one increment through the thread-local; the digest is
// the counter's final value.
#include "bench.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/thread/local.hpp>
#endif

namespace {

using bench::u64;

struct Counter {
    u64 n = 0;
    Counter() = default;
    Counter(Counter&& o) : n(o.n) {}
    ~Counter() { bench::keep(n); }
};

thread_local u64 cxx_word = 0;
thread_local Counter cxx_counter;

template <class Inc, class Read>
void run(bench::State& s, Inc&& inc, Read&& read) {
    u64 before = read();
    s.measure([&](u64) { inc(); });
    s.set_checksum(read() - before == s.iterations());
}

REFERENCE_LOOP void cxx_word_case(bench::State& s) {
    run(s, [] { bench::keep(++cxx_word); }, [] { return cxx_word; });
}
REFERENCE_LOOP void cxx_dtor_case(bench::State& s) {
    run(s, [] { bench::keep(++cxx_counter.n); }, [] { return cxx_counter.n; });
}

#if defined(QUOR_BENCH_QUOR)
QUOR_THREAD_LOCAL(u64, LAZY_WORD, 0);
QUOR_THREAD_LOCAL_CONST(u64, CONST_WORD, 0);
QUOR_THREAD_LOCAL(Counter, COUNTER);

void quor_lazy_word(bench::State& s) {
    run(s, [] { LAZY_WORD.with([](u64& v) { bench::keep(++v); }); }, [] { return LAZY_WORD.get(); });
}
void quor_const_word(bench::State& s) {
    run(s, [] { CONST_WORD.with([](u64& v) { bench::keep(++v); }); }, [] { return CONST_WORD.get(); });
}
void quor_with_dtor(bench::State& s) {
    run(s, [] { COUNTER.with([](Counter& c) { bench::keep(++c.n); }); },
        [] { return COUNTER.with([](Counter& c) { return c.n; }); });
}
#define QUOR_CASES                                  \
    {"tls/word", "quor", quor_lazy_word},           \
    {"tls/word_const", "quor", quor_const_word},    \
    {"tls/with_dtor", "quor", quor_with_dtor},
#else
#define QUOR_CASES
#endif

bench::Registrar regs[] = {
    QUOR_CASES
    {"tls/word", "C++ thread_local", cxx_word_case},
    {"tls/word_const", "C++ thread_local", cxx_word_case},
    {"tls/with_dtor", "C++ thread_local", cxx_dtor_case},
};

}  // namespace

BENCH_MAIN()
