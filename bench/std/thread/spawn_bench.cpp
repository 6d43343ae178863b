// Spawning and joining one thread that returns a value: std::thread::spawn
// + join against pthread_create + pthread_join of the C library (musl's in
// the libquor build, glibc's in the peer build, where std::thread runs
// too). Every implementation asks for the same 2 MiB stack, Quor's default
// (musl's own default is 128 KiB).
//
// The digest is the sum of what 64 threads returned.
#include "bench.hpp"

#include <pthread.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/std/thread.hpp>
#else
#include <thread>
#endif

namespace {

using bench::u64;

constexpr size_t STACK = 2 << 20;

void* pthread_body(void* arg) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(arg) + 1); }

u64 pthread_once_(u64 i) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, STACK);
    pthread_t t;
    pthread_create(&t, &attr, pthread_body, reinterpret_cast<void*>(uintptr_t(i)));
    pthread_attr_destroy(&attr);
    void* out = nullptr;
    pthread_join(t, &out);
    return u64(reinterpret_cast<uintptr_t>(out));
}

template <class Once>
void run(bench::State& s, Once&& once) {
    u64 sum = 0;
    for (u64 i = 0; i < 64; ++i) sum += once(i);
    s.set_checksum(sum);
    s.measure([&](u64 i) { bench::keep(once(i)); });
}

void c_pthread(bench::State& s) { run(s, pthread_once_); }

#if defined(QUOR_BENCH_QUOR)
void quor_spawn(bench::State& s) {
    run(s, [](u64 i) { return quor::std::thread::spawn([i] { return i + 1; }).join().unwrap(); });
}
#define IMPLS {"thread/spawn_join", "quor", quor_spawn},
#else
void std_thread(bench::State& s) {
    // std::thread has no stack size setting: the C library's default.
    run(s, [](u64 i) {
        u64 out = 0;
        std::thread t([&] { out = i + 1; });
        t.join();
        return out;
    });
}
#define IMPLS {"thread/spawn_join", "std::thread", std_thread},
#endif

bench::Registrar regs[] = {
    IMPLS
    {"thread/spawn_join", "pthread", c_pthread},
};

}  // namespace

BENCH_MAIN()
