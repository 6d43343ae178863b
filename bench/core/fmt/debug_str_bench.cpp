// The quoted, escaped form of strings ("{:?}"), of ASCII and of mixed
// text, against {fmt}'s "{:?}" of a std::string_view and a plain escaper
// (the same code in both builds).
//
// Every operation formats the next of 64 texts of 200 to 400 bytes. The
// ASCII texts are printable ASCII with spaces and line breaks (among the
// printable characters are some quotes and backslashes); the mixed texts
// are Latin, Greek and emoji with some quotes, backslashes, tabs and line
// breaks. Every non-ASCII character is printable and none is a grapheme
// extender, so all implementations escape exactly the quotes, backslashes,
// tabs and line breaks, and produce the same bytes.
#include "bench.hpp"
#include "sink.hpp"
#include "text.hpp"

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/fmt.hpp>
#else
#include <string_view>

#include <fmt/format.h>
#endif

namespace {

using bench::u32;
using bench::u64;
using bench::u8;

constexpr size_t N_TEXTS = 64;  // a power of two
constexpr size_t MIN_TEXT = 200, MAX_TEXT = 400;
constexpr size_t CAP = 2 * MAX_TEXT + 2;  // every escaped text fits

enum Kind : int { Ascii = 0, Mixed = 1, KINDS = 2 };

struct Text {
    u8 bytes[MAX_TEXT];
    size_t len;
};

struct Texts {
    Text text[KINDS][N_TEXTS];
    double mean_len[KINDS];
};

Texts g_texts;
bool g_ready = false;

// The next character of a text of `kind`.
u32 pick(Kind kind, bench::Rng& rng) {
    if (kind == Ascii) return bench::text::pick(bench::text::Ascii, rng);
    u64 r = rng.range(0, 99);
    if (r < 4) return "\"\\\t\n"[r];
    for (;;) {
        u32 c = bench::text::pick(bench::text::Mixed, rng);
        if (c != 0x3A2) return c;  // the one unassigned code point in the Greek range
    }
}

const Texts& texts() {
    if (g_ready) return g_texts;
    for (int k = 0; k < KINDS; ++k) {
        bench::Rng rng(0xDEB6 + u64(k));
        size_t total = 0;
        for (Text& t : g_texts.text[k]) {
            size_t want = rng.range(MIN_TEXT, MAX_TEXT);
            t.len = 0;
            u8 enc[4];
            for (;;) {
                size_t w = bench::text::encode(pick(Kind(k), rng), enc);
                if (t.len + w > want) break;
                for (size_t i = 0; i < w; ++i) t.bytes[t.len++] = enc[i];
            }
            total += t.len;
        }
        g_texts.mean_len[k] = double(total) / double(N_TEXTS);
    }
    g_ready = true;
    return g_texts;
}

// Times escape(text, out) -> length over the texts of the case's kind; the
// digest covers every text's output.
template <class Escape>
void run(bench::State& s, Escape&& escape) {
    const Texts& t = texts();
    const Text* items = t.text[s.arg()];
    u64 h = 0xCBF29CE484222325ull;
    char buf[CAP];
    for (size_t i = 0; i < N_TEXTS; ++i) h = bench::fnv1a(buf, escape(items[i], buf), h);
    s.set_checksum(h);
    s.set_bytes_per_op(t.mean_len[s.arg()]);
    s.measure([&](u64 i) {
        size_t n = escape(items[i & (N_TEXTS - 1)], buf);
        bench::keep(n);
        bench::clobber();
    });
}

// A plain escaper, enough for these texts: the quote and the backslash
// behind a backslash, the tab, line break and carriage return as \t, \n,
// \r, every other byte copied; quotes around.
REFERENCE_LOOP size_t byte_loop_escape(const u8* s, size_t n, char* out) {
    size_t o = 0;
    out[o++] = '"';
    for (size_t i = 0; i < n; ++i) {
        u8 b = s[i];
        if (b >= 0x20 && b != '"' && b != '\\') {
            out[o++] = char(b);
            continue;
        }
        out[o++] = '\\';
        out[o++] = b == '\t' ? 't' : b == '\n' ? 'n' : b == '\r' ? 'r' : char(b);
    }
    out[o++] = '"';
    return o;
}

void byte_loop(bench::State& s) {
    run(s, [](const Text& t, char* out) { return byte_loop_escape(t.bytes, t.len, out); });
}

#if defined(QUOR_BENCH_QUOR)

using namespace quor::literals;

void quor_debug(bench::State& s) {
    run(s, [](const Text& t, char* out) {
        bench::sink::Buffer<CAP> b(out);
        quor::Str str = quor::Str::from_utf8_unchecked(reinterpret_cast<const char*>(t.bytes), t.len);
        (void)quor::core::fmt::write(b, "{:?}"_f, str);
        return b.len();
    });
}
#define QUOR_CASE(name, arg) {name, "quor", quor_debug, arg},
#define PEER_CASE(name, arg)

#else

void fmt_debug(bench::State& s) {
    run(s, [](const Text& t, char* out) {
        std::string_view str(reinterpret_cast<const char*>(t.bytes), t.len);
        return fmt::format_to_n(out, CAP, "{:?}", str).size;
    });
}
#define QUOR_CASE(name, arg)
#define PEER_CASE(name, arg) {name, "fmt", fmt_debug, arg},

#endif

#define CASES(name, arg) QUOR_CASE(name, arg) PEER_CASE(name, arg){name, "byteloop", byte_loop, arg},

bench::Registrar regs[] = {
    CASES("fmt/debug_str/ascii", Ascii)
    CASES("fmt/debug_str/mixed", Mixed)
};

}  // namespace

BENCH_MAIN()
