// UTF-8: validation and its errors, lossy chunks and their debug view,
// character iteration and counting, and the panics of bad string slices.
#include "harness.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <quor/core/str/count.hpp>
#include <quor/core/str/lossy.hpp>
#include <quor/core/str/validations.hpp>

using namespace quor;
using namespace quor::test;
using core::str::Utf8Error;
using core::str::lossy::Utf8Chunk;
using core::str::lossy::Utf8Chunks;

namespace {

using Checked = Result<Unit, Utf8Error>;

Checked ok() { return Ok(); }
Checked err(usize valid_up_to, Option<u8> error_len) { return Err(Utf8Error(valid_up_to, error_len)); }

Bytes bytes_of(Str s) { return s.as_bytes(); }
Str str_of(const u8* p, usize n) { return Str::from_utf8_unchecked(Bytes(p, n)); }

// A small deterministic generator (splitmix64).
struct Rng {
    u64 state;
    u64 next() {
        u64 z = (state += 0x9E3779B97F4A7C15);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }
    // n must not be zero, since it is the divisor. The result lies in 0 to n - 1.
    usize below(usize n) { return static_cast<usize>(next() % n); }
};

// ---- the reference validator -------------------------------------------
// Decodes by bit arithmetic and accepts a sequence when its value is a
// scalar value whose shortest encoding has that length; a prefix is the
// start of a well-formed sequence when its smallest or largest completion
// is one. Shares nothing with the library's table-driven checks.

// The length a lead byte announces by its high one bits, 0 if it cannot lead.
usize announced_len(u8 b) {
    if (b < 0x80) return 1;
    // C0 and C1 pass here as two-byte leads although no well-formed sequence starts with them;
    // well_formed turns them down later as overlong. In the same way F5 to F7 announce four bytes
    // and fail on their value.
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    // Reached by the continuation bytes 80 to BF and by F8 to FF.
    return 0;
}

usize shortest_len(u32 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// n must be 2 to 4 and s must hold n bytes. The callers handle one-byte characters themselves.
bool well_formed(const u8* s, usize n) {
    // The shift leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. With n = 1 it would lose bit 6 of an ASCII byte.
    u32 c = s[0] & (0x7F >> n);
    for (usize k = 1; k < n; ++k) {
        if ((s[k] & 0xC0) != 0x80) return false;
        // E2 82 AC goes from 0x2 to 0x82 to 0x20AC, six bits per follower.
        c = c << 6 | (s[k] & 0x3F);
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // This rejects overlong forms: E0 9F BF decodes to 0x7FF, which needs two bytes, not three.
    return shortest_len(c) == n;
}

// True when s[0..k) (k < n) starts some well-formed n-byte sequence.
bool extendable(const u8* s, usize k, usize n) {
    // Both ends are needed. After E0 alone the smallest completion, E0 80 80, is overlong while
    // the largest, E0 BF BF, is fine; after ED the smallest is fine and the largest is a
    // surrogate. ED A0 fails with both, so no third byte can save it.
    u8 lo[4], hi[4];
    for (usize j = 0; j < n; ++j) {
        lo[j] = j < k ? s[j] : 0x80;
        hi[j] = j < k ? s[j] : 0xBF;
    }
    return well_formed(lo, n) || well_formed(hi, n);
}

// Walks from character to character, so i is at a character start whenever an error is returned
// and serves directly as valid_up_to.
Checked reference_validate(const u8* v, usize len) {
    usize i = 0;
    while (i < len) {
        usize n = announced_len(v[i]);
        if (n == 1) {
            ++i;
            continue;
        }
        if (n == 0) return err(i, u8(1));
        // The number of bytes of this sequence that are really there, so nothing past the end is
        // read.
        usize avail = len - i < n ? len - i : n;
        if (avail == n && well_formed(v + i, n)) {
            i += n;
            continue;
        }
        // Running out of input counts as incomplete just when more bytes could still mend it: a
        // final E2 82 gives None, while a final ED A0 falls through to an error of length 1.
        if (avail < n && extendable(v + i, avail, n)) return err(i, None);
        // The error covers the longest prefix that could still have become a character, and at
        // least the lead. For F0 90 61 with more input behind it, F0 90 is extendable and F0 90 61
        // is not, so the length is 2.
        u8 bad = 1;
        for (usize k = 2; k < n && k <= avail; ++k)
            if (extendable(v + i, k, n)) bad = static_cast<u8>(k);
        return err(i, bad);
    }
    return ok();
}

using core::detail::VectorKernel;

// Counts mismatches between the library and the reference, with the
// dispatched validator and with every vector kernel this processor has;
// reports the first few.
struct Differ {
    usize failures = 0;
    // Returns whether the library agreed throughout for this input. The running total is in
    // failures, which the tests compare with zero at the end; the printed reports stop after five
    // so that a broken kernel does not flood the output.
    bool check(const u8* v, usize len) {
        Checked want = reference_validate(v, len);
        bool same = true;
        Checked got = core::str::run_utf8_validation(Bytes(v, len));
        if (got != want) {
            same = false;
            if (failures++ < 5) EXPECT_EQ(got, want);
        }
        for (VectorKernel k : core::detail::VECTOR_KERNELS) {
            // Running a kernel the processor lacks could stop the test with an illegal
            // instruction.
            if (!core::detail::vector_kernel_available(k)) continue;
            got = core::str::validations::detail::run_utf8_validation_with(k, Bytes(v, len));
            // The vector check alone passes valid text whole and stops at a
            // character boundary no later than an error.
            const usize vouched = core::str::validations::detail::vector_valid_prefix(k, Bytes(v, len));
            // Baseline is exempt from the prefix rule. For the other kernels, stopping early is
            // allowed on bad input, because the rest can be checked again from there, but it must
            // be at a byte that is not a continuation. The index v[vouched] is in range, since it
            // is read after vouched is known to be below valid_up_to.
            const bool vouch_ok = k == VectorKernel::Baseline ||
                                  (want.is_ok() ? vouched == len
                                                : vouched == want.error().valid_up_to() ||
                                                      (vouched < want.error().valid_up_to() && (v[vouched] & 0xC0) != 0x80));
            if (got != want || !vouch_ok) {
                same = false;
                if (failures++ < 5) {
                    check_true(false, core::detail::vector_kernel_name(k), __FILE__, __LINE__);  // which kernel
                    EXPECT_EQ(got, want);
                    EXPECT_TRUE(vouch_ok);
                }
            }
        }
        return same;
    }
};

}  // namespace

// ---- validation ----------------------------------------------------------

TEST(utf8, validation_edge_cases) {
    struct Case {
        Str input;  // bytes, as an unchecked view
        Checked want;
    };
    // The length comes from strlen, so these inputs cannot contain a zero byte. Literals such as
    // "\xC2" "a" are split because a hex escape would otherwise take the letter as another digit.
    auto b = [](const char* s) { return Str::from_utf8_unchecked(s, __builtin_strlen(s)); };
    const Case cases[] = {
        {b(""), ok()},
        {b("a"), ok()},
        {b("\xC2\x80"), ok()},
        {b("\xDF\xBF"), ok()},
        {b("\xE0\xA0\x80"), ok()},
        {b("\xED\x9F\xBF"), ok()},                      // U+D7FF, just below the surrogates
        {b("\xEE\x80\x80"), ok()},                      // U+E000, just above them
        {b("\xEF\xBF\xBF"), ok()},
        {b("\xF0\x90\x80\x80"), ok()},
        {b("\xF4\x8F\xBF\xBF"), ok()},                  // U+10FFFF
        {b("\xE2\x82"), err(0, None)},                  // truncated at the end
        {b("a\xFF" "b"), err(1, u8(1))},
        {b("\xED\xA0\x80"), err(0, u8(1))},             // a surrogate
        {b("\xC0\x80"), err(0, u8(1))},                 // overlong
        {b("\xC1\xBF"), err(0, u8(1))},
        {b("\xE0\x9F\xBF"), err(0, u8(1))},             // overlong three-byte form
        {b("\xF0\x8F\xBF\xBF"), err(0, u8(1))},         // overlong four-byte form
        {b("\xF4\x90\x80\x80"), err(0, u8(1))},         // above U+10FFFF
        {b("\xF5\x80\x80\x80"), err(0, u8(1))},
        {b("\x80"), err(0, u8(1))},                     // a stray continuation byte
        {b("ab\xC2"), err(2, None)},
        {b("\xC2" "a"), err(0, u8(1))},
        {b("\xE2\x82" "a"), err(0, u8(2))},
        {b("\xF0\x90\x80"), err(0, None)},
        {b("\xF0\x90\x80" "a"), err(0, u8(3))},
        {b("\xF0\x90" "a"), err(0, u8(2))},
        {b("\xE2\x82\xAC\xE2\x82"), err(3, None)},
        {b("0123456789abcdef0123456789abcdef\xFF"), err(32, u8(1))},
        {b("0123456789abcdef0123456789abcde\xC3\xA9\x80"), err(33, u8(1))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::str::run_utf8_validation(bytes_of(c.input)), c.want);
        Result<Str, Utf8Error> s = core::str::from_utf8(bytes_of(c.input));
        if (c.want.is_ok()) {
            ASSERT_TRUE(s.is_ok());
            // Success must hand back a view of the same bytes, not a copy, hence the pointer
            // comparison.
            EXPECT_EQ(s.value().as_ptr(), c.input.as_ptr());
            EXPECT_EQ(s.value().len(), c.input.len());
        } else {
            ASSERT_TRUE(s.is_err());
            EXPECT_EQ(s.error(), c.want.error());
        }
    }
}

TEST(utf8, from_utf8_variants_agree) {
    u8 data[] = {'h', 0xC3, 0xA9, 'l', 'l', 'o'};
    Result<Str, Utf8Error> a = Str::from_utf8(Bytes(data));
    ASSERT_TRUE(a.is_ok());
    EXPECT_EQ(a.value(), Str("héllo"));
    Result<Slice<u8>, Utf8Error> m = core::str::from_utf8_mut(Slice<u8>(data));
    ASSERT_TRUE(m.is_ok());
    EXPECT_EQ(m.value().as_ptr(), &data[0]);
    EXPECT_EQ(m.value().len(), sizeof data);
    // Overwriting A9, the second byte of é, leaves C3 at index 1 without its follower. The valid
    // part is then the single h, and the error has length 1.
    data[2] = 'x';
    Result<Slice<u8>, Utf8Error> bad = core::str::from_utf8_mut(Slice<u8>(data));
    ASSERT_TRUE(bad.is_err());
    EXPECT_EQ(bad.error(), Utf8Error(1, u8(1)));
    EXPECT_EQ(Str::from_utf8(Bytes(data)).is_err(), true);
}

TEST(utf8, error_text_forms) {
    // The missing error length selects the wording: None reads as incomplete, a length as invalid
    // with its byte count.
    EXPECT_EQ(render("{}"_f, Utf8Error(0, None)), "incomplete utf-8 byte sequence from index 0"_s);
    EXPECT_EQ(render("{}"_f, Utf8Error(1, u8(1))), "invalid utf-8 sequence of 1 bytes from index 1"_s);
    EXPECT_EQ(render("{}"_f, Utf8Error(12345, u8(3))), "invalid utf-8 sequence of 3 bytes from index 12345"_s);
    EXPECT_EQ(render("{:?}"_f, Utf8Error(1, u8(1))), "Utf8Error { valid_up_to: 1, error_len: Some(1) }"_s);
    EXPECT_EQ(render("{:?}"_f, Utf8Error(7, None)), "Utf8Error { valid_up_to: 7, error_len: None }"_s);
    EXPECT_EQ(render("{:#?}"_f, Utf8Error(1, u8(2))),
              "Utf8Error {\n    valid_up_to: 1,\n    error_len: Some(\n        2,\n    ),\n}"_s);
    EXPECT_EQ(render("{:#?}"_f, Utf8Error(0, None)), "Utf8Error {\n    valid_up_to: 0,\n    error_len: None,\n}"_s);
}

// Every sequence of one, two and three bytes, against the reference.
TEST(utf8, exhaustive_short_sequences) {
    Differ d;
    u8 buf[3];
    for (u32 a = 0; a < 256; ++a) {
        buf[0] = u8(a);
        // Shorter prefixes are checked in the outer loops, before the later bytes are set, so they
        // are not repeated for each value of those bytes.
        d.check(buf, 1);
        for (u32 b = 0; b < 256; ++b) {
            buf[1] = u8(b);
            d.check(buf, 2);
            for (u32 c = 0; c < 256; ++c) {
                buf[2] = u8(c);
                // Every kernel for three-byte leads, where the third byte
                // matters; the dispatched validator alone for the rest.
                if (a >= 0xE0)
                    d.check(buf, 3);
                else if (core::str::run_utf8_validation(Bytes(buf, 3)) != reference_validate(buf, 3))
                    d.failures++;
            }
        }
    }
    // Mismatches from the branch for leads below E0 are counted without being printed, so this
    // line is the one that reveals them.
    EXPECT_EQ(d.failures, usize(0));
}

// Four-byte sequences: uniformly random ones, and ones drawn near the
// interesting ranges (leads E0 to FF, followers around 80 to BF).
TEST(utf8, sampled_four_byte_sequences) {
    Differ d;
    // The fixed seed makes a failure repeat on the next run.
    Rng rng{42};
    u8 buf[4];
    for (int n = 0; n < 1000000; ++n) {
        u64 r = rng.next();
        if (n % 2 == 0) {
            for (int k = 0; k < 4; ++k) buf[k] = u8(r >> (8 * k));
        } else {
            // The lead falls in E0 to FF. Followers fall in 70 to C7, which spills over both ends
            // of the continuation range 80 to BF, so near misses are as likely as their share of
            // that range.
            buf[0] = u8(0xE0 + (r & 0x1F));
            for (int k = 1; k < 4; ++k) buf[k] = u8(0x70 + ((r >> (8 * k)) % 0x58));
        }
        d.check(buf, 4);
    }
    EXPECT_EQ(d.failures, usize(0));
}

// Long inputs at every alignment: ASCII runs with characters and faults
// scattered through them, so block skipping starts and stops everywhere.
TEST(utf8, long_inputs_at_every_alignment) {
    // The first three pieces are well formed and the other six are not; the choice of 9 or 3 below
    // depends on this order.
    static const Str pieces[] = {"é"_s, "€"_s, "𐍈"_s, "\xFF"_s, "\xC2"_s, "\xE2\x82"_s, "\xF0\x90\x80"_s, "\xED\xA0\x80"_s, "\x80"_s};
    // The aligned buffer makes align the true offset within 16 bytes. The text reaches at most 402
    // bytes, 398 plus a four-byte piece, so with an offset of 15 it ends at 417 and fits.
    alignas(16) u8 buf[512];
    Differ d;
    Rng rng{7};
    for (int n = 0; n < 20000; ++n) {
        usize align = n % 16;
        usize len = 0, target = rng.below(400);
        while (len < target) {
            u64 r = rng.next();
            // Rounds where n is a multiple of three stay pure ASCII. Of the others, even ones mix
            // in well-formed characters and odd ones may also get faults.
            if (r % 24 == 0 && n % 3 != 0) {
                Str p = pieces[(r >> 8) % (n % 2 ? 9 : 3)];
                for (u8 x : p.as_bytes()) buf[align + len++] = x;
            } else {
                buf[align + len++] = u8('a' + (r >> 16) % 26);
            }
        }
        d.check(buf + align, len);
    }
    EXPECT_EQ(d.failures, usize(0));
}

// Text over several 64-byte steps of the vector kernels: ASCII, then mixed
// text with characters straddling every step boundary, then ASCII long
// enough for the four-step ASCII test; every truncation, every byte
// replaced by each kind of bad or surprising byte, and random mutations.
// Each case is checked against the reference with every kernel.
TEST(utf8, faults_at_every_position_across_steps) {
    static const Str pieces[] = {"a"_s, "é"_s, "€"_s, "𐍈"_s, "ab"_s, "Ω"_s, "中"_s};
    u8 text[820];
    usize len = 0;
    Rng rng{11};
    for (; len < 200; ++len) text[len] = u8('a' + len % 26);
    // Whole characters are appended, so this part may run up to three bytes past 300; the ASCII
    // fill after it goes on from there to exactly 800.
    while (len < 300) {
        Str p = pieces[rng.below(7)];
        for (u8 x : p.as_bytes()) text[len++] = x;
    }
    for (; len < 800; ++len) text[len] = u8('a' + len % 26);
    Differ d;
    // Includes the empty text and the full one. Cuts inside a character of the mixed part must
    // come out as incomplete.
    for (usize n = 0; n <= len; ++n) d.check(text, n);
    static const u8 replacements[] = {0x80, 0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF, 'a'};
    u8 buf[820];
    for (usize at = 0; at < len; ++at) {
        for (u8 r : replacements) {
            // Starts from the untouched text again, so that one replaced byte is the sole change.
            for (usize i = 0; i < len; ++i) buf[i] = text[i];
            buf[at] = r;
            d.check(buf, len);
            // The random length lies between at + 1 and len, so the replaced byte is still inside
            // the shortened input, sometimes as its last byte.
            d.check(buf, at + 1 + rng.below(len - at));
        }
    }
    for (int n = 0; n < 5000; ++n) {
        for (usize i = 0; i < len; ++i) buf[i] = text[i];
        // Places may coincide and a new byte may equal the old one, so the text can stay valid;
        // the reference decides what is expected.
        for (usize m = 1 + rng.below(3); m > 0; --m) buf[rng.below(len)] = u8(rng.next());
        d.check(buf, len);
    }
    EXPECT_EQ(d.failures, usize(0));
}

// Inputs that end at an inaccessible page, or start right after one: the
// word reads of the validator and the counter must stay inside the input.
TEST(utf8, reads_stay_inside_the_input) {
    const usize page = 4096;
    // Three pages are mapped and the outer two are then closed, which leaves the middle one as the
    // usable range from lo to hi.
    u8* map = static_cast<u8*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_TRUE(map != MAP_FAILED);
    ASSERT_TRUE(mprotect(map, page, PROT_NONE) == 0);
    ASSERT_TRUE(mprotect(map + 2 * page, page, PROT_NONE) == 0);
    u8* lo = map + page;
    u8* hi = map + 2 * page;
    // A read outside the middle page raises a signal. In a child process that ends just the child,
    // and the parent sees it in child.signal.
    auto child = run_in_child([&] {
        for (usize len = 0; len <= 80; ++len) {
            for (int at_end = 0; at_end < 2; ++at_end) {
                // The input either ends right at the closed page above or starts right after the
                // closed page below, so a stray read in that direction faults at once.
                u8* p = at_end ? hi - len : lo;
                for (usize i = 0; i < len; ++i) p[i] = u8('a' + i % 26);
                for (int tail = 0; tail < 2; ++tail) {
                    if (tail && len > 0) p[len - 1] = 0xE2;  // a truncated character last
                    Checked r = core::str::run_utf8_validation(Bytes(p, len));
                    // The exit code tells the failed check apart: 3 for validation, 4 for
                    // counting. Leaving by _exit skips the cleanup the child inherited from the
                    // parent.
                    if (r != reference_validate(p, len)) _exit(3);
                    // The chunks are walked for their memory reads alone; their contents are
                    // tested elsewhere.
                    for (Utf8Chunk chunk : Utf8Chunks(Bytes(p, len))) (void)chunk;
                    // Without the truncated tail the text is pure ASCII, so the character count
                    // equals the byte length. With it the bytes are no longer valid text, and
                    // counting is skipped.
                    if (!tail && core::str::count::do_count_chars(str_of(p, len)) != len) _exit(4);
                }
            }
        }
    });
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
    munmap(map, 3 * page);
}

// ---- character iteration and counting --------------------------------------

namespace {

// Every scalar value in order, encoded back to back.
constexpr usize N_SCALARS = 0x110000 - 0x800;
// Four bytes per code point is an upper bound, since shorter encodings leave room at the end.
alignas(8) u8 g_all[4 * 0x110000];
usize g_all_len = 0;

Str all_scalars() {
    // Built on first use; a nonzero length marks the buffer as filled, and later calls return a
    // view of the same bytes.
    if (g_all_len == 0) {
        for (u32 c = 0; c < 0x110000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            g_all_len += core::fmt::encode_utf8_raw(static_cast<Char>(c), g_all + g_all_len);
        }
    }
    return str_of(g_all, g_all_len);
}

// Steps over the surrogates, from 0xD7FF to 0xE000. After the last scalar value it gives 0x110000,
// which the forward test uses as its end mark.
u32 scalar_after(u32 c) { return c + 1 == 0xD800 ? 0xE000 : c + 1; }

}  // namespace

TEST(chars, every_scalar_value_both_ways) {
    Str all = all_scalars();
    // str_of does not validate, so the text is proven well formed before the iterators walk it.
    ASSERT_TRUE(core::str::from_utf8(all.as_bytes()).is_ok());
    for (VectorKernel k : core::detail::VECTOR_KERNELS) {
        // Baseline is left out because, as in Differ, its valid prefix is not held to the full
        // length.
        if (!core::detail::vector_kernel_available(k) || k == VectorKernel::Baseline) continue;
        EXPECT_EQ(core::str::validations::detail::vector_valid_prefix(k, all.as_bytes()), all.len());
        EXPECT_EQ(core::str::count::detail::do_count_chars_with(k, all), N_SCALARS);
    }
    usize bad = 0;
    u32 want = 0;
    for (Char c : all.chars()) {
        // The counter is shared by both directions, so just the first mismatch overall is printed.
        if (static_cast<u32>(c) != want && bad++ == 0) EXPECT_EQ(u32(c), want);
        want = scalar_after(want);
    }
    EXPECT_EQ(want, u32(0x110000));
    core::str::Chars back = all.chars();
    u32 expect_back = 0x10FFFF;
    usize seen = 0;
    for (Option<Char> c = back.next_back(); c.is_some(); c = back.next_back(), ++seen) {
        if (static_cast<u32>(*c) != expect_back && bad++ == 0) EXPECT_EQ(u32(*c), expect_back);
        expect_back = expect_back == 0xE000 ? 0xD7FF : expect_back - 1;
    }
    // The backward walk is checked by its number of items: after U+0000 expect_back has wrapped
    // around and makes no handy end mark.
    EXPECT_EQ(seen, N_SCALARS);
    EXPECT_EQ(bad, usize(0));
    EXPECT_EQ(all.chars().count(), N_SCALARS);
}

TEST(chars, both_ends_meet_and_indices) {
    Str s = "aé€𐍈z";
    core::str::Chars it = s.chars();
    EXPECT_EQ(it.next(), Option<Char>(U'a'));
    EXPECT_EQ(it.next_back(), Option<Char>(U'z'));
    // One character has been taken from each end, and as_str shows the part between them.
    EXPECT_EQ(it.as_str(), Str("é€𐍈"));
    // Counting leaves the iterator where it was: the next_back after it still finds 𐍈. The same
    // holds for last, after which € can still be taken.
    EXPECT_EQ(it.count(), usize(3));
    EXPECT_EQ(it.next_back(), Option<Char>(U'𐍈'));
    EXPECT_EQ(it.next(), Option<Char>(U'é'));
    EXPECT_EQ(it.last(), Option<Char>(U'€'));
    EXPECT_EQ(it.next_back(), Option<Char>(U'€'));
    // Once the ends have met, both directions must report the end and not give out a character
    // twice.
    EXPECT_TRUE(it.next().is_none());
    EXPECT_TRUE(it.next_back().is_none());

    // Indices are byte offsets, so they grow by the encoded widths 1, 2, 3 and 4.
    const core::str::CharIndex want[] = {{0, U'a'}, {1, U'é'}, {3, U'€'}, {6, U'𐍈'}, {10, U'z'}};
    usize k = 0;
    for (auto [i, c] : s.char_indices()) {
        ASSERT_TRUE(k < 5);
        EXPECT_EQ(i, want[k].index);
        EXPECT_EQ(u32(c), u32(want[k].ch));
        ++k;
    }
    EXPECT_EQ(k, usize(5));
    // k is 5 here and is lowered before use, so the table is read from its last entry to its
    // first.
    for (core::str::CharIndex ci : s.char_indices().rev()) EXPECT_TRUE(ci == want[--k]);
    EXPECT_EQ(k, usize(0));

    core::str::CharIndices ci = s.char_indices();
    (void)ci.next_back();
    // The offset belongs to the front of the iterator, so taking z from the back leaves it at 0;
    // taking a from the front moves it to 1.
    EXPECT_EQ(ci.offset(), usize(0));
    (void)ci.next();
    EXPECT_EQ(ci.offset(), usize(1));
    EXPECT_EQ(ci.count(), usize(3));

    Char reversed[5];
    k = 0;
    for (Char c : s.chars().rev()) reversed[k++] = c;
    EXPECT_EQ(u32(reversed[0]), u32(U'z'));
    EXPECT_EQ(u32(reversed[4]), u32(U'a'));
    EXPECT_TRUE(Str("").chars().next().is_none());
    // Being a static_assert, this also proves that backward decoding works in a constant
    // expression.
    static_assert(Str("é").chars().next_back().unwrap_unchecked() == U'é');
}

// The word-at-a-time counter against the byte loop, at many lengths and
// start alignments, on text that mixes every character width.
TEST(chars, counting_matches_byte_loop) {
    static const Str pieces[] = {"a", "é", "€", "𐍈", "bc"};
    alignas(8) char buf[2048 + 16];
    Rng rng{3};
    usize mismatches = 0;
    // Takes each length up to 80, where short-input paths and block edges lie close together, then
    // goes on in steps of 37 to keep the run short.
    for (usize len = 0; len <= 1600; len += (len < 80 ? 1 : 37)) {
        for (usize align = 0; align < 8; ++align) {
            usize n = 0;
            while (n < len) {
                Str p = pieces[rng.below(5)];
                // A piece that would overrun is replaced by one ASCII byte, so the text ends
                // exactly at len without a cut character.
                if (n + p.len() > len) p = "a";
                for (u8 x : p.as_bytes()) buf[align + n++] = char(x);
            }
            Str s = Str::from_utf8_unchecked(buf + align, len);
            usize want = 0;
            // A character has exactly one byte that is not a continuation byte, so counting those
            // gives the number of characters.
            for (char c : s) want += (u8(c) & 0xC0) != 0x80;
            // Shorter texts go to the general case directly and longer ones to do_count_chars, so
            // both are held against the byte loop.
            usize got = len >= 32 ? core::str::count::do_count_chars(s) : core::str::count::char_count_general_case(s.as_bytes());
            if (got != want && mismatches++ < 5) EXPECT_EQ(got, want);
            for (VectorKernel k : core::detail::VECTOR_KERNELS) {
                if (!core::detail::vector_kernel_available(k)) continue;
                got = core::str::count::detail::do_count_chars_with(k, s);
                if (got != want && mismatches++ < 5) {
                    check_true(false, core::detail::vector_kernel_name(k), __FILE__, __LINE__);  // which kernel
                    EXPECT_EQ(got, want);
                }
            }
            if (s.chars().count() != want && mismatches++ < 5) EXPECT_EQ(s.chars().count(), want);
        }
    }
    EXPECT_EQ(mismatches, usize(0));
    // 33 bytes of multi-byte characters.
    Str t = "ééééééééé€€€€€";
    // Nine characters of two bytes and five of three make 18 + 15 = 33 bytes and 14 characters.
    EXPECT_EQ(t.len(), usize(33));
    EXPECT_EQ(core::str::count::do_count_chars(t), usize(14));
    EXPECT_EQ(t.chars().count(), usize(14));
}

TEST(chars, char_boundaries) {
    Str s = "aé€𐍈";  // boundaries 0 1 3 6 10
    // Read by index: 4 lies inside €, so it goes down to 3 and up to 6. The last two entries are
    // past the end at 10, where both functions must clamp to the length.
    const usize floor[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10, 10};
    const usize ceil[] = {0, 1, 3, 3, 6, 6, 6, 10, 10, 10, 10, 10, 10};
    for (usize i = 0; i < 13; ++i) {
        EXPECT_EQ(s.floor_char_boundary(i), floor[i]);
        EXPECT_EQ(s.ceil_char_boundary(i), ceil[i]);
    }
}

// ---- lossy chunks -------------------------------------------------------------

namespace {

// The chunking rule written as a byte walk: consume the longest start of a
// well-formed sequence, reading past the end as 0.
struct ModelChunk {
    // Both ends are offsets from the start of the chunk: the valid text is [0, valid_end) and the
    // invalid bytes are [valid_end, invalid_end).
    usize valid_end;
    usize invalid_end;
};
ModelChunk model_chunk(const u8* s, usize len) {
    usize i = 0, valid_up_to = 0;
    // Zero is not a continuation byte, so a sequence cut off by the end fails just like one broken
    // by a wrong byte.
    auto at = [&](usize k) -> u8 { return k < len ? s[k] : 0; };
    while (i < len) {
        // The lead is consumed before it is judged, so a byte that cannot lead still makes an
        // invalid run of one and the walk moves on.
        u8 b = s[i++];
        if (b < 0x80) {
            valid_up_to = i;
            continue;
        }
        usize n = announced_len(b);
        if (n < 2) break;
        bool complete = true;
        u8 prefix[4] = {b};
        for (usize k = 1; k < n; ++k) {
            prefix[k] = at(i);
            // The last byte needs a complete well-formed sequence, earlier ones just a prefix that
            // can still become one. A rejected byte is not consumed and starts the next chunk: F0
            // 90 80 62 stops at 62 with i = 3, which gives three invalid bytes.
            if (!(k + 1 == n ? well_formed(prefix, n) : extendable(prefix, k + 1, n))) {
                complete = false;
                break;
            }
            ++i;
        }
        if (!complete) break;
        valid_up_to = i;
    }
    // When the input ends without a fault both offsets equal len, and the invalid part is empty.
    return {valid_up_to, i};
}

struct ChunkCase {
    Str input;
    // valid text and invalid bytes of each chunk, as unchecked views
    Str chunks[8];
    // Counts chunks, not strings: the array holds two strings per chunk, so its eight slots are
    // enough for four.
    usize n;
};

}  // namespace

TEST(lossy, chunk_cases) {
    auto b = [](const char* s) { return Str::from_utf8_unchecked(s, __builtin_strlen(s)); };
    // ED A0 80 gives three chunks because ED A0 starts no well-formed sequence, and A0 and 80
    // cannot lead. F0 90 80 stays together as one invalid run, since a fourth byte could have
    // completed it.
    const ChunkCase cases[] = {
        {b(""), {}, 0},
        {b("abc"), {b("abc"), b("")}, 1},
        {b("a\xF0\x90\x80" "b"), {b("a"), b("\xF0\x90\x80"), b("b"), b("")}, 2},
        {b("\xF0\x90\x80"), {b(""), b("\xF0\x90\x80")}, 1},
        {b("\x80\x80"), {b(""), b("\x80"), b(""), b("\x80")}, 2},
        {b("\xED\xA0\x80"), {b(""), b("\xED"), b(""), b("\xA0"), b(""), b("\x80")}, 3},
        {b("é\xE2\x82€\xFF"), {b("é"), b("\xE2\x82"), b("€"), b("\xFF")}, 2},
        {b("\xC0\xAFz"), {b(""), b("\xC0"), b(""), b("\xAF"), b("z"), b("")}, 3},
    };
    for (const ChunkCase& c : cases) {
        Utf8Chunks it(bytes_of(c.input));
        usize k = 0;
        for (Utf8Chunk chunk : it) {
            ASSERT_TRUE(k < c.n);
            // Chunk k sits at 2 * k for its valid text and at 2 * k + 1 for its invalid bytes.
            EXPECT_EQ(chunk.valid(), c.chunks[2 * k]);
            EXPECT_EQ(chunk.invalid(), bytes_of(c.chunks[2 * k + 1]));
            ++k;
        }
        EXPECT_EQ(k, c.n);
    }
}

// The library's chunks against the byte-walk model, on random bytes that
// are mostly well-formed.
TEST(lossy, chunks_match_model) {
    static const Str pieces[] = {"é"_s, "€"_s, "𐍈"_s, "\xFF"_s, "\xC2"_s, "\xE2\x82"_s, "\xF0\x90\x80"_s, "\xED\xA0"_s, "\x80"_s, "\xF4\x90"_s};
    u8 buf[256];
    Rng rng{11};
    usize mismatches = 0;
    for (int n = 0; n < 20000; ++n) {
        usize len = 0, target = rng.below(64);
        while (len < target) {
            u64 r = rng.next();
            // About a fifth of the draws append a piece, a seventh of the rest append a random
            // byte, and the others append a letter.
            if (r % 5 == 0) {
                for (u8 x : pieces[(r >> 8) % 10].as_bytes()) buf[len++] = x;
            } else if (r % 7 == 0) {
                buf[len++] = u8(r >> 24);
            } else {
                buf[len++] = u8('a' + (r >> 16) % 26);
            }
        }
        Utf8Chunks it(Bytes(buf, len));
        usize pos = 0;
        for (Utf8Chunk chunk : it) {
            // The model starts afresh at pos for each chunk, on the bytes not yet covered.
            ModelChunk m = model_chunk(buf + pos, len - pos);
            // The pointer comparison shows that the chunk is a view into the input and begins
            // right where the one before it ended.
            bool same = chunk.valid().as_ptr() == reinterpret_cast<const char*>(buf + pos) &&
                        chunk.valid().len() == m.valid_end && chunk.invalid().len() == m.invalid_end - m.valid_end;
            if (!same && mismatches++ < 5) EXPECT_EQ(chunk.valid().len(), m.valid_end);
            // Moves by the model's length, so a wrong chunk from the library cannot shift what is
            // expected of the next one.
            pos += m.invalid_end;
        }
        // Catches an iterator that stops before the input is used up.
        if (pos != len && mismatches++ < 5) EXPECT_EQ(pos, len);
    }
    EXPECT_EQ(mismatches, usize(0));
}

TEST(lossy, debug_view) {
    auto view = [](const char* s) {
        return Utf8Chunks(Bytes(reinterpret_cast<const u8*>(s), __builtin_strlen(s))).debug();
    };
    EXPECT_EQ(render("{:?}"_f, view("a\xFF'")), "\"a\\xFF\\'\""_s);
    EXPECT_EQ(render("{:?}"_f, view("")), "\"\""_s);
    EXPECT_EQ(render("{:?}"_f, view("say \"hi\"\t\r\n\\")), "\"say \\\"hi\\\"\\t\\r\\n\\\\\""_s);
    // U+00A0 is not printable, so it is escaped too.
    EXPECT_EQ(render("{:?}"_f, view("\x01\x1b\x7f\xC2\x85\xC2\xA0é")), "\"\\u{1}\\u{1b}\\u{7f}\\u{85}\\u{a0}é\""_s);
    // Grapheme extenders are escaped wherever they stand.
    EXPECT_EQ(render("{:?}"_f, view("\xCC\x81" "e" "\xCC\x81\xFF")), "\"\\u{301}e\\u{301}\\xFF\""_s);
    // The cut-off sequence E2 82 is escaped byte by byte, the newline after it is kept as a
    // character, and the stray 80 after the emoji is a byte escape again, while 0F is a valid
    // control character.
    EXPECT_EQ(render("{:?}"_f, view("\xE2\x82\x0A\xF0\x9F\x98\x80\x80\x0F")), "\"\\xE2\\x82\\n😀\\x80\\u{f}\""_s);
    // Formatting the iterator itself wraps the same escaped text in its type name and a source
    // field; debug() gives the text alone.
    EXPECT_EQ(render("{:?}"_f, Utf8Chunks(bytes_of(Str::from_utf8_unchecked("a\xFF", 2)))),
              "Utf8Chunks { source: \"a\\xFF\" }"_s);
    EXPECT_EQ(render("{:#?}"_f, Utf8Chunks(bytes_of(Str("ok")))), "Utf8Chunks {\n    source: \"ok\",\n}"_s);
    // The view shows what is left.
    Utf8Chunks it(bytes_of(Str::from_utf8_unchecked("x\xFFy", 3)));
    (void)it.next();
    // The first chunk took x together with the bad byte, so y is what remains.
    EXPECT_EQ(render("{:?}"_f, it.debug()), "\"y\""_s);
}

// ---- bad slices ----------------------------------------------------------------

TEST(str, slice_error_messages) {
    Str s = "aé€";  // boundaries 0 1 3 6
    EXPECT_PANIC((void)s.slice(0, 7), "panicked at 'byte index 7 is out of bounds of `aé€`'");
    // The bounds are tested before the order: 9 is also greater than 2, yet the message is about
    // the index out of bounds.
    EXPECT_PANIC((void)s.slice(9, 2), "panicked at 'byte index 9 is out of bounds of `aé€`'");
    EXPECT_PANIC((void)s.slice(3, 1), "panicked at 'begin <= end (3 <= 1) when slicing `aé€`'");
    // The message names the character around the index and its byte range: é covers bytes 1 to 3,
    // and 2 falls inside.
    EXPECT_PANIC((void)s.slice(2, 6), "panicked at 'byte index 2 is not a char boundary; it is inside 'é' (bytes 1..3) of `aé€`'");
    EXPECT_PANIC((void)s.slice(1, 5), "panicked at 'byte index 5 is not a char boundary; it is inside '€' (bytes 3..6) of `aé€`'");
    EXPECT_PANIC((void)s.slice_from(4), "byte index 4 is not a char boundary; it is inside '€' (bytes 3..6)");
    // The character is named in escaped form, while the quoted text at the end of the message is
    // shown as it is.
    EXPECT_PANIC((void)Str("x\u0085").slice(0, 2), "it is inside '\\u{85}' (bytes 1..3) of `x\u0085`'");
    EXPECT_PANIC((void)Str("'é").slice(0, 2), "it is inside 'é' (bytes 1..3)");
    EXPECT_PANIC((void)Str("a\u0301").slice(0, 2), "it is inside '\\u{301}' (bytes 1..3) of `a\u0301`'");
    // An inclusive end is turned into an exclusive one by adding 1, which would overflow here, so
    // this case has its own message.
    EXPECT_PANIC((void)s.slice_inclusive(0, usize(-1)), "attempted to index str up to maximum usize");
    auto child = run_in_child([&] { (void)s.slice(0, 7); });
    // The reported location must be this file, where the slice was asked for, and not the
    // library's own source.
    EXPECT_TRUE(contains(child.stderr_text, "utf8_test.cpp:"_s));
}

TEST(str, long_texts_are_cut_on_a_boundary) {
    // 255 ASCII bytes then "€": the cut at 256 falls inside the euro sign,
    // so the text shown ends after the 255 ASCII bytes.
    static char text[320];
    // The layout is 255 letters, the euro sign in bytes 255 to 257, then z up to 299, which makes
    // 300 bytes.
    for (usize i = 0; i < 255; ++i) text[i] = char('a' + i % 26);
    __builtin_memcpy(text + 255, "€", 3);
    for (usize i = 258; i < 300; ++i) text[i] = 'z';
    Str s = Str::from_utf8_unchecked(text, 300);
    static char want[400];
    usize n = 0;
    // The expected message is put together by hand: the prefix, the 255 letters without the euro
    // sign, then the marker for cut text.
    for (const char* p = "byte index 400 is out of bounds of `"; *p; ++p) want[n++] = *p;
    for (usize i = 0; i < 255; ++i) want[n++] = text[i];
    for (const char* p = "`[...]'"; *p; ++p) want[n++] = *p;
    EXPECT_PANIC((void)s.slice(0, 400), Str::from_utf8_unchecked(want, n));
    EXPECT_PANIC((void)s.slice(0, 256), "is not a char boundary; it is inside '€' (bytes 255..258) of `abc");
    // Exactly 256 bytes: shown whole, no marker.
    static char t256[256];
    for (usize i = 0; i < 256; ++i) t256[i] = 'q';
    EXPECT_PANIC((void)Str::from_utf8_unchecked(t256, 256).slice(3, 2), "when slicing `qqqqqqqqqq");
    // The panic check above looks for a fragment and cannot show that something is absent, so the
    // slice runs again in a child and its output is searched for the marker.
    auto child = run_in_child([&] { (void)Str::from_utf8_unchecked(t256, 256).slice(3, 2); });
    EXPECT_FALSE(contains(child.stderr_text, "[...]"_s));
}
