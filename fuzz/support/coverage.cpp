// Edge-free block coverage for libFuzzer from g++'s instrumentation.
//
// g++ 12 offers -fsanitize-coverage=trace-pc (a call at the start of every
// basic block) and trace-cmp, but not the inline 8-bit counters that
// libFuzzer reads. This file, built without instrumentation, turns each
// block's address into a counter of a table that it hands to libFuzzer as
// an 8-bit counter section; the comparison callbacks are libFuzzer's own,
// except the floating-point ones, which libFuzzer does not define.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

namespace {

// 2^17 counters: the instrumented code has a few tens of thousands of
// blocks, so a multiplicative hash of the address leaves few collisions.
constexpr unsigned log2_counters = 17;
alignas(64) uint8_t counters[size_t(1) << log2_counters];

__attribute__((constructor)) void register_counters() {
    __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters);
}

}  // namespace

// The copy of libFuzzer this build links has its own definition of this
// symbol (a message that the flag is unsupported, then exit) weakened.
extern "C" void __sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    counters[(pc * 0x9E3779B97F4A7C15ull) >> (64 - log2_counters)]++;
}

extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
