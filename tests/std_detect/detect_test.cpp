// CPU feature detection: names, the cpuid rules against scripted processors,
// the cache, and the real processor against the kernel's view.
#include "harness.hpp"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <quor/std_detect/detect.hpp>
#include <quor/std_detect/detect/os/x86.hpp>

using namespace quor;
using namespace quor::test;
using quor::std_detect::detect::Feature;
using quor::std_detect::detect::features;
using quor::std_detect::detect::cache::Initializer;
using quor::std_detect::detect::os::Cpu;
using quor::std_detect::detect::os::CpuidResult;
using quor::std_detect::detect::os::detect_features_from;

namespace {

// A processor answering from a table; unlisted leaves answer zeros.
struct FakeCpu final : Cpu {
    // One scripted answer, keyed by leaf and sub-leaf together.
    struct Entry {
        u32 leaf, sub;
        CpuidResult r;
    };
    // at() appends without checking this bound, so a script must stay within 16 distinct pairs.
    // The tests here need seven: leaves 0, 1, 7, 0x80000000 and 0x80000001, plus sub-leaf 1 of
    // leaves 7 and 0xD.
    Entry entries[16] = {};
    usize n = 0;
    u64 xcr0 = 0;
    // Mutable because the const overrides below record what was asked. Copying a processor copies
    // these records too, so a test that copies one already used has to reset them.
    mutable usize xgetbv_calls = 0;
    mutable bool asked_leaf_d1 = false;

    // Finds the entry or appends a zeroed one. The reference points into this object's own array,
    // so changing a copy leaves the original alone.
    CpuidResult& at(u32 leaf, u32 sub = 0) {
        for (usize i = 0; i < n; ++i)
            if (entries[i].leaf == leaf && entries[i].sub == sub) return entries[i].r;
        entries[n] = {leaf, sub, {0, 0, 0, 0}};
        return entries[n++].r;
    }
    // The name is spread over EBX, EDX, ECX in that order, four bytes each: "Genu", "ineI",
    // "ntel". It must have at least 12 characters. EAX, the highest basic leaf, is left as it was.
    void vendor(const char* v) {
        CpuidResult& r = at(0);
        memcpy(&r.ebx, v, 4);
        memcpy(&r.edx, v + 4, 4);
        memcpy(&r.ecx, v + 8, 4);
    }
    // Unlike at(), a lookup adds no entry; it notes whether sub-leaf 1 of leaf 0xD was requested,
    // which the tests use to prove that the leaf was skipped.
    CpuidResult cpuid(u32 leaf, u32 sub) const override {
        if (leaf == 0xD && sub == 1) asked_leaf_d1 = true;
        for (usize i = 0; i < n; ++i)
            if (entries[i].leaf == leaf && entries[i].sub == sub) return entries[i].r;
        return {0, 0, 0, 0};
    }
    u64 xgetbv(u32 xcr) const override {
        ++xgetbv_calls;
        return xcr == 0 ? xcr0 : 0;
    }
};

constexpr u32 XSAVE = 1u << 26, OSXSAVE = 1u << 27;

// Every leaf present, the OS saving every register state; no feature bits
// except the two that let XCR0 be read.
FakeCpu full_cpu(const char* vendor) {
    FakeCpu c;
    c.vendor(vendor);
    // EAX of leaf 0 is the highest basic leaf; 0xD is just enough to reach leaves 7 and 0xD.
    c.at(0).eax = 0xD;
    c.at(1).ecx = XSAVE | OSXSAVE;
    // EAX of leaf 7 is its highest sub-leaf; 1 is needed for avx512bf16.
    c.at(7).eax = 1;
    // The highest extended leaf, which must be at least 0x80000001 for sse4a, lzcnt and tbm to be
    // read.
    c.at(0x80000000).eax = 0x80000008;
    // 0xE7 sets bits 0 to 2, the x87, SSE and AVX state, and bits 5 to 7, the three parts of the
    // AVX-512 state.
    c.xcr0 = 0xE7;
    return c;
}

// Where each feature's bit is: leaf, sub-leaf, register (0..3 = EAX..EDX), bit.
struct Where {
    const char* name;
    u32 leaf, sub;
    int reg;
    u8 bit;
};
constexpr int EAX = 0, EBX = 1, ECX = 2, EDX = 3;
// Rows must follow the numeric order of the Feature values, because with_bits and leaf_limits
// index the table by f.value. names_in_value_order checks each row's name against that order.
constexpr Where WHERE[] = {
    {"aes", 1, 0, ECX, 25},          {"pclmulqdq", 1, 0, ECX, 1},         {"rdrand", 1, 0, ECX, 30},
    {"rdseed", 7, 0, EBX, 18},       {"tsc", 1, 0, EDX, 4},               {"mmx", 1, 0, EDX, 23},
    {"sse", 1, 0, EDX, 25},          {"sse2", 1, 0, EDX, 26},             {"sse3", 1, 0, ECX, 0},
    {"ssse3", 1, 0, ECX, 9},         {"sse4.1", 1, 0, ECX, 19},           {"sse4.2", 1, 0, ECX, 20},
    {"sse4a", 0x80000001, 0, ECX, 6}, {"sha", 7, 0, EBX, 29},             {"avx", 1, 0, ECX, 28},
    {"avx2", 7, 0, EBX, 5},          {"avx512f", 7, 0, EBX, 16},          {"avx512cd", 7, 0, EBX, 28},
    {"avx512er", 7, 0, EBX, 27},     {"avx512pf", 7, 0, EBX, 26},         {"avx512bw", 7, 0, EBX, 30},
    {"avx512dq", 7, 0, EBX, 17},     {"avx512vl", 7, 0, EBX, 31},         {"avx512ifma", 7, 0, EBX, 21},
    {"avx512vbmi", 7, 0, ECX, 1},    {"avx512vpopcntdq", 7, 0, ECX, 14},  {"avx512vbmi2", 7, 0, ECX, 6},
    {"avx512gfni", 7, 0, ECX, 8},    {"avx512vaes", 7, 0, ECX, 9},        {"avx512vpclmulqdq", 7, 0, ECX, 10},
    {"avx512vnni", 7, 0, ECX, 11},   {"avx512bitalg", 7, 0, ECX, 12},     {"avx512bf16", 7, 1, EAX, 5},
    {"avx512vp2intersect", 7, 0, EDX, 8}, {"f16c", 1, 0, ECX, 29},        {"fma", 1, 0, ECX, 12},
    {"bmi1", 7, 0, EBX, 3},          {"bmi2", 7, 0, EBX, 8},              {"lzcnt", 0x80000001, 0, ECX, 5},
    {"tbm", 0x80000001, 0, ECX, 21}, {"popcnt", 1, 0, ECX, 23},           {"fxsr", 1, 0, EDX, 24},
    {"xsave", 1, 0, ECX, 26},        {"xsaveopt", 0xD, 1, EAX, 0},        {"xsaves", 0xD, 1, EAX, 3},
    {"xsavec", 0xD, 1, EAX, 1},      {"cmpxchg16b", 1, 0, ECX, 13},       {"adx", 7, 0, EBX, 19},
    {"rtm", 7, 0, EBX, 11},
};
// Catches a row added or dropped, but not two rows swapped; the name test covers that.
static_assert(sizeof(WHERE) / sizeof(WHERE[0]) == 49);

// Creates the leaf's entry if needed and ORs the bit in, so repeated calls build up a processor
// with several features.
void set_bit(FakeCpu& c, u32 leaf, u32 sub, int reg, u8 bit) {
    CpuidResult& r = c.at(leaf, sub);
    u32* regs[] = {&r.eax, &r.ebx, &r.ecx, &r.edx};
    *regs[reg] |= 1u << bit;
}

// Takes the processor by value and returns the changed copy, so one base can serve many cases
// while a loop can still accumulate by assigning the result back.
FakeCpu with_bits(FakeCpu c, ::std::initializer_list<Feature> fs) {
    for (Feature f : fs) {
        const Where& w = WHERE[f.value];
        set_bit(c, w.leaf, w.sub, w.reg, w.bit);
    }
    return c;
}

bool has(Initializer m, Feature f) { return m.test(f.value); }

// Builds the expected mask straight from feature numbers, with no cpuid rule involved.
Initializer mask_of(::std::initializer_list<Feature> fs) {
    Initializer m;
    for (Feature f : fs) m.set(f.value);
    return m;
}

// Goes by the name's prefix, so it also covers avx512gfni, avx512vaes and avx512vpclmulqdq, which
// are gated like the rest of the group.
bool is_avx512(Feature f) { return strncmp(Feature::NAMES[f.value], "avx512", 6) == 0; }

}  // namespace

TEST(detect, names_in_value_order) {
    usize i = 0;
    for (Feature f : features()) {
        EXPECT_EQ(usize(f.value), i);
        Str name = f.to_str();
        EXPECT_EQ(name, Str::from_utf8_unchecked(WHERE[i].name, strlen(WHERE[i].name)));
        ++i;
    }
    EXPECT_EQ(i, usize(49));
    EXPECT_EQ((*features().begin()).to_str(), "aes"_s);
    EXPECT_EQ(Feature(Feature::rtm).to_str(), "rtm"_s);
    EXPECT_TRUE(Feature("sse4.1") == Feature::sse4_1);
    EXPECT_TRUE(Feature("avx512vp2intersect") == Feature::avx512vp2intersect);
    // _last is not a feature and has no name, so asking for one must panic.
    EXPECT_PANIC((void)Feature(Feature::_last).to_str(), "internal error: entered unreachable code");
}

TEST(detect, each_feature_comes_from_its_own_bit) {
    // An AMD processor is used because sse4a and tbm are not reported for Intel, and bmi1 and bmi2
    // would there need avx as well, so a lone bit would not show.
    const FakeCpu base = full_cpu("AuthenticAMD");
    const Initializer baseline = detect_features_from(base);
    // xsave shows although no feature was requested: its bit is one of the two that full_cpu sets
    // to make XCR0 readable, and XCR0 includes the AVX state.
    EXPECT_EQ(baseline, mask_of({Feature::xsave}));
    for (Feature f : features()) {
        FakeCpu c = with_bits(base, {f});
        Initializer got = detect_features_from(c);
        // xsave is part of every expected mask; when f is xsave itself, both entries name the same
        // bit.
        Initializer want = mask_of({Feature::xsave, f});
        if (!(got == want)) {
            const Str name = f.to_str();
            report_failure(__FILE__, __LINE__, core::fmt::format_args("feature {}"_f, name).get());
        }
    }
}

TEST(detect, empty_processor) {
    FakeCpu c = with_bits(full_cpu("GenuineIntel"), {Feature::sse2, Feature::avx2, Feature::lzcnt});
    // With a highest basic leaf of 0, detection must stop at once: the feature bits scripted in
    // leaves 1, 7 and 0x80000001 are ignored and XCR0 is not read.
    c.at(0).eax = 0;
    EXPECT_EQ(detect_features_from(c).mask, u64(0));
    EXPECT_EQ(c.xgetbv_calls, usize(0));
}

TEST(detect, os_state_gates_wide_registers) {
    FakeCpu all = full_cpu("GenuineIntel");
    // Each pass feeds the previous result back in, so the processor ends up with all 49 bits set.
    for (Feature f : features()) all = with_bits(all, {f});
    Initializer everything = detect_features_from(all);
    // Intel: everything but the two AMD-only features.
    for (Feature f : features())
        EXPECT_EQ(has(everything, f), !(f == Feature::sse4a || f == Feature::tbm));

    // The OS saves the AVX state but not the AVX-512 one.
    FakeCpu avx_only = all;
    // 0x7 keeps bits 0 to 2 and drops bits 5 to 7 of the full 0xE7, which is why the AVX features
    // and xsaveopt stay.
    avx_only.xcr0 = 0x7;
    Initializer m = detect_features_from(avx_only);
    for (Feature f : features()) EXPECT_EQ(has(m, f), has(everything, f) && !is_avx512(f));
    EXPECT_TRUE(has(m, Feature::avx) && has(m, Feature::avx2) && has(m, Feature::xsaveopt));

    // Only the SSE state: nothing that needs the AVX state.
    FakeCpu sse_only = all;
    // The copy inherits the true left behind when all was detected above, so without this reset
    // the check below would fail.
    sse_only.asked_leaf_d1 = false;
    // 0x3 clears bit 2, the AVX state, as well as the AVX-512 bits.
    sse_only.xcr0 = 0x3;
    m = detect_features_from(sse_only);
    // bmi1 is in the list because this processor is Intel, where it is reported only together with
    // avx.
    for (Feature f : {Feature::avx, Feature::avx2, Feature::fma, Feature::xsave, Feature::xsaves, Feature::avx512f,
                      Feature::bmi1})
        EXPECT_FALSE(has(m, f));
    // f16c is taken from its own bit and does not wait for the AVX state, unlike fma.
    EXPECT_TRUE(has(m, Feature::aes) && has(m, Feature::f16c) && has(m, Feature::sse4_2));
    EXPECT_FALSE(sse_only.asked_leaf_d1);

    // OSXSAVE clear: XCR0 is never read, and none of the wide features show.
    FakeCpu no_os = all;
    // The counter was copied along with all, which has already been through detection.
    no_os.xgetbv_calls = 0;
    no_os.at(1).ecx &= ~OSXSAVE;
    m = detect_features_from(no_os);
    EXPECT_EQ(no_os.xgetbv_calls, usize(0));
    for (Feature f : features()) {
        // These features depend on XCR0, directly or, for bmi1 and bmi2, through the Intel rule
        // that ties them to avx. All others must match the full processor.
        bool needs_state = is_avx512(f) || f == Feature::avx || f == Feature::avx2 || f == Feature::fma ||
                           f == Feature::xsave || f == Feature::xsaveopt || f == Feature::xsaves ||
                           f == Feature::xsavec || f == Feature::bmi1 || f == Feature::bmi2;
        EXPECT_EQ(has(m, f), has(everything, f) && !needs_state);
    }
}

TEST(detect, leaf_limits) {
    FakeCpu all = full_cpu("AuthenticAMD");
    for (Feature f : features()) all = with_bits(all, {f});

    // Leaf 0xD absent: no xsaveopt, xsaves, xsavec, and the leaf is not read.
    FakeCpu c = all;
    // A highest leaf of 7 still allows leaf 7 but puts 0xD out of reach, although its entry is
    // still in the table.
    c.at(0).eax = 7;
    Initializer m = detect_features_from(c);
    EXPECT_FALSE(c.asked_leaf_d1);
    EXPECT_FALSE(has(m, Feature::xsaveopt) || has(m, Feature::xsaves) || has(m, Feature::xsavec));
    EXPECT_TRUE(has(m, Feature::avx2) && has(m, Feature::xsave));

    // Leaf 7 absent: none of its features, whatever it would answer.
    c = all;
    c.at(0).eax = 6;
    m = detect_features_from(c);
    // What remains comes from leaves 1 and 0x80000001. The AMD vendor matters here: sse4a and tbm
    // are expected, and on Intel they would be missing.
    for (Feature f : features()) EXPECT_EQ(has(m, f), WHERE[f.value].leaf != 7 && WHERE[f.value].leaf != 0xD);

    // Leaf 7 without sub-leaf 1.
    c = all;
    // The highest sub-leaf is now 0, so avx512bf16, which lives in sub-leaf 1, must go while
    // avx512f from sub-leaf 0 stays.
    c.at(7).eax = 0;
    m = detect_features_from(c);
    EXPECT_FALSE(has(m, Feature::avx512bf16));
    EXPECT_TRUE(has(m, Feature::avx512f));

    // No extended leaf 0x80000001.
    c = all;
    // The extended range now ends one short of 0x80000001, where these three features are found.
    c.at(0x80000000).eax = 0x80000000;
    m = detect_features_from(c);
    EXPECT_FALSE(has(m, Feature::lzcnt) || has(m, Feature::sse4a) || has(m, Feature::tbm));
}

TEST(detect, vendor_rules) {
    // The checks below use fixed positions in this array, so its order must not change.
    const Feature probe[] = {Feature::sse4a, Feature::tbm, Feature::bmi1, Feature::bmi2, Feature::lzcnt};
    // avx says whether the processor has that bit; amd_only is the expected answer for sse4a and
    // tbm, and bmi the one for bmi1 and bmi2.
    struct Case {
        const char* vendor;
        bool avx;
        bool amd_only, bmi;
    };
    // Intel's two rows differ only in avx, and bmi follows it. AMD gets bmi without avx, Hygon is
    // treated like AMD, and another vendor gets bmi but not the AMD-only pair.
    const Case cases[] = {
        {"AuthenticAMD", true, true, true},  {"AuthenticAMD", false, true, true},
        {"HygonGenuine", false, true, true}, {"GenuineIntel", true, false, true},
        {"GenuineIntel", false, false, false}, {"CentaurHauls", false, false, true},
    };
    for (const Case& k : cases) {
        FakeCpu c = with_bits(full_cpu(k.vendor), {Feature::sse4a, Feature::tbm, Feature::bmi1, Feature::bmi2,
                                                   Feature::lzcnt});
        if (k.avx) c = with_bits(c, {Feature::avx});
        Initializer m = detect_features_from(c);
        EXPECT_EQ(has(m, probe[0]), k.amd_only);
        EXPECT_EQ(has(m, probe[1]), k.amd_only);
        EXPECT_EQ(has(m, probe[2]), k.bmi);
        EXPECT_EQ(has(m, probe[3]), k.bmi);
        // lzcnt sits in the same extended register as sse4a and tbm but has no vendor condition.
        EXPECT_TRUE(has(m, probe[4]));
    }
}

TEST(detect, cache_words) {
    using namespace quor::std_detect::detect::cache;
    Initializer m = detect_and_initialize();
    // Bit 63 of each word marks it as filled. The 49 features have values 0 to 48, so they all fit
    // in word 0 and word 1 holds just the marker.
    EXPECT_EQ(__atomic_load_n(&CACHE[0], __ATOMIC_RELAXED), m.mask | (u64(1) << 63));
    EXPECT_EQ(__atomic_load_n(&CACHE[1], __ATOMIC_RELAXED), u64(1) << 63);
    for (Feature f : features()) EXPECT_EQ(is_x86_feature_detected(f), m.test(f.value));
    EXPECT_TRUE(is_x86_feature_detected("sse2"));  // every x86-64 processor has it
    // A bit at or above 63 lands in word 1 from bit 0.
    Initializer high{(u64(1) << 63) | 5};
    // Bit 63 here is the marker, not the mask's own bit 63, which moves to bit 0 of word 1. The 5
    // stays in place as bits 0 and 2.
    EXPECT_EQ(cache_word(high, 0), (u64(1) << 63) | 5);
    EXPECT_EQ(cache_word(high, 1), (u64(1) << 63) | 1);
    // A processor with no features still gives a nonzero word, so it can be told from a cache that
    // has not been filled.
    EXPECT_EQ(cache_word(Initializer{}, 0), u64(1) << 63);
}

TEST(detect, first_query_fills_the_cache) {
    // Run in a child so that clearing the cache does not disturb the process running the other
    // tests.
    auto child = run_in_child([] {
        using namespace quor::std_detect::detect::cache;
        // As in a fresh process.
        __atomic_store_n(&CACHE[0], 0, __ATOMIC_RELAXED);
        __atomic_store_n(&CACHE[1], 0, __ATOMIC_RELAXED);
        // This query must come before the load below, since it is what triggers detection and
        // fills the zeroed word.
        bool sse2 = is_x86_feature_detected(Feature::sse2);
        u64 w0 = __atomic_load_n(&CACHE[0], __ATOMIC_RELAXED);
        // The child reports through its exit code: 0 when the query said yes, the marker is set
        // and the sse2 bit is in the stored word.
        _exit(sse2 && (w0 >> 63) && ((w0 >> Feature::sse2) & 1) ? 0 : 1);
    });
    EXPECT_EQ(child.exit_code, 0);
}

// The kernel lists the same processor's features in /proc/cpuinfo under its
// own names, after applying the same register-state rules.
TEST(detect, agrees_with_the_kernel) {
    if (under_valgrind()) return;  // its simulated processor is not the one the kernel describes
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (!f) return;
    static char line[8192];
    // Starts out empty, so that a listing without a flags line is recognised after the loop and
    // the test ends without comparing.
    char flags[8192] = {};
    bool intel = false;
    while (fgets(line, sizeof line, f)) {
        // The vendor must be known by the time the flags line ends the loop; the listing puts
        // vendor_id first, so one processor's entry is enough.
        if (strncmp(line, "vendor_id", 9) == 0 && strstr(line, "GenuineIntel")) intel = true;
        if (strncmp(line, "flags", 5) == 0) {
            // The spaces at both ends, with the newline blanked below, let the first and last
            // flags be found as whole words too.
            snprintf(flags, sizeof flags, " %s ", strchr(line, ':') + 1);
            for (char* p = flags; *p; ++p)
                if (*p == '\n') *p = ' ';
            break;
        }
    }
    fclose(f);
    if (!flags[0]) return;
    // Looks for the name with a space on each side, so that "avx" does not match inside "avx2".
    auto kernel = [&](const char* name) {
        char word[64];
        snprintf(word, sizeof word, " %s ", name);
        return strstr(flags, word) != nullptr;
    };
    // Our name -> the kernel's name.
    const char* kernel_name[49] = {
        "aes", "pclmulqdq", "rdrand", "rdseed", "tsc", "mmx", "sse", "sse2", "pni", "ssse3", "sse4_1", "sse4_2",
        "sse4a", "sha_ni", "avx", "avx2", "avx512f", "avx512cd", "avx512er", "avx512pf", "avx512bw", "avx512dq",
        "avx512vl", "avx512ifma", "avx512vbmi", "avx512_vpopcntdq", "avx512_vbmi2", "gfni", "vaes", "vpclmulqdq",
        "avx512_vnni", "avx512_bitalg", "avx512_bf16", "avx512_vp2intersect", "f16c", "fma", "bmi1", "bmi2", "abm",
        "tbm", "popcnt", "fxsr", "xsave", "xsaveopt", "xsaves", "xsavec", "cx16", "adx", "rtm",
    };
    // kernel_name is indexed by the feature's value, so it must keep the same order as WHERE.
    for (Feature ft : features()) {
        bool want = kernel(kernel_name[ft.value]);
        if (is_avx512(ft)) want = want && kernel("avx512f");  // gfni, vaes, vpclmulqdq also exist without it
        // Detection reports xsave only when the AVX state is enabled, while the kernel lists it
        // separately, so avx is required as well.
        if (ft == Feature::xsave) want = want && kernel("avx");
        // The same Intel rule that vendor_rules checks: bmi1 and bmi2 count only alongside avx.
        if (intel && (ft == Feature::bmi1 || ft == Feature::bmi2)) want = want && kernel("avx");
        const bool detected = is_x86_feature_detected(ft);
        if (detected != want) {
            const Str name = ft.to_str();
            report_failure(__FILE__, __LINE__,
                           core::fmt::format_args("{}: detected {} but the kernel says {}"_f, name, detected, want)
                               .get());
        }
    }
}
