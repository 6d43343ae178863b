// Turning the processor's cpuid and xgetbv answers into the feature set.
//
// The rules are a pure function of those answers, so they are written
// against the Cpu interface: the real processor in production, a scripted
// one in tests.
#pragma once

#include <quor/std_detect/detect/cache.hpp>

namespace quor::std_detect::detect::os {

/// The four registers of one cpuid answer.
struct CpuidResult {
    u32 eax, ebx, ecx, edx;
};

/// A source of cpuid and xgetbv answers. Slots in this order: cpuid, xgetbv.
class QUOR_API Cpu {
   public:
    /// The answer of `cpuid` for `leaf` and `sub_leaf`.
    virtual CpuidResult cpuid(u32 leaf, u32 sub_leaf) const = 0;
    /// The extended control register `xcr`, as `xgetbv` reads it. Only
    /// called when the processor reports XSAVE and OSXSAVE.
    virtual u64 xgetbv(u32 xcr) const = 0;

   protected:
    Cpu() = default;
    ~Cpu() = default;
};

/// The processor this code runs on.
QUOR_API const Cpu& this_cpu();

/// The features `cpu` offers with the operating system's support: the
/// cpuid feature bits, filtered by the register state the OS enabled in
/// XCR0 and by the vendor rules. Reads nothing but `cpu`.
QUOR_API cache::Initializer detect_features_from(const Cpu& cpu);

/// detect_features_from(this_cpu()).
QUOR_API cache::Initializer detect_features();

}  // namespace quor::std_detect::detect::os
