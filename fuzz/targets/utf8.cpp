// UTF-8 validation (with every vector kernel the processor has), character
// counting and lossy decoding against a byte-at-a-time reference of the
// well-formed sequences of Unicode (Table 3-7), replacing each maximal
// subpart of an ill-formed sequence by U+FFFD.
#include <quor/alloc/string.hpp>
#include <quor/core/detail/vector_kernel.hpp>
#include <quor/core/str/count.hpp>
#include <quor/core/str/lossy.hpp>
#include <quor/core/str/validations.hpp>
#include <string>

#include "fuzz.hpp"

using namespace quor;

namespace {

// Builds the expected answer for one input a sequence at a time, then holds the library's results
// up to it. The step function classifies the bytes at one position, and the entry point walks the
// input with it, collecting the first error's position and length and the replaced text. The
// validator, each available kernel, the chunk iterator and the lossy decoder are then compared
// with those same three values, so the reference loop must finish first.
struct Step {
    size_t len;    // bytes of the valid sequence, or of the maximal subpart
    bool valid;
    bool truncated;  // the subpart runs to the end of the input
};

// One sequence at s[i]: which bytes may follow each lead byte.
Step step(const uint8_t* s, size_t n, size_t i) {
    uint8_t b = s[i];
    if (b < 0x80) return {1, true, false};
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the one-byte
    // error like stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        // Below A0 an E0 sequence would be overlong; above 9F an ED sequence would encode a
        // surrogate.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        // Below 90 an F0 sequence would be overlong; above 8F an F4 sequence would pass U+10FFFF.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    size_t k = 1;
    for (size_t j = 0; j < need; ++j) {
        // E2 82 at the end of the input gives length 2, truncated.
        if (i + k >= n) return {k, false, true};
        uint8_t c = s[i + k];
        uint8_t l = j == 0 ? lo : 0x80, h = j == 0 ? hi : 0xBF;
        // The offending byte is not counted, so the next step starts on it: E2 28 gives an error
        // of length 1, then a valid "(".
        if (c < l || c > h) return {k, false, false};
        ++k;
    }
    return {k, true, false};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reference: where validation stops, and the lossy text.
    size_t valid_up_to = size;
    int error_len = -1;  // -1: valid; 0: truncated at the end
    ::std::string lossy;
    for (size_t i = 0; i < size;) {
        Step st = step(data, size, i);
        if (st.valid) {
            lossy.append(reinterpret_cast<const char*>(data + i), st.len);
        } else {
            // Only the first error sets the expected position and length; later ones just add a
            // replacement character.
            if (error_len == -1) {
                valid_up_to = i;
                error_len = st.truncated ? 0 : int(st.len);
            }
            lossy += "\xEF\xBF\xBD";
        }
        // The length is at least 1, so the walk always advances.
        i += st.len;
    }

    auto r = Str::from_utf8(fuzz::bytes(data, size));
    if (error_len == -1) {
        FUZZ_CHECK(r.is_ok(), "valid input rejected at %zu", r.is_err() ? r.error().valid_up_to() : size_t(0));
        FUZZ_CHECK(r.value().len() == size && static_cast<const void*>(r.value().as_ptr()) == data, "the Str is not the input");
    } else {
        FUZZ_CHECK(r.is_err(), "invalid input accepted (reference stops at %zu)", valid_up_to);
        auto e = r.error();
        FUZZ_CHECK(e.valid_up_to() == valid_up_to, "valid_up_to %zu, reference %zu", e.valid_up_to(), valid_up_to);
        // A missing length maps to 0, which cannot clash with a real one, since those run from 1
        // to 3.
        int got = e.error_len().is_some() ? int(*e.error_len()) : 0;
        FUZZ_CHECK(got == error_len, "error_len %d, reference %d (0: none)", got, error_len);
    }

    for (auto kernel : core::detail::VECTOR_KERNELS) {
        if (!core::detail::vector_kernel_available(kernel)) continue;
        const char* name = core::detail::vector_kernel_name(kernel);
        auto k = core::str::validations::detail::run_utf8_validation_with(kernel, fuzz::bytes(data, size));
        FUZZ_CHECK(k.is_ok() == (error_len == -1), "%s kernel: %s", name, k.is_ok() ? "accepts" : "refuses");
        if (k.is_err()) {
            FUZZ_CHECK(k.error().valid_up_to() == valid_up_to, "%s kernel: valid_up_to %zu, reference %zu", name,
                       k.error().valid_up_to(), valid_up_to);
            int got = k.error().error_len().is_some() ? int(*k.error().error_len()) : 0;
            FUZZ_CHECK(got == error_len, "%s kernel: error_len %d, reference %d", name, got, error_len);
        } else {
            size_t chars = 0;
            // Counts the bytes that are not continuations (10xxxxxx), one per character in valid
            // text: C3 A9 adds 1.
            for (size_t i = 0; i < size; ++i) chars += (data[i] & 0xC0) != 0x80;
            usize counted = core::str::count::detail::do_count_chars_with(kernel, r.value());
            FUZZ_CHECK(counted == chars, "%s kernel: %zu characters, reference %zu", name, counted, chars);
        }
    }

    // Chunks: each valid run then one maximal subpart, concatenating to the input.
    ::std::string chunks;
    size_t total = 0;
    for (core::str::lossy::Utf8Chunk c : core::str::lossy::Utf8Chunks(fuzz::bytes(data, size))) {
        FUZZ_CHECK(Str::from_utf8(c.valid().as_bytes()).is_ok(), "a chunk's valid part is not UTF-8");
        // The longest sequence has four bytes, so an ill-formed prefix has at most three, as in F0
        // 9F 98 28.
        FUZZ_CHECK(c.invalid().len() <= 3, "invalid part of %zu bytes", c.invalid().len());
        chunks.append(reinterpret_cast<const char*>(c.valid().as_ptr()), c.valid().len());
        // A chunk with no invalid part, such as valid text at the end, adds no replacement.
        if (!c.invalid().is_empty()) chunks += "\xEF\xBF\xBD";
        total += c.valid().len() + c.invalid().len();
    }
    FUZZ_CHECK(total == size, "chunks cover %zu of %zu bytes", total, size);
    FUZZ_CHECK(chunks == lossy, "chunked lossy text differs from the reference");

    auto cow = String::from_utf8_lossy(fuzz::bytes(data, size));
    Str s = cow.as_str();
    // Built with an explicit length, so NUL bytes in the text are compared too.
    FUZZ_CHECK(::std::string(reinterpret_cast<const char*>(s.as_ptr()), s.len()) == lossy,
               "from_utf8_lossy differs from the reference");
    FUZZ_CHECK(cow.is_borrowed() == (error_len == -1), "borrowed exactly when the input is valid");
    return 0;
}
