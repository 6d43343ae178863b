// Float parsing and exact formatting against the glibc-made corpora
// (tools/floatcheck/make_corpus.cpp, written at build time).
#include "harness.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quor/core/num/dec2flt.hpp>

using namespace quor;
using namespace quor::test;

namespace {

// The whole file, NUL-terminated; null when it cannot be read.
char* slurp(const char* name) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s", QUOR_FLOAT_CORPUS_DIR, name);
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    // The file is opened in binary mode, so seeking to the end gives its size in bytes.
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    // The extra byte holds the NUL, which goes after the bytes really read, so a short read still
    // ends in a proper string. The caller frees the buffer.
    char* buf = static_cast<char*>(malloc(usize(n) + 1));
    usize got = fread(buf, 1, usize(n), f);
    fclose(f);
    buf[got] = 0;
    return buf;
}

// Splits the next line into space-separated fields; returns the count.
usize fields(char*& cursor, char** out, usize max) {
    char* end = strchr(cursor, '\n');
    // Text without a closing newline is not returned, as 0 ends the callers' loops. An empty line
    // gives one empty field and so fails their field count instead.
    if (!end) return 0;
    *end = 0;
    usize n = 0;
    char* p = cursor;
    while (n < max) {
        out[n++] = p;
        char* sp = strchr(p, ' ');
        if (!sp) break;
        *sp = 0;
        p = sp + 1;
    }
    cursor = end + 1;
    return n;
}

Str cstr(const char* s) { return Str::from_utf8_unchecked(s, strlen(s)); }

// glibc's "%e" writes the exponent with a sign and two digits at least;
// this library writes "e-5", "e0", "e12".
Str library_exp_form(const char* glibc, char* out) {
    usize n = 0;
    const char* p = glibc;
    while (*p && *p != 'e') out[n++] = *p++;
    // "1.5e-05" becomes "1.5e-5" and "1e+00" becomes "1e0": zeros are skipped only while another
    // character follows. A text without 'e' passes unchanged.
    if (*p == 'e') {
        out[n++] = 'e';
        ++p;
        if (*p == '-') out[n++] = '-';
        ++p;  // the sign
        while (*p == '0' && p[1]) ++p;
        while (*p) out[n++] = *p++;
    }
    return Str::from_utf8_unchecked(out, n);
}

}  // namespace

TEST(float_corpus, parse_agrees_bit_for_bit) {
    char* data = slurp("parse.txt");
    ASSERT_TRUE(data != nullptr);
    char* cursor = data;
    char* f[4];
    usize lines = 0, bad = 0;
    while (usize n = fields(cursor, f, 4)) {
        ASSERT_EQ(n, usize(4));
        ++lines;
        Str text = cstr(f[3]);
        u64 want64 = strtoull(f[2], nullptr, 16);
        u32 want32 = u32(strtoul(f[1], nullptr, 16));
        auto r64 = text.parse<f64>();
        auto r32 = text.parse<f32>();
        bool ok = r64.is_ok() && r32.is_ok();
        if (ok) {
            u64 got64 = __builtin_bit_cast(u64, r64.value());
            u32 got32 = __builtin_bit_cast(u32, r32.value());
            // The shift by 12 drops sign and exponent, leaving the fraction. A NaN need only read
            // as some NaN in both widths; other values are compared by bits, which tells -0 from
            // 0.
            bool nan64 = ((want64 >> 52) & 0x7FF) == 0x7FF && (want64 << 12) != 0;
            ok = nan64 ? r64.value() != r64.value() && r32.value() != r32.value() : got64 == want64 && got32 == want32;
        }
        // Comparing with the empty string fails on purpose, to report the input. The counter moves
        // only on failures, and five are reported at most.
        if (!ok && bad++ < 5) EXPECT_EQ(text, ""_s);
    }
    EXPECT_EQ(bad, usize(0));
    // Without this bound an empty or cut corpus would pass with nothing compared.
    EXPECT_TRUE(lines > 80000);
    free(data);
}

TEST(float_corpus, exact_forms_agree_with_snprintf) {
    char* data = slurp("exact.txt");
    ASSERT_TRUE(data != nullptr);
    char* cursor = data;
    char* f[6];
    usize lines = 0, bad = 0;
    // Reused for each line, so want_e holds only until the next conversion.
    static char conv[4096];
    while (usize n = fields(cursor, f, 6)) {
        ASSERT_EQ(n, usize(6));
        ++lines;
        usize pe = usize(atoi(f[2])), pf = usize(atoi(f[3]));
        Str want_e = library_exp_form(f[4], conv);
        Str want_f = cstr(f[5]);
        u64 bits = strtoull(f[1], nullptr, 16);
        bool ok;
        if (f[0][0] == 'f') {
            f32 v = __builtin_bit_cast(f32, u32(bits));
            // Each text is compared before the next render call, which may overwrite it.
            ok = render("{:.*e}"_f, pe, v) == want_e && render("{:.*}"_f, pf, v) == want_f;
        } else {
            f64 v = __builtin_bit_cast(f64, bits);
            ok = render("{:.*e}"_f, pe, v) == want_e && render("{:.*}"_f, pf, v) == want_f;
        }
        if (!ok && bad++ < 5) {
            // Widening f32 to f64 is exact, so one pair of checks can report both types.
            f64 v = f[0][0] == 'f' ? f64(__builtin_bit_cast(f32, u32(bits))) : __builtin_bit_cast(f64, bits);
            EXPECT_EQ(render("{:.*e}"_f, pe, v), want_e);
            EXPECT_EQ(render("{:.*}"_f, pf, v), want_f);
        }
    }
    EXPECT_EQ(bad, usize(0));
    EXPECT_TRUE(lines > 15000);
    free(data);
}
