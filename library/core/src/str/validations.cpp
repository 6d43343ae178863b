// The UTF-8 validator: ASCII runs 16 bytes at a time from 8-byte-aligned
// positions, everything else one character at a time.
#include <quor/core/str/validations.hpp>

namespace quor::core::str {

namespace validations {

namespace {

constexpr u64 NONASCII_MASK = 0x8080808080808080;
constexpr usize WORD = sizeof(u64);
constexpr usize ASCII_BLOCK = 2 * WORD;

// The word at an 8-byte-aligned address. memcpy keeps the read free of
// aliasing assumptions; it compiles to one aligned load.
inline u64 load_word(const u8* p) {
    u64 w;
    __builtin_memcpy(&w, __builtin_assume_aligned(p, WORD), WORD);
    return w;
}

[[gnu::cold]] Result<Unit, Utf8Error> fail(usize valid_up_to, Option<u8> error_len) {
    return Err(Utf8Error(valid_up_to, error_len));
}

}  // namespace

Result<Unit, Utf8Error> run_utf8_validation(Bytes bytes) {
    const u8* const v = bytes.as_ptr();
    const usize len = bytes.len();
    // Blocks of 16 bytes may start below blocks_end and still end in bounds.
    const usize blocks_end = len >= ASCII_BLOCK ? len - ASCII_BLOCK + 1 : 0;
    usize i = 0;

    while (i < len) {
        const u8 first = v[i];
        if (first < 0x80) {
            if (reinterpret_cast<uintptr_t>(v + i) % WORD == 0) {
                // Skip whole blocks that hold no byte with the top bit set.
                while (i < blocks_end) {
                    if ((load_word(v + i) | load_word(v + i + WORD)) & NONASCII_MASK) break;
                    i += ASCII_BLOCK;
                }
                while (i < len && v[i] < 0x80) ++i;
            } else {
                ++i;
            }
            continue;
        }

        // A sequence that needs a byte beyond the end is incomplete, not invalid.
        const usize start = i;
        switch (LEAD_BYTE_WIDTH[first]) {
            case 2:
                if (i + 1 >= len) return fail(start, None);
                if (!utf8_is_cont_byte(v[i + 1])) return fail(start, u8(1));
                i += 2;
                break;
            case 3: {
                if (i + 1 >= len) return fail(start, None);
                const u8 second = v[i + 1];
                bool ok;
                switch (first) {
                    case 0xE0: ok = second >= 0xA0 && second <= 0xBF; break;   // no overlong forms
                    case 0xED: ok = second >= 0x80 && second <= 0x9F; break;   // no surrogates
                    default: ok = utf8_is_cont_byte(second); break;
                }
                if (!ok) return fail(start, u8(1));
                if (i + 2 >= len) return fail(start, None);
                if (!utf8_is_cont_byte(v[i + 2])) return fail(start, u8(2));
                i += 3;
                break;
            }
            case 4: {
                if (i + 1 >= len) return fail(start, None);
                const u8 second = v[i + 1];
                bool ok;
                switch (first) {
                    case 0xF0: ok = second >= 0x90 && second <= 0xBF; break;   // no overlong forms
                    case 0xF4: ok = second >= 0x80 && second <= 0x8F; break;   // nothing above U+10FFFF
                    default: ok = utf8_is_cont_byte(second); break;
                }
                if (!ok) return fail(start, u8(1));
                if (i + 2 >= len) return fail(start, None);
                if (!utf8_is_cont_byte(v[i + 2])) return fail(start, u8(2));
                if (i + 3 >= len) return fail(start, None);
                if (!utf8_is_cont_byte(v[i + 3])) return fail(start, u8(3));
                i += 4;
                break;
            }
            default: return fail(start, u8(1));
        }
    }
    return Ok();
}

}  // namespace validations

Result<Str, Utf8Error> from_utf8(Bytes bytes) {
    Result<Unit, Utf8Error> checked = run_utf8_validation(bytes);
    if (checked.is_err()) return Err(checked.error());
    return Ok(Str::from_utf8_unchecked(bytes));
}

Result<Slice<u8>, Utf8Error> from_utf8_mut(Slice<u8> bytes) {
    Result<Unit, Utf8Error> checked = run_utf8_validation(Bytes(bytes));
    if (checked.is_err()) return Err(checked.error());
    return Ok(bytes);
}

Result<Str, Utf8Error> Str::from_utf8(Bytes bytes) { return str::from_utf8(bytes); }

}  // namespace quor::core::str
