// A small benchmark runner shared by both builds of every benchmark source.
//
// Each benchmark source is compiled twice: once against libquor on musl
// (QUOR_BENCH_QUOR defined) and once with the system's ordinary g++ and
// glibc against the peer libraries (QUOR_BENCH_PEER defined). Code outside
// those two sections (inputs, reference loops) is the same in both builds.
//
//   void validate(bench::State& s) {
//       const Text& t = text(s.arg());
//       s.set_bytes_per_op(t.len);
//       s.measure([&](bench::u64) { bench::keep(byte_loop(t.ptr, t.len)); });
//   }
//   static bench::Registrar regs[] = {{"utf8/validate/ascii_64k", "byteloop", validate, 0}};
//
// The runner prints one tab-separated RESULT line per case for the driver
// (bench/run.py), which pairs the two builds' lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace bench {

using u8 = uint8_t;
using u32 = uint32_t;
using u64 = uint64_t;

class State;
using Body = void (*)(State&);

/// The implementation name of Quor's rows: "quor", or "quor+fast" in the
/// second build of a benchmark whose program selects the fast allocator
/// (bench/CMakeLists.txt).
#if defined(QUOR_BENCH_FAST_ALLOCATOR)
#define QUOR_BENCH_QUOR_IMPL "quor+fast"
#else
#define QUOR_BENCH_QUOR_IMPL "quor"
#endif

/// One measured case: the operation `name`, done by implementation `impl`.
struct Case {
    const char* name;
    const char* impl;
    Body body;
    int arg;
    Case* next;
};

/// Registers a case at start-up (a global constructor is the point here).
struct Registrar {
    Case c;
    Registrar(const char* name, const char* impl, Body body, int arg = 0);
};

/// Hides a value from the optimiser so that the work producing it is kept.
template <class T>
inline void keep(const T& v) {
    asm volatile("" : : "r,m"(v) : "memory");
}
/// Makes the optimiser assume that all memory was read and written.
inline void clobber() { asm volatile("" : : : "memory"); }

u64 now_ns();
void collect_toggle();

/// What a case body sees: its argument, the iteration count of this batch,
/// and the calls that report what one operation processes.
class State {
   public:
    State(u64 iterations, int arg, bool collect) : iterations_(iterations), arg_(arg), collect_(collect) {}

    int arg() const { return arg_; }
    u64 iterations() const { return iterations_; }
    /// Bytes one operation processes, for the GB/s figure.
    void set_bytes_per_op(double b) { bytes_per_op_ = b; }
    /// A digest of what the implementation computed on the inputs, compared
    /// across implementations by the driver. Compute it outside `measure`.
    void set_checksum(u64 c) { checksum_ = c; }

    /// Runs `op(i)` for i in [0, iterations) and times the whole loop; the
    /// only part of a body that is measured.
    template <class F>
    void measure(F&& op) {
        u64 n = iterations_;
        start();
        for (u64 i = 0; i < n; ++i) op(i);
        stop();
    }

    /// Like measure, but runs `setup(i)` before each `op(i)` outside the
    /// timing (and outside callgrind's collection): for operations that
    /// consume their input, such as sorting a fresh copy. Each operation is
    /// timed on its own, so it should last well above a microsecond.
    template <class S, class F>
    void measure_each(S&& setup, F&& op) {
        u64 n = iterations_;
        u64 total = 0;
        for (u64 i = 0; i < n; ++i) {
            setup(i);
            clobber();
            if (collect_) collect_toggle();
            u64 t0 = now_ns();
            op(i);
            clobber();
            u64 t1 = now_ns();
            if (collect_) collect_toggle();
            total += t1 - t0;
        }
        start_ = 0;
        stop_ = total;
        measured_ = true;
    }

    u64 elapsed_ns() const { return stop_ - start_; }
    double bytes_per_op() const { return bytes_per_op_; }
    u64 checksum() const { return checksum_; }
    bool measured() const { return measured_; }

   private:
    void start() {
        if (collect_) collect_toggle();
        start_ = now_ns();
    }
    void stop() {
        stop_ = now_ns();
        if (collect_) collect_toggle();
        measured_ = true;
    }

    u64 iterations_;
    int arg_;
    bool collect_;
    bool measured_ = false;
    double bytes_per_op_ = 0;
    u64 checksum_ = 0;
    u64 start_ = 0, stop_ = 0;
};

/// Marks a reference loop that both builds compile: kept out of line and
/// 64-byte aligned, so that the two builds run the same bytes of code at the
/// same alignment and differ only by their surroundings.
#define REFERENCE_LOOP __attribute__((noinline, aligned(64)))

/// The runner's entry point; `main` of every benchmark executable.
int run_main(int argc, char** argv);

// ---- deterministic inputs, identical in both builds ----------------------

/// SplitMix64: a fast generator whose output depends only on the seed.
struct Rng {
    u64 state;
    explicit Rng(u64 seed) : state(seed) {}
    u64 next() {
        u64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [lo, hi] (inclusive), for ranges far below 2^64.
    u64 range(u64 lo, u64 hi) { return lo + next() % (hi - lo + 1); }
};

/// FNV-1a over bytes, continuing from `h`.
inline u64 fnv1a(const void* data, size_t len, u64 h = 0xCBF29CE484222325ull) {
    const u8* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < len; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}
inline u64 mix(u64 h, u64 v) { return fnv1a(&v, sizeof v, h); }

}  // namespace bench

#define BENCH_MAIN() \
    int main(int argc, char** argv) { return ::bench::run_main(argc, argv); }
