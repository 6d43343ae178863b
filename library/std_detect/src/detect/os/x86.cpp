// Feature detection from cpuid and xgetbv.
#include <quor/std_detect/detect/arch/x86.hpp>
#include <quor/std_detect/detect/os/x86.hpp>

namespace quor::std_detect::detect::os {

namespace {

using arch::x86::Feature;

// The cpuid words the features are read from.
enum Word : u8 {
    LEAF1_ECX,
    LEAF1_EDX,
    LEAF7_EBX,
    LEAF7_ECX,
    LEAF7_EDX,
    LEAF7_1_EAX,
    LEAF_D_1_EAX,
    EXT1_ECX,  // leaf 0x80000001
    // Sizes the words array in detect_features_from, so it has to stay the last enumerator.
    WORD_COUNT,
};

// What a feature needs besides its cpuid bit.
enum Needs : u8 {
    NOTHING,
    AVX_STATE,     // the OS saves the SSE and AVX registers (XCR0 bits 1, 2)
    AVX512_STATE,  // ... and the AVX-512 registers (XCR0 bits 5, 6, 7)
    AMD_VENDOR,    // "AuthenticAMD" or "HygonGenuine"
    BMI_RULE,      // on "GenuineIntel" only together with "avx"
};

// One row of the table: the feature is present when bit `bit` of words[word] is 1 and the
// condition in `needs` holds.
struct Source {
    Feature::Value feature;
    Word word;
    u8 bit;
    Needs needs;
};

// For example, the aes row reads bit 25 of leaf 1 ECX and asks for nothing more. The rows must
// follow the order of the Feature values, which is checked at compile time below.
constexpr Source SOURCES[] = {
    {Feature::aes, LEAF1_ECX, 25, NOTHING},
    {Feature::pclmulqdq, LEAF1_ECX, 1, NOTHING},
    {Feature::rdrand, LEAF1_ECX, 30, NOTHING},
    {Feature::rdseed, LEAF7_EBX, 18, NOTHING},
    {Feature::tsc, LEAF1_EDX, 4, NOTHING},
    {Feature::mmx, LEAF1_EDX, 23, NOTHING},
    {Feature::sse, LEAF1_EDX, 25, NOTHING},
    {Feature::sse2, LEAF1_EDX, 26, NOTHING},
    {Feature::sse3, LEAF1_ECX, 0, NOTHING},
    {Feature::ssse3, LEAF1_ECX, 9, NOTHING},
    {Feature::sse4_1, LEAF1_ECX, 19, NOTHING},
    {Feature::sse4_2, LEAF1_ECX, 20, NOTHING},
    {Feature::sse4a, EXT1_ECX, 6, AMD_VENDOR},
    {Feature::sha, LEAF7_EBX, 29, NOTHING},
    {Feature::avx, LEAF1_ECX, 28, AVX_STATE},
    {Feature::avx2, LEAF7_EBX, 5, AVX_STATE},
    {Feature::avx512f, LEAF7_EBX, 16, AVX512_STATE},
    {Feature::avx512cd, LEAF7_EBX, 28, AVX512_STATE},
    {Feature::avx512er, LEAF7_EBX, 27, AVX512_STATE},
    {Feature::avx512pf, LEAF7_EBX, 26, AVX512_STATE},
    {Feature::avx512bw, LEAF7_EBX, 30, AVX512_STATE},
    {Feature::avx512dq, LEAF7_EBX, 17, AVX512_STATE},
    {Feature::avx512vl, LEAF7_EBX, 31, AVX512_STATE},
    {Feature::avx512ifma, LEAF7_EBX, 21, AVX512_STATE},
    {Feature::avx512vbmi, LEAF7_ECX, 1, AVX512_STATE},
    {Feature::avx512vpopcntdq, LEAF7_ECX, 14, AVX512_STATE},
    {Feature::avx512vbmi2, LEAF7_ECX, 6, AVX512_STATE},
    {Feature::avx512gfni, LEAF7_ECX, 8, AVX512_STATE},
    {Feature::avx512vaes, LEAF7_ECX, 9, AVX512_STATE},
    {Feature::avx512vpclmulqdq, LEAF7_ECX, 10, AVX512_STATE},
    {Feature::avx512vnni, LEAF7_ECX, 11, AVX512_STATE},
    {Feature::avx512bitalg, LEAF7_ECX, 12, AVX512_STATE},
    {Feature::avx512bf16, LEAF7_1_EAX, 5, AVX512_STATE},
    {Feature::avx512vp2intersect, LEAF7_EDX, 8, AVX512_STATE},
    {Feature::f16c, LEAF1_ECX, 29, NOTHING},
    {Feature::fma, LEAF1_ECX, 12, AVX_STATE},
    {Feature::bmi1, LEAF7_EBX, 3, BMI_RULE},
    {Feature::bmi2, LEAF7_EBX, 8, BMI_RULE},
    {Feature::lzcnt, EXT1_ECX, 5, NOTHING},
    {Feature::tbm, EXT1_ECX, 21, AMD_VENDOR},
    {Feature::popcnt, LEAF1_ECX, 23, NOTHING},
    {Feature::fxsr, LEAF1_EDX, 24, NOTHING},
    {Feature::xsave, LEAF1_ECX, 26, AVX_STATE},
    {Feature::xsaveopt, LEAF_D_1_EAX, 0, AVX_STATE},
    {Feature::xsaves, LEAF_D_1_EAX, 3, AVX_STATE},
    {Feature::xsavec, LEAF_D_1_EAX, 1, AVX_STATE},
    {Feature::cmpxchg16b, LEAF1_ECX, 13, NOTHING},
    {Feature::adx, LEAF7_EBX, 19, NOTHING},
    {Feature::rtm, LEAF7_EBX, 11, NOTHING},
};
static_assert(sizeof(SOURCES) / sizeof(SOURCES[0]) == Feature::_last, "one source per feature");
// The row count alone would let two rows swap places, so this compares each row's feature with its
// index. It runs only at compile time.
constexpr bool sources_in_value_order() {
    for (u8 i = 0; i < Feature::_last; ++i)
        if (SOURCES[i].feature != i) return false;
    return true;
}
static_assert(sources_in_value_order());

// Leaf 1 ECX bits that gate reading XCR0.
constexpr u32 ECX_XSAVE = u32(1) << 26;
// Set when the operating system has enabled XSAVE. Executing xgetbv without that raises an
// invalid-opcode fault, so both bits are tested before XCR0 is read.
constexpr u32 ECX_OSXSAVE = u32(1) << 27;
// XCR0 state components: SSE (1) and AVX (2); AVX-512 opmask (5), ZMM high
// halves (6) and high ZMM registers (7).
constexpr u64 XCR0_AVX_STATE = 0x6;
constexpr u64 XCR0_AVX512_STATE = 0xE0;

constexpr u32 LEAF_EXTENDED_MAX = 0x80000000;
constexpr u32 LEAF_EXTENDED_1 = 0x80000001;

// Compares exactly 12 characters and ignores the terminator, so `name` must be at least 12
// characters long.
bool vendor_is(const char (&vendor)[13], const char* name) {
    for (usize i = 0; i < 12; ++i)
        if (vendor[i] != name[i]) return false;
    return true;
}

class ThisCpu final : public Cpu {
   public:
    CpuidResult cpuid(u32 leaf, u32 sub_leaf) const override {
        CpuidResult r;
        // cpuid takes the leaf in EAX and the sub-leaf in ECX and overwrites all four registers,
        // so all four are declared as outputs.
        __asm__ volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(sub_leaf));
        return r;
    }
    u64 xgetbv(u32 xcr) const override {
        u32 lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
        // xgetbv returns its value split over EDX and EAX. The high half is widened first, since
        // shifting a 32-bit value by 32 is undefined.
        return (u64(hi) << 32) | lo;
    }
};

// Constant-initialized, so this_cpu() already works while other static objects are being
// constructed.
constinit const ThisCpu THIS_CPU{};

}  // namespace

const Cpu& this_cpu() { return THIS_CPU; }

// Collects the raw cpuid words first, then works out which register states the OS saves, then runs
// every table row through both. Vendor corrections that depend on another feature come last.
cache::Initializer detect_features_from(const Cpu& cpu) {
    cache::Initializer value;

    const CpuidResult leaf0 = cpu.cpuid(0, 0);
    const u32 max_basic_leaf = leaf0.eax;
    // Without leaf 1 there are no feature bits to read, so the set is returned empty.
    if (max_basic_leaf == 0) return value;
    char vendor[13] = {};
    // The vendor text is spread over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel" for
    // Intel.
    __builtin_memcpy(vendor + 0, &leaf0.ebx, 4);
    __builtin_memcpy(vendor + 4, &leaf0.edx, 4);
    __builtin_memcpy(vendor + 8, &leaf0.ecx, 4);

    // Starts at zero, so a word whose leaf the processor lacks stays 0 and its rows are skipped
    // without a separate check.
    u32 words[WORD_COUNT] = {};
    const CpuidResult leaf1 = cpu.cpuid(1, 0);
    words[LEAF1_ECX] = leaf1.ecx;
    words[LEAF1_EDX] = leaf1.edx;
    // The maximum must be checked first: Intel processors answer a leaf beyond it with the data of
    // the highest basic leaf, which would be misread as feature bits.
    if (max_basic_leaf >= 7) {
        const CpuidResult leaf7 = cpu.cpuid(7, 0);
        words[LEAF7_EBX] = leaf7.ebx;
        words[LEAF7_ECX] = leaf7.ecx;
        words[LEAF7_EDX] = leaf7.edx;
        // EAX of sub-leaf 0 is the highest sub-leaf of leaf 7.
        if (leaf7.eax >= 1) words[LEAF7_1_EAX] = cpu.cpuid(7, 1).eax;
    }
    // Extended leaves have their own maximum, reported by 0x80000000 and unrelated to
    // max_basic_leaf.
    const u32 max_extended_leaf = cpu.cpuid(LEAF_EXTENDED_MAX, 0).eax;
    if (max_extended_leaf >= LEAF_EXTENDED_1) words[EXT1_ECX] = cpu.cpuid(LEAF_EXTENDED_1, 0).ecx;

    // The OS must save the wide registers on context switches before their
    // instructions are usable; XCR0 says which register states it saves.
    bool avx_state = false, avx512_state = false;
    if ((leaf1.ecx & ECX_XSAVE) && (leaf1.ecx & ECX_OSXSAVE)) {
        const u64 xcr0 = cpu.xgetbv(0);
        // Both bits have to be set: XCR0 = 0x7 gives 0x6 and passes, while 0x3 (x87 and SSE only)
        // gives 0x2 and fails.
        avx_state = (xcr0 & XCR0_AVX_STATE) == XCR0_AVX_STATE;
        avx512_state = (xcr0 & XCR0_AVX512_STATE) == XCR0_AVX512_STATE;
        if (avx_state && max_basic_leaf >= 0xD) words[LEAF_D_1_EAX] = cpu.cpuid(0xD, 1).eax;
    }

    const bool amd_like = vendor_is(vendor, "AuthenticAMD") || vendor_is(vendor, "HygonGenuine");
    const bool intel = vendor_is(vendor, "GenuineIntel");

    for (const Source& s : SOURCES) {
        if (((words[s.word] >> s.bit) & 1) == 0) continue;
        switch (s.needs) {
            case NOTHING: break;
            case AVX_STATE:
                // `continue` moves on to the next table row, while `break` only leaves the switch
                // and reaches the set below.
                if (!avx_state) continue;
                break;
            case AVX512_STATE:
                // The AVX-512 registers extend the AVX ones, so both states are required.
                if (!avx_state || !avx512_state) continue;
                break;
            case AMD_VENDOR:
                if (!amd_like) continue;
                break;
            case BMI_RULE: break;  // settled below, once "avx" is known
        }
        value.set(s.feature);
    }
    // Some Intel processors without AVX report BMI1 and BMI2 whose VEX
    // encodings they cannot execute.
    if (intel && !value.test(Feature::avx)) {
        value.unset(Feature::bmi1);
        value.unset(Feature::bmi2);
    }
    return value;
}

cache::Initializer detect_features() { return detect_features_from(this_cpu()); }

}  // namespace quor::std_detect::detect::os
