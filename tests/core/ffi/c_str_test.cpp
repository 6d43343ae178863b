// CStr: the construction checks against a plain model, views, order and
// text forms.
#include "harness.hpp"

#include <quor/core/ffi/c_str.hpp>

using namespace quor;
using namespace quor::test;
using core::ffi::c_str::CStr;
using core::ffi::c_str::FromBytesUntilNulError;
using core::ffi::c_str::FromBytesWithNulError;
using Kind = core::ffi::c_str::FromBytesWithNulErrorKind;

namespace {
// The explicit length lets a test include NULs inside the text or leave out the one that ends the
// literal: b("ab", 2) has no terminator.
Bytes b(const char* s, usize n) { return Bytes(reinterpret_cast<const u8*>(s), n); }
}  // namespace

// Every byte string of length 0 to 20 over {NUL, 'x'} (and so both sides of
// the 16-byte switch to memchr) against the rule: the first NUL decides.
TEST(c_str, construction_against_model) {
    char buf[20];
    for (usize len = 0; len <= 20; ++len) {
        // All patterns are tried up to length 14; longer strings take one pattern in 97 to keep
        // the loop short.
        for (u32 bits = 0; bits < (u32(1) << len); bits += (len > 14 ? 97 : 1)) {
            // A set bit puts a NUL at that position: bits = 5 with len = 3 gives NUL, 'x', NUL.
            for (usize i = 0; i < len; ++i) buf[i] = (bits >> i) & 1 ? 0 : 'x';
            // first == len stands for no NUL at all, which also covers the empty string.
            usize first = len;
            for (usize i = 0; i < len; ++i)
                if (buf[i] == 0) {
                    first = i;
                    break;
                }
            auto with = CStr::from_bytes_with_nul(b(buf, len));
            auto until = CStr::from_bytes_until_nul(b(buf, len));
            if (first == len) {
                ASSERT_TRUE(with.is_err() && until.is_err());
                EXPECT_TRUE(with.error().kind == Kind::not_nul_terminated());
            } else {
                // Bytes after the first NUL do not matter to this constructor, and the result must
                // point into buf itself.
                ASSERT_TRUE(until.is_ok());
                EXPECT_EQ(until.value().count_bytes(), first);
                EXPECT_TRUE(until.value().as_ptr() == buf);
                // The strict constructor accepts only a NUL in the last place: for len 3 that is
                // first == 2. An earlier one is reported with its position, even if the last byte
                // is NUL too.
                if (first + 1 == len) {
                    ASSERT_TRUE(with.is_ok());
                    EXPECT_EQ(with.value().count_bytes(), first);
                } else {
                    ASSERT_TRUE(with.is_err());
                    EXPECT_TRUE(with.error().kind == Kind::interior_nul(first));
                }
            }
        }
    }
}

TEST(c_str, views_and_order) {
    CStr c = CStr::from_bytes_with_nul(b("ab\0", 3)).value();
    EXPECT_EQ(c.to_bytes().len(), usize(2));
    EXPECT_EQ(c.to_bytes_with_nul().len(), usize(3));
    EXPECT_EQ(c.to_str().value(), "ab"_s);
    // A CStr may hold any bytes but NUL; only to_str() checks UTF-8. C3 opens a two-byte sequence
    // that 28 cannot continue.
    EXPECT_TRUE(CStr::from_bytes_with_nul(b("\xC3\x28\0", 3)).value().to_str().is_err());
    EXPECT_EQ(CStr::from_bytes_until_nul(b("a\0b\0", 4)).value().to_bytes_with_nul().len(), usize(2));
    EXPECT_TRUE(CStr::from_ptr("hello").count_bytes() == 5);
    EXPECT_TRUE(CStr("ab") < CStr("abc") && CStr("abc") < CStr("abd") && CStr("") < CStr("a"));
    EXPECT_TRUE(CStr("ab") == CStr::from_ptr("ab") && !(CStr("ab") == CStr("abc")));
    EXPECT_TRUE(CStr("\xff") > CStr("a"));  // bytes compare unsigned
    EXPECT_TRUE(c.slice_from(1) == CStr("b"));
    // Index 2 is the terminator itself, which still leaves a valid empty string. Index 3 is past
    // it, and the panic counts the NUL in the length.
    EXPECT_TRUE(c.slice_from(2).is_empty());
    EXPECT_PANIC((void)c.slice_from(3), "index out of bounds: the len is 3 but the index is 3");
}

TEST(c_str, text_forms) {
    // Bytes outside printable ASCII appear as two-digit hex escapes, and the terminator is not
    // shown.
    EXPECT_EQ(render("{:?}"_f, CStr::from_bytes_with_nul(b("\x01\"\xff\0", 4)).value()), "\"\\x01\\\"\\xff\""_s);
    EXPECT_EQ(render("{:?}"_f, CStr("tab\tnl\nret\r'q'\\ ~")), "\"tab\\tnl\\nret\\r\\'q\\'\\\\ ~\""_s);
    auto interior = CStr::from_bytes_with_nul(b("a\0b\0", 4));
    // The position counts from 0, so the NUL after the 'a' is at 1; description() further down
    // gives the same text without it.
    EXPECT_EQ(render("{}"_f, interior.error()), "data provided contains an interior nul byte at byte pos 1"_s);
    EXPECT_EQ(render("{:?}"_f, interior.error()), "FromBytesWithNulError { kind: InteriorNul(1) }"_s);
    auto open = CStr::from_bytes_with_nul(b("ab", 2));
    EXPECT_EQ(render("{}"_f, open.error()), "data provided is not nul terminated"_s);
    EXPECT_EQ(render("{:?}"_f, open.error()), "FromBytesWithNulError { kind: NotNulTerminated }"_s);
    EXPECT_EQ(interior.error().description(), "data provided contains an interior nul byte"_s);
    EXPECT_EQ(render("{}"_f, FromBytesUntilNulError{}), "data provided does not contain a nul"_s);
    EXPECT_EQ(render("{:?}"_f, FromBytesUntilNulError{}), "FromBytesUntilNulError(())"_s);
}
