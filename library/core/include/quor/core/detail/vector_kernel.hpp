// Which vector instructions a byte-crunching routine runs with.
//
// UTF-8 validation, character counting and byte search are compiled for
// several instruction sets (each kernel with a function-level target, the
// library itself for baseline x86-64) and pick one at run time from the
// CPU feature cache. The choice is made per call: one load and a few bit
// tests once the cache is filled.
//
// Tests force each kernel through the routines' `_with` forms; a kernel a
// routine has no version for runs the best version below it.
#pragma once

#include <quor/core/primitives.hpp>
#include <quor/std_detect/detect/cache.hpp>

namespace quor::core::detail {

enum class VectorKernel : u8 {
    Baseline,  // what every x86-64 processor has: SSE2 and 64-bit words
    Sse41,     // SSSE3 and SSE4.1, 16-byte vectors
    Avx2,      // 32-byte vectors
    Avx512,    // 64-byte vectors: AVX-512 F and BW
};

inline constexpr VectorKernel VECTOR_KERNELS[] = {VectorKernel::Baseline, VectorKernel::Sse41, VectorKernel::Avx2,
                                                  VectorKernel::Avx512};

/// The kernel's name, for test and benchmark output.
constexpr const char* vector_kernel_name(VectorKernel k) {
    switch (k) {
        case VectorKernel::Baseline: return "baseline";
        case VectorKernel::Sse41: return "sse4.1";
        case VectorKernel::Avx2: return "avx2";
        case VectorKernel::Avx512: return "avx512";
    }
    return "?";
}

namespace vector_kernel_bits {
// Bit indices of the feature cache (std_detect's Feature values; checked
// against them where the detection is compiled).
inline constexpr u32 SSSE3 = 9, SSE4_1 = 10, AVX2 = 15, AVX512F = 16, AVX512BW = 20;
}  // namespace vector_kernel_bits

/// The best kernel this processor and operating system support. Under
/// valgrind this follows the processor valgrind emulates (no AVX-512).
inline VectorKernel best_vector_kernel() {
    using namespace vector_kernel_bits;
    namespace cache = std_detect::detect::cache;
    u64 w = __atomic_load_n(&cache::CACHE[0], __ATOMIC_RELAXED);
    if (w == 0) [[unlikely]]
        w = cache::detect_and_initialize().mask;
    constexpr u64 avx512 = (u64(1) << AVX512F) | (u64(1) << AVX512BW);
    if ((w & avx512) == avx512) return VectorKernel::Avx512;
    if ((w >> AVX2) & 1) return VectorKernel::Avx2;
    constexpr u64 sse41 = (u64(1) << SSSE3) | (u64(1) << SSE4_1);
    if ((w & sse41) == sse41) return VectorKernel::Sse41;
    return VectorKernel::Baseline;
}

/// Whether `k` can run here (every kernel up to the best one can).
inline bool vector_kernel_available(VectorKernel k) { return u8(k) <= u8(best_vector_kernel()); }

}  // namespace quor::core::detail
