// Substring search in 1 MiB of English-like and DNA-like text: Str::find
// (the Two-Way searcher) against the C libraries' memmem (musl's in the
// libquor build, glibc's in the peer build) and std::string_view::find.
//
// Needles are short (6 bytes) or long (128 bytes) pieces of another text
// of the same kind. The haystack is scrubbed of every needle, so a search
// either runs to the end (absent) or finds the one copy planted 4 KiB
// before the end.
#include "bench.hpp"
#include "corpus.hpp"

#include <string.h>

#if defined(QUOR_BENCH_QUOR)
#include <quor/core/str.hpp>
#else
#include <string_view>
#endif

namespace {

using bench::u64;
using bench::u8;
using bench::corpus::Kind;

constexpr size_t LEN = 1 << 20;
constexpr size_t SHORT = 6;
constexpr size_t LONG = 128;
constexpr size_t PLANT_AT = LEN - 4096;

// A case's argument: kind * 4 + long needle * 2 + absent.
constexpr int arg_of(Kind k, bool long_needle, bool absent) { return int(k) * 4 + (long_needle ? 2 : 0) + (absent ? 1 : 0); }

struct Inputs {
    // base: scrubbed of all four needles; planted[l]: base with the
    // present needle of length class l at PLANT_AT.
    u8 base[LEN];
    u8 planted[2][LEN];
    u8 present[2][LONG];
    u8 absent[2][LONG];
};

Inputs* g_inputs[2];

const Inputs& inputs(Kind kind) {
    if (g_inputs[kind]) return *g_inputs[kind];
    Inputs* in = new Inputs;
    bench::Rng rng(0xF1DD0 + u64(kind));
    bench::corpus::generate(kind, in->base, LEN, rng);

    // Needles: pieces of a second text, at word starts in prose.
    static u8 source[1 << 16];
    bench::Rng source_rng(0x5EED5 + u64(kind));
    bench::corpus::generate(kind, source, sizeof source, source_rng);
    auto take = [&](u8* out, size_t m) {
        size_t at = size_t(source_rng.range(0, sizeof source - LONG - 64));
        if (kind == bench::corpus::English) {
            while (source[at] != ' ') ++at;
            ++at;
        }
        memcpy(out, source + at, m);
    };
    const size_t lengths[2] = {SHORT, LONG};
    for (int l = 0; l < 2; ++l) {
        take(in->present[l], lengths[l]);
        take(in->absent[l], lengths[l]);
    }
    const u8* const needles[4] = {in->present[0], in->absent[0], in->present[1], in->absent[1]};
    const size_t lens[4] = {SHORT, SHORT, LONG, LONG};
    bench::corpus::scrub_all(in->base, LEN, needles, lens, 4);
    for (int l = 0; l < 2; ++l) {
        memcpy(in->planted[l], in->base, LEN);
        memcpy(in->planted[l] + PLANT_AT, in->present[l], lengths[l]);
    }
    g_inputs[kind] = in;
    return *in;
}

struct Search {
    const u8* haystack;
    const u8* needle;
    size_t needle_len;
};

Search search_of(int arg) {
    const Kind kind = Kind(arg / 4);
    const int l = (arg >> 1) & 1;
    const bool absent = arg & 1;
    const Inputs& in = inputs(kind);
    return Search{absent ? in.base : in.planted[l], absent ? in.absent[l] : in.present[l], l ? LONG : SHORT};
}

// Times find(haystack, LEN, needle, m) -> position, or LEN when absent.
template <class Find>
void run(bench::State& s, Find&& find) {
    const Search q = search_of(s.arg());
    s.set_bytes_per_op(double(LEN));
    s.set_checksum(u64(find(q.haystack, q.needle, q.needle_len)));
    s.measure([&](u64) {
        bench::clobber();
        bench::keep(find(q.haystack, q.needle, q.needle_len));
    });
}

// The C library's memmem: musl's in the libquor build, glibc's in the other.
void c_memmem(bench::State& s) {
    run(s, [](const u8* h, const u8* nd, size_t m) {
        const void* p = memmem(h, LEN, nd, m);
        return p ? size_t(static_cast<const u8*>(p) - h) : LEN;
    });
}

#if defined(QUOR_BENCH_QUOR)
void quor_find(bench::State& s) {
    run(s, [](const u8* h, const u8* nd, size_t m) {
        const quor::Str hay = quor::Str::from_utf8_unchecked(reinterpret_cast<const char*>(h), LEN);
        const quor::Str needle = quor::Str::from_utf8_unchecked(reinterpret_cast<const char*>(nd), m);
        return hay.find(needle).unwrap_or(LEN);
    });
}
#define QUOR_CASE(name, arg) {name, "quor", quor_find, arg},
#define PEER_CASE(name, arg)
#else
void string_view_find(bench::State& s) {
    run(s, [](const u8* h, const u8* nd, size_t m) {
        const std::string_view hay(reinterpret_cast<const char*>(h), LEN);
        const size_t at = hay.find(std::string_view(reinterpret_cast<const char*>(nd), m));
        return at == std::string_view::npos ? LEN : at;
    });
}
#define QUOR_CASE(name, arg)
#define PEER_CASE(name, arg) {name, "strview", string_view_find, arg},
#endif

#define CASES(name, arg) QUOR_CASE(name, arg) PEER_CASE(name, arg){name, "memmem", c_memmem, arg},

using bench::corpus::Dna;
using bench::corpus::English;

bench::Registrar regs[] = {
    CASES("str/find/en_short_end", arg_of(English, false, false))
    CASES("str/find/en_short_absent", arg_of(English, false, true))
    CASES("str/find/en_long_end", arg_of(English, true, false))
    CASES("str/find/en_long_absent", arg_of(English, true, true))
    CASES("str/find/dna_short_end", arg_of(Dna, false, false))
    CASES("str/find/dna_short_absent", arg_of(Dna, false, true))
    CASES("str/find/dna_long_end", arg_of(Dna, true, false))
    CASES("str/find/dna_long_absent", arg_of(Dna, true, true))
};

}  // namespace

BENCH_MAIN()
