// Deterministic UTF-8 texts for the string benchmarks, the same bytes in
// both builds: 64 KiB buffers of ASCII, mixed (Latin, Greek, emoji) and CJK
// text, and a pool of short mixed pieces of random lengths.
#pragma once

#include "bench.hpp"

namespace bench::text {

enum Kind : int { Ascii = 0, Mixed = 1, Cjk = 2, KINDS = 3 };
constexpr size_t LONG_LEN = 64 * 1024;
constexpr size_t N_PIECES = 4096;  // a power of two
constexpr size_t MAX_PIECE = 64;   // bytes

struct View {
    const u8* ptr;
    size_t len;
};

inline size_t encode(u32 c, u8* out) {
    if (c < 0x80) {
        out[0] = u8(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = u8(0xC0 | (c >> 6));
        out[1] = u8(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = u8(0xE0 | (c >> 12));
        out[1] = u8(0x80 | ((c >> 6) & 0x3F));
        out[2] = u8(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = u8(0xF0 | (c >> 18));
    out[1] = u8(0x80 | ((c >> 12) & 0x3F));
    out[2] = u8(0x80 | ((c >> 6) & 0x3F));
    out[3] = u8(0x80 | (c & 0x3F));
    return 4;
}

inline u32 pick(Kind kind, Rng& rng) {
    u64 r = rng.range(0, 99);
    switch (kind) {
        case Ascii:
            return r < 15 ? u32(' ') : r < 17 ? u32('\n') : u32(rng.range(0x21, 0x7E));
        case Mixed:
            if (r < 45) return r < 8 ? u32(' ') : u32(rng.range('a', 'z'));
            if (r < 65) return u32(rng.range(0xC0, 0x17F));    // Latin-1 and Latin Extended-A
            if (r < 90) return u32(rng.range(0x391, 0x3C9));   // Greek
            return u32(rng.range(0x1F600, 0x1F64F));           // emoji
        default:
            if (r < 10) return r < 5 ? u32(' ') : u32(rng.range(0x21, 0x7E));
            return u32(rng.range(0x4E00, 0x9FFF));             // CJK unified ideographs
    }
}

struct Texts {
    alignas(64) u8 long_text[KINDS][LONG_LEN];
    View pieces[N_PIECES];
    size_t piece_bytes;  // total over the pool
};

inline Texts g_texts;
inline bool g_texts_ready = false;

/// The texts, generated on first use from fixed seeds.
inline const Texts& texts() {
    if (g_texts_ready) return g_texts;
    for (int k = 0; k < KINDS; ++k) {
        Rng rng(0x7E47 + u64(k));
        u8* out = g_texts.long_text[k];
        size_t n = 0;
        u8 enc[4];
        for (;;) {
            size_t w = encode(pick(Kind(k), rng), enc);
            if (n + w > LONG_LEN) break;
            for (size_t i = 0; i < w; ++i) out[n++] = enc[i];
        }
        while (n < LONG_LEN) out[n++] = ' ';
    }
    // Pieces of the mixed text: a random start and length, moved back to
    // character boundaries.
    Rng rng(0x9135);
    const u8* mixed = g_texts.long_text[Mixed];
    auto boundary = [&](size_t i) {
        while (i > 0 && (mixed[i] & 0xC0) == 0x80) --i;
        return i;
    };
    g_texts.piece_bytes = 0;
    for (View& v : g_texts.pieces) {
        size_t start = boundary(rng.range(0, LONG_LEN - MAX_PIECE - 1));
        size_t end = boundary(start + rng.range(0, MAX_PIECE));
        v = View{mixed + start, end - start};
        g_texts.piece_bytes += v.len;
    }
    g_texts_ready = true;
    return g_texts;
}

/// The case-name suffixes, by Kind.
inline const char* kind_name(int k) { return k == Ascii ? "ascii_64k" : k == Mixed ? "mixed_64k" : "cjk_64k"; }

/// Runs `op(view)` over one long text (arg < KINDS) or over the next short
/// piece of the pool (arg == KINDS), with the bytes per operation set and
/// the checksum taken as the sum of op's results over all inputs.
template <class Op>
void run(State& s, Op&& op) {
    const Texts& t = texts();
    if (s.arg() < KINDS) {
        View v{t.long_text[s.arg()], LONG_LEN};
        s.set_bytes_per_op(double(LONG_LEN));
        s.set_checksum(u64(op(v)));
        s.measure([&](u64) {
            bench::clobber();
            bench::keep(op(v));
        });
    } else {
        u64 sum = 0;
        for (const View& v : t.pieces) sum += u64(op(v));
        s.set_bytes_per_op(double(t.piece_bytes) / double(N_PIECES));
        s.set_checksum(sum);
        s.measure([&](u64 i) { bench::keep(op(t.pieces[i & (N_PIECES - 1)])); });
    }
}

}  // namespace bench::text
