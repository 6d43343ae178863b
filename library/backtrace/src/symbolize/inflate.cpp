// Deflate: a bit reader over the input, canonical Huffman codes decoded
// through a 9-bit first-level table with a bit-by-bit fall-back for longer
// codes, and back-references copied within the output buffer.
#include <quor/backtrace/symbolize/inflate.hpp>

namespace quor::std::backtrace_qr::symbolize::inflate {
namespace {

constexpr int MAX_BITS = 15;
constexpr int FAST_BITS = 9;

// The next input bit is bit 0 of buf, and n counts the valid bits. Bits above n stay zero, which
// refill relies on when it ORs in new bytes.
struct Bits {
    const u8* p;
    const u8* end;
    u64 buf = 0;
    int n = 0;
    bool overrun = false;

    // Keeps at least 32 bits buffered while input lasts.
    void refill() {
        // At 56 bits one more byte still fits in the 64-bit buffer; at 57 it would not.
        while (n <= 56) {
            if (p == end) return;
            buf |= u64(*p++) << n;
            n += 8;
        }
    }
    u32 peek(int k) {
        if (n < k) refill();
        // Past the end of input the missing bits read as zero without an error, since decode looks
        // ahead 9 bits even when the last code is shorter.
        return u32(buf & ((u64(1) << k) - 1));
    }
    void drop(int k) {
        if (k > n) {
            // Stays set once raised, so callers can take several values and test once afterwards.
            overrun = true;
            k = n;
        }
        buf >>= k;
        n -= k;
    }
    u32 take(int k) {
        if (k == 0) return 0;
        u32 v = peek(k);
        drop(k);
        return v;
    }
    // Bytes of input consumed, counting partly used bytes.
    usize used(const u8* begin) const { return usize(p - begin) - usize(n / 8); }
};

struct Huffman {
    u16 count[MAX_BITS + 1];
    u16 symbol[320];
    // (symbol << 4) | length, 0 where the code is longer than FAST_BITS.
    u16 fast[1 << FAST_BITS];

    // False for an over-subscribed set of lengths; an incomplete set is
    // accepted (a one-code distance tree is legal).
    bool build(const u8* lengths, int n) {
        for (auto& c : count) c = 0;
        for (int i = 0; i < n; ++i) count[lengths[i]]++;
        count[0] = 0;
        // Counts the codes still free at each length, doubling with every added bit. Lengths 1, 2,
        // 2 leave 1 and then 0; lengths 1, 1, 1 give -1 and are refused.
        int left = 1;
        for (int len = 1; len <= MAX_BITS; ++len) {
            left <<= 1;
            left -= count[len];
            if (left < 0) return false;
        }
        u16 offs[MAX_BITS + 2];
        offs[1] = 0;
        // offs[len] is the first slot for that length, so symbol ends up ordered by length and
        // then by value, the order in which canonical codes are assigned.
        for (int len = 1; len <= MAX_BITS; ++len) offs[len + 1] = u16(offs[len] + count[len]);
        for (int i = 0; i < n; ++i)
            if (lengths[i]) symbol[offs[lengths[i]]++] = u16(i);
        for (auto& f : fast) f = 0;
        // Canonical codes, filled into the table bit-reversed (deflate sends
        // Huffman codes most significant bit first).
        u32 code = 0;
        int index = 0;
        for (int len = 1; len <= FAST_BITS; ++len) {
            for (int k = 0; k < count[len]; ++k, ++index, ++code) {
                u32 rev = 0;
                // Code 110 of length 3 becomes 011 and fills entries 3, 11, 19 and so on, so the
                // bits after the code can hold anything.
                for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
                for (u32 fill = rev; fill < (1u << FAST_BITS); fill += 1u << len)
                    fast[fill] = u16((symbol[index] << 4) | len);
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code outside the tree.
    int decode(Bits& in) const {
        u32 look = in.peek(FAST_BITS);
        u16 e = fast[look];
        if (e) {
            in.drop(e & 15);
            return e >> 4;
        }
        // The lookahead consumed nothing, so this path starts again at the first bit of the code.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= MAX_BITS; ++len) {
            code |= int(in.take(1));
            int c = count[len];
            // first is the lowest code of this length and index its slot in symbol. For lengths 1,
            // 2, 2 the bits 1, 1 reach code 3 with first 2 and index 1, which selects symbol[2].
            if (code - c < first) return in.overrun ? -1 : symbol[index + (code - first)];
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// Indexed by symbol minus 257; extra bits are added to the base. Symbol 266 has base 13 and one
// extra bit, so it means 13 or 14.
constexpr u16 LEN_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 LEN_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 DIST_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// out holds the whole output so far and doubles as the history for back-references, across block
// boundaries too, because pos is not reset between blocks.
struct Inflater {
    Bits in;
    u8* out;
    usize cap;
    usize pos = 0;
    Huffman lit, dist;

    bool codes() {
        for (;;) {
            int sym = lit.decode(in);
            if (sym < 0 || in.overrun) return false;
            if (sym < 256) {
                if (pos == cap) return false;
                out[pos++] = u8(sym);
            } else if (sym == 256) {
                return true;
            } else {
                sym -= 257;
                // The fixed code can produce 286 and 287, which have no table entry.
                if (sym >= 29) return false;
                usize len = LEN_BASE[sym] + in.take(LEN_EXTRA[sym]);
                int d = dist.decode(in);
                if (d < 0 || d >= 30) return false;
                usize back = DIST_BASE[d] + in.take(DIST_EXTRA[d]);
                // One overrun test covers the codes and extra bits read above. pos never exceeds
                // cap, so cap - pos cannot wrap.
                if (in.overrun || back > pos || len > cap - pos) return false;
                const u8* from = out + pos - back;
                u8* to = out + pos;
                // Must run forward one byte at a time: with back 1 and len 4, the last byte
                // written is repeated four times.
                for (usize i = 0; i < len; ++i) to[i] = from[i];  // overlapping copies repeat
                pos += len;
            }
        }
    }

    bool stored() {
        // Stored data starts on a byte boundary. refill adds whole bytes, so n % 8 is what remains
        // of the current byte.
        in.drop(in.n % 8);
        u32 len = in.take(16);
        u32 nlen = in.take(16);
        if (in.overrun || (len ^ 0xffff) != nlen) return false;
        // Whole bytes may still sit in the bit buffer.
        while (len && in.n >= 8) {
            if (pos == cap) return false;
            out[pos++] = u8(in.take(8));
            --len;
        }
        // If len is still nonzero the bit buffer is empty, so in.p is the next unread byte.
        if (len > usize(in.end - in.p) || len > cap - pos) return false;
        for (u32 i = 0; i < len; ++i) out[pos + i] = in.p[i];
        in.p += len;
        pos += len;
        return true;
    }

    bool fixed() {
        u8 l[288];
        int i = 0;
        for (; i < 144; ++i) l[i] = 8;
        for (; i < 256; ++i) l[i] = 9;
        for (; i < 280; ++i) l[i] = 7;
        for (; i < 288; ++i) l[i] = 8;
        lit.build(l, 288);
        u8 d[30];
        for (auto& x : d) x = 5;
        // Thirty of the 32 five-bit codes are assigned; the incomplete set is accepted and the
        // other two decode to -1.
        dist.build(d, 30);
        return codes();
    }

    bool dynamic() {
        static constexpr u8 ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        int nlen = int(in.take(5)) + 257, ndist = int(in.take(5)) + 1, ncode = int(in.take(4)) + 4;
        if (in.overrun || nlen > 286 || ndist > 30) return false;
        // Holds at most 286 + 30 = 316 lengths. It first carries the code-length code, which build
        // turns into its own tables before the loop overwrites it.
        u8 lengths[320] = {};
        for (int i = 0; i < ncode; ++i) lengths[ORDER[i]] = u8(in.take(3));
        Huffman cl;
        if (!cl.build(lengths, 19)) return false;
        int i = 0;
        // Literal and distance lengths form one sequence, so a repeat may cross from the first
        // group into the second.
        while (i < nlen + ndist) {
            int sym = cl.decode(in);
            if (sym < 0 || in.overrun) return false;
            if (sym < 16) {
                lengths[i++] = u8(sym);
                continue;
            }
            u8 value = 0;
            int rep;
            if (sym == 16) {
                if (i == 0) return false;
                value = lengths[i - 1];
                rep = 3 + int(in.take(2));
            } else if (sym == 17) {
                rep = 3 + int(in.take(3));
            } else {
                rep = 11 + int(in.take(7));
            }
            if (i + rep > nlen + ndist) return false;
            while (rep--) lengths[i++] = value;
        }
        if (lengths[256] == 0) return false;  // no end-of-block code
        if (!lit.build(lengths, nlen) || !dist.build(lengths + nlen, ndist)) return false;
        return codes();
    }

    bool run() {
        for (;;) {
            // Each block opens with a final-block bit and a two-bit type; type 3 is rejected.
            u32 last = in.take(1);
            u32 type = in.take(2);
            if (in.overrun) return false;
            bool ok = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : false;
            if (!ok || in.overrun) return false;
            if (last) return true;
        }
    }
};

u32 adler32(const u8* p, usize n) {
    u32 a = 1, b = 0;
    while (n) {
        usize k = n < 5552 ? n : 5552;  // the longest run before b can overflow
        n -= k;
        while (k--) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

}  // namespace

isize inflate_raw(Bytes input, Slice<u8> output, usize* consumed) {
    Inflater inf{{input.as_ptr(), input.as_ptr() + input.len()}, output.as_ptr(), output.len()};
    bool ok = inf.run();
    if (consumed) *consumed = inf.in.used(input.as_ptr());
    // Filling less than the output counts as success here; the caller compares the length.
    // consumed is set on failure as well.
    return ok ? isize(inf.pos) : -1;
}

bool decompress_zlib(Bytes input, Slice<u8> output) {
    const u8* p = input.as_ptr();
    usize n = input.len();
    // CMF/FLG: deflate with a window of at most 32 KiB, no preset
    // dictionary, header check divisible by 31.
    if (n < 6 || (p[0] & 0x0f) != 8 || (p[0] >> 4) > 7 || (p[1] & 0x20) || ((p[0] << 8) | p[1]) % 31) return false;
    usize used = 0;
    isize got = inflate_raw(Bytes(p + 2, n - 6), output, &used);
    // The stream must fill the output exactly and end right at the checksum, leaving no spare
    // bytes between.
    if (got < 0 || usize(got) != output.len() || used != n - 6) return false;
    const u8* t = p + n - 4;
    u32 want = (u32(t[0]) << 24) | (u32(t[1]) << 16) | (u32(t[2]) << 8) | t[3];
    return adler32(output.as_ptr(), output.len()) == want;
}

}  // namespace quor::std::backtrace_qr::symbolize::inflate
