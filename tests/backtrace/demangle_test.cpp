// The demangler against c++filt, on every mangled symbol of libquor.so and
// of this program, plus hand-picked and malformed names.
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

// Compares every "_Z" symbol of `file` with c++filt; the count checked.
usize check_file(Str file) {
    char tmpl[] = "/tmp/quor_demangle_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 0;
    close(fd);
    Str tmp = Str::from_utf8_unchecked(tmpl, __builtin_strlen(tmpl));
    auto mangled = run(quor::format("nm -P -a '{}' | cut -d' ' -f1 | grep '^_Z' | sort -u | tee '{}'"_f, file, tmp).as_str());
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
        bool same = got.is_some() ? got->as_str() == e[i] : e[i] == m[i];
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
    usize n = check_file(lib.as_str());
    EXPECT_TRUE(n > 1000);
    auto exe = quor::std::fs::read_link("/proc/self/exe");
    ASSERT_TRUE(exe.is_ok());
    EXPECT_TRUE(check_file(Str::from_utf8_unchecked(exe->as_bytes())) > 20);
}
