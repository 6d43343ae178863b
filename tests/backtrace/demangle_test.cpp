// The demangler against c++filt, on every mangled symbol of libquor.so and
// of the test programs, plus hand-picked and malformed names.
#include <harness.hpp>
#include <quor/alloc/fmt.hpp>
#include <quor/backtrace/symbolize.hpp>
#include <quor/backtrace/symbolize/demangle.hpp>
#include <quor/std/fs.hpp>
#include <quor/std/io/stdio.hpp>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

using namespace quor;
using quor::test::operator""_s;
namespace bt = quor::std::backtrace_qr;
using bt::symbolize::demangle::demangle;

namespace {

Str show(const Option<String>& s) { return s.is_some() ? s->as_str() : Str("<none>"); }

// The output of a shell command, whole; nothing when it fails.
Option<String> run(Str cmd) {
    Vec<u8> z = Vec<u8>::from(cmd.as_bytes());
    z.push(0);
    FILE* f = popen(reinterpret_cast<const char*>(z.as_ptr()), "r");
    if (!f) return None;
    Vec<u8> out;
    char buf[65536];
    usize n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.extend_from_slice(Bytes(reinterpret_cast<const u8*>(buf), n));
    if (pclose(f) != 0) return None;
    return String::from_utf8_lossy(out.as_slice()).into_owned();
}

Vec<Str> lines(Str text) {
    Vec<Str> v;
    usize start = 0;
    Bytes b = text.as_bytes();
    for (usize i = 0; i < b.len(); ++i)
        if (b.as_ptr()[i] == '\n') {
            v.push(Str::from_utf8_unchecked(b.slice(start, i)));
            start = i + 1;
        }
    return v;
}

bool have(Str tool) { return run(quor::format("command -v {}"_f, tool).as_str()).is_some(); }

String libquor_path() {
    for (const auto& lib : bt::symbolize::native_libraries()) {
        Str name = Str::from_utf8_unchecked(lib.name.as_os_str().as_bytes());
        if (test::contains(name, "libquor.so")) return String::from(name);
    }
    return String();
}

// Compares every distinct "_Z" symbol of `files` (shell words) with
// c++filt: one nm and one c++filt for all of them. The count checked.
usize check_files(Str files) {
    char tmpl[] = "/tmp/quor_demangle_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 0;
    close(fd);
    Str tmp = Str::from_utf8_unchecked(tmpl, __builtin_strlen(tmpl));
    auto mangled = run(quor::format("nm -P -a {} | cut -d' ' -f1 | grep '^_Z' | sort -u | tee '{}'"_f, files, tmp).as_str());
    auto expected = run(quor::format("c++filt < '{}'"_f, tmp).as_str());
    unlink(tmpl);
    if (mangled.is_none() || expected.is_none()) {
        EXPECT_TRUE(mangled.is_some() && expected.is_some());
        return 0;
    }
    Vec<Str> m = lines(mangled->as_str());
    Vec<Str> e = lines(expected->as_str());
    EXPECT_EQ(m.len(), e.len());
    usize bad = 0;
    for (usize i = 0; i < m.len() && i < e.len(); ++i) {
        Option<String> got = demangle(m[i]);
        // Where c++filt gives up (prints the name as it came) there is
        // nothing to compare with; a name it reads, we must read the same.
        bool same = e[i] == m[i] || (got.is_some() && got->as_str() == e[i]);
        if (!same && bad++ < 20) {
            quor::eprintln("mismatch: {}\n   c++filt: {}\n      ours: {}"_f, m[i], e[i], show(got));
        }
    }
    EXPECT_EQ(bad, usize(0));
    return m.len();
}

}  // namespace

TEST(demangle, every_symbol_agrees_with_cxxfilt) {
    if (!have("nm") || !have("c++filt")) {
        quor::eprintln("nm or c++filt missing: skipped"_f);
        exit(77);
    }
    String lib = libquor_path();
    ASSERT_TRUE(!lib.is_empty());
    EXPECT_TRUE(check_files(quor::format("'{}'"_f, lib).as_str()) > 1000);
    // Every test program built beside this one.
    auto exe = quor::std::fs::read_link("/proc/self/exe");
    ASSERT_TRUE(exe.is_ok());
    auto dir = exe->parent();
    ASSERT_TRUE(dir.is_some());
    Str d = Str::from_utf8_unchecked(dir->as_os_str().as_bytes());
    EXPECT_TRUE(check_files(quor::format("'{}'/*_test '{}'/*_test_fast"_f, d, d).as_str()) > 5000);
}

// Constructs the library's own programs rarely carry, each against c++filt.
TEST(demangle, hand_picked_forms_agree_with_cxxfilt) {
    if (!have("c++filt")) exit(77);
    static const char* const CASES[] = {
        "_ZN1AC1Ev", "_ZN1AD0Ev", "_ZNK1A1fEv", "_ZN1AplERKS_", "_ZN1AclEv", "_ZN1AcviEv", "_ZTV1A", "_ZTI1A",
        "_ZTS1A", "_ZGVZ1fvE1x", "_ZThn8_N1B1fEv", "_ZNSt6vectorIiSaIiEE9push_backERKi", "_Z1fPFviE", "_Z1fRA3_i",
        "_Z1fPA2_c", "_Z1fM1AFviE", "_Z1fM1Ai", "_Z1fIiEvT_", "_Z1fz", "_ZN12_GLOBAL__N_11fEv", "_Z1fv.cold",
        "_Z1fv.constprop.0.isra.0", "_ZNSs4sizeEv", "_Z1fB5cxx11v", "_Z1fDn", "_Z1fIJidEEvDpT_",
        "_ZZ1fvENKUlvE_clEv", "_Z1fILi5EEvv", "_Z1fILb1EEvv", "_Znwm", "_ZdlPv", "_Z1fPKc", "_Z1fRVKi", "_Z1fOi",
        "_ZN1AaSEOS_", "_ZN1AixEi", "_Zli2_xPKc", "_Z1fILin3EEvv", "_Z1fIcLc65EEvv", "_Z1fPKFivE", "_ZNKR1A1fEv",
        "_ZNKO1A1fEv", "_ZN1AC1ILm3EEERAT__Kc", "_Z1fPPc", "_Z1fSt6vectorIiSaIiEE", "_ZN1A1BIiE1fIcEEvT_", "_Z1fIiEDTcl1gfp_EET_",
        "_ZZ1fvE1x_0", "_ZZ1fvEN1A1gEv", "_Z1fPA3_A4_i", "_ZNSt3mapIiiSt4lessIiESaISt4pairIKiiEEEixERS3_",
        "_ZTT1A", "_ZTv0_n24_N1A1fEv", "_ZTch0_h16_N1A1fEv", "_ZN1AD2Ev", "_Z1fRKSt6vectorIiSaIiEE",
        // A generic lambda's parameters print as auto:n, while the same T_
        // elsewhere is the enclosing template's argument.
        "_Z4callIZ1gvEUlPT_E_EvS0_", "_ZZ1gvENKUlPT_E_clIiEEDaS0_",
        // A name inside an expression is no substitution candidate.
        "_Z6spawn3IiEv3BoxINSt11conditionalIX9is_void_vIT_EEiS2_E4typeEES2_",
        "_Z6spawn2IZ3usevEUlvE_Ev3BoxINSt11conditionalIX9is_void_vINSt13invoke_resultIRT_JEE4typeEEEiS4_E4typeEES4_",
        // The address of a function as a template argument.
        "_Z1fIXadL_Z1gvEEEvv", "_Z1fIXadL_ZN1A1gEiEEEvv", "_Z1fIXadL_Z1hIiEvT_EEEvv", "_Z1fIL_ZN1A1gEiEEvv",
        // A constructor or destructor is named after the last plain name
        // read outside template arguments: a closure's or other unnamed
        // type's after the enclosing function or a parameter type, an
        // abbreviation's after its class; ABI tags and substitutions
        // name nothing.
        "_ZZ1fvENKUlvE_D2Ev", "_ZZ1fvENUlN1A1BEE_D2Ev", "_ZZ1fvENUlvE_C2EOS_", "_ZZ1fIN1A1BEEvvENUlvE_D2Ev",
        "_ZN1N1AIN1B1CEEUt_D2Ev", "_ZN12_GLOBAL__N_1UlvE_D2Ev", "_ZZ1fN1AB5cxx11EENUlvE_D2Ev",
        "_ZZ1fN1A1BEN1C1DES0_ENUlvE_D2Ev", "_ZZ1fSoENUlvE_D2Ev", "_ZZ1fDTcl1gEEENUlvE_D2Ev", "_ZNSsC1Ev", "_ZNSaIcEC1Ev",
        "_Z1fSsSo", "_ZN1AIN1B1CEEC1Ev",
        // Qualifiers and references around a template parameter that is an
        // array or a pointer to function go inside its declarator; a
        // reference to a reference collapses, in pack expansions too.
        "_Z1fIA2_cEvRKT_", "_Z1fIA2_A3_cEvRKT_", "_Z1fIA2_cEvPrVKT_", "_Z1fIKA2_cEvRT_", "_Z1fIPA2_cEvRKT_",
        "_Z1fIPFvvEEvRKT_", "_Z1fIM1AFvvEEvRKT_", "_Z1fIRiEvOT_", "_Z1fIOiEvRT_", "_Z1fIJRiOiEEvDpOT_", "_Z1fIRiEvKT_",
        "_Z1fIFvvEEvKT_", "_Z1fIFvvEEvRKT_", "_Z1fIFivEEvPKT_",
    };
    String input;
    for (const char* c : CASES) {
        input.push_str(Str::from_utf8_unchecked(c, __builtin_strlen(c)));
        input.push_str("\n");
    }
    char tmpl[] = "/tmp/quor_demangle_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_TRUE(fd >= 0);
    ASSERT_TRUE(write(fd, input.as_bytes().as_ptr(), input.len()) == isize(input.len()));
    close(fd);
    auto expected = run(quor::format("c++filt < '{}'"_f, Str::from_utf8_unchecked(tmpl, __builtin_strlen(tmpl))).as_str());
    unlink(tmpl);
    ASSERT_TRUE(expected.is_some());
    Vec<Str> e = lines(expected->as_str());
    ASSERT_TRUE(e.len() == sizeof CASES / sizeof CASES[0]);
    for (usize i = 0; i < e.len(); ++i) {
        Str m = Str::from_utf8_unchecked(CASES[i], __builtin_strlen(CASES[i]));
        Option<String> got = demangle(m);
        EXPECT_EQ(show(got), e[i]);
    }
}

// Malformed names give nothing, never a crash, a hang or unbounded output;
// so does every truncation of a real name.
TEST(demangle, malformed_names_give_nothing) {
    static const char* const BAD[] = {"", "_Z", "_ZN", "_ZN1", "_Z1", "_ZT", "_Z1fS_", "_Z1fT_", "_Z999999999a",
                                      "abc", "_ZN1AC1", "_ZL", "_Z1fPFviE.", "_ZTh", "_ZZTCZT", "_ZNStCI"};
    for (const char* b : BAD) EXPECT_TRUE(demangle(Str::from_utf8_unchecked(b, __builtin_strlen(b))).is_none());
    // A pack expansion over a standard abbreviation (Sa) is printed, not
    // walked into as though the abbreviation had children.
    (void)demangle(Str("_Z1ffDpF6vectorIiSaIiEEE"));
    const char* real = "_ZN4quor6formatIJNS_4core3str3StrEEEENS_5alloc6string6StringENS1_3fmt8FormatAtIJDpNSt13type_"
                       "identityIT_E4typeEEEEDpRKSA_";
    usize n = __builtin_strlen(real);
    // A prefix may itself be a valid name; none may crash.
    usize valid = 0;
    for (usize k = 0; k < n; ++k) valid += demangle(Str::from_utf8_unchecked(real, k)).is_some();
    EXPECT_TRUE(valid < n / 4);
    // Deep nesting stops at the depth bound; repeated substitutions at the
    // output bound.
    String deep = String::from("_Z1f");
    for (int i = 0; i < 5000; ++i) deep.push_str("P");
    deep.push_str("i");
    EXPECT_TRUE(demangle(deep.as_str()).is_none());
    String wide = String::from("_Z1fN1aIiEE");
    for (int i = 0; i < 2000; ++i) wide.push_str("S_");
    (void)demangle(wide.as_str());
}

TEST(demangle, symbol_name_display) {
    auto show_name = [](const char* s) {
        bt::SymbolName n = bt::SymbolName::new_(Bytes(reinterpret_cast<const u8*>(s), __builtin_strlen(s)));
        return quor::format("{}|{:#}"_f, n, n);
    };
    EXPECT_EQ(show_name("_ZN4quor4mainEv").as_str(), "quor::main()|quor::main()"_s);
    EXPECT_EQ(show_name("plain_c_name").as_str(), "plain_c_name|plain_c_name"_s);
    // Invalid UTF-8 shows U+FFFD and keeps the valid text around it.
    EXPECT_EQ(show_name("ab\xff" "cd").as_str(), "ab\uFFFDcd|ab\uFFFDcd"_s);
    bt::SymbolName n = bt::SymbolName::new_(Bytes(reinterpret_cast<const u8*>("_Z1fv"), 5));
    EXPECT_TRUE(n.as_str().is_some() && *n.as_str() == "f()"_s);
    EXPECT_TRUE(n.is_demangled());
}
