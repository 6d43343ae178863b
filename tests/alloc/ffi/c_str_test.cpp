// CString: construction, errors that hand the bytes back, conversions.
#include "harness.hpp"

#include <quor/alloc/boxed/error.hpp>
#include <quor/alloc/ffi/c_str.hpp>
#include <quor/alloc/fmt.hpp>

using namespace quor;
using namespace quor::test;
using alloc::ffi::CString;
using core::ffi::CStr;

namespace {
// The length is given rather than measured, so nul bytes inside the literal count. `n` must not
// exceed the literal's size, its terminator included.
Bytes b(const char* s, usize n) { return Bytes(reinterpret_cast<const u8*>(s), n); }
}  // namespace

TEST(c_string, new_and_its_errors) {
    auto empty = CString::new_(Bytes());
    ASSERT_TRUE(empty.is_ok());
    // Even an empty C string holds one byte, its terminator.
    EXPECT_TRUE(empty.value().as_bytes_with_nul() == b("\0", 1));
    EXPECT_TRUE(CString().as_bytes_with_nul() == b("\0", 1));

    auto ok = CString::new_("hello, world: a text longer than sixteen bytes"_s);
    ASSERT_TRUE(ok.is_ok());
    EXPECT_EQ(ok.value().as_bytes().len(), usize(46));
    EXPECT_EQ(ok.value().as_c_str().count_bytes(), usize(46));
    // Index 46 is one past the text, where the terminator sits.
    EXPECT_TRUE(ok.value().as_ptr()[46] == 0);

    auto bad = CString::new_(b("a\0b", 3));
    ASSERT_TRUE(bad.is_err());
    EXPECT_EQ(bad.error().nul_position(), usize(1));
    EXPECT_TRUE(bad.error().as_bytes() == b("a\0b", 3));
    EXPECT_EQ(render("{}"_f, bad.error()), "nul byte found in provided data at position: 1"_s);
    EXPECT_EQ(render("{:?}"_f, bad.error()), "NulError(1, [97, 0, 98])"_s);
    // Moves the error out of `bad`, so the checks that read it through `error()` come first.
    Vec<u8> back = static_cast<Result<CString, alloc::ffi::NulError>&&>(bad).unwrap_err().into_vec();
    EXPECT_EQ(back.len(), usize(3));

    // The owned-buffer form keeps the buffer, with no spare capacity.
    Vec<u8> v = Vec<u8>::with_capacity(64);
    v.extend_from_slice(b("abc", 3));
    CString c = CString::new_(static_cast<Vec<u8>&&>(v)).unwrap();
    Vec<u8> with_nul = static_cast<CString&&>(c).into_bytes_with_nul();
    EXPECT_EQ(with_nul.len(), usize(4));
    EXPECT_EQ(with_nul.capacity(), usize(4));
    // Twenty characters come before the nul, so its position is 20, well past the start of the
    // buffer.
    Vec<u8> long_nul = Vec<u8>::from(b("0123456789abcdefghij\0k", 22));
    EXPECT_EQ(CString::new_(static_cast<Vec<u8>&&>(long_nul)).unwrap_err().nul_position(), usize(20));
}

TEST(c_string, from_vec_with_nul) {
    EXPECT_TRUE(CString::from_vec_with_nul(Vec<u8>::from(b("ab\0", 3))).unwrap().as_bytes() == b("ab", 2));
    // The nul at 3 is a proper terminator, but the one at 1 comes before it and is the one
    // reported.
    auto interior = CString::from_vec_with_nul(Vec<u8>::from(b("a\0b\0", 4)));
    ASSERT_TRUE(interior.is_err());
    EXPECT_EQ(render("{}"_f, interior.error()), "data provided contains an interior nul byte at pos 1"_s);
    EXPECT_EQ(render("{:?}"_f, interior.error()),
              "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }"_s);
    // With no nul at all the error is a different kind, and it still gives the two bytes back.
    auto open = CString::from_vec_with_nul(Vec<u8>::from(b("ab", 2)));
    ASSERT_TRUE(open.is_err());
    EXPECT_EQ(render("{}"_f, open.error()), "data provided is not nul terminated"_s);
    EXPECT_EQ(static_cast<decltype(open)&&>(open).unwrap_err().into_bytes().len(), usize(2));
    // The unchecked form takes the text without a terminator and appends one, unlike
    // `from_vec_with_nul`, which expects it in the buffer.
    EXPECT_TRUE(CString::from_vec_unchecked(Vec<u8>::from(b("xy", 2))).as_bytes_with_nul() == b("xy\0", 3));
}

TEST(c_string, conversions) {
    CString c = CString::new_("abc"_s).unwrap();
    EXPECT_EQ(render("{:?}"_f, c), "\"abc\""_s);
    CString d = c.clone();
    EXPECT_TRUE(d == c && d.as_ptr() != c.as_ptr());
    // A proper prefix sorts before the longer string.
    EXPECT_TRUE(CString::new_("ab"_s).unwrap() < c);
    EXPECT_TRUE(CString::from(CStr("xyz")).as_c_str() == CStr("xyz"));
    EXPECT_TRUE(CStr("xyz").to_owned().as_bytes() == b("xyz", 3));

    // Through a raw pointer and back.
    char* raw = static_cast<CString&&>(d).into_raw();
    EXPECT_EQ(raw[0], 'a');
    CString again = CString::from_raw(raw);
    EXPECT_TRUE(again == c);

    String s = CString::new_("text"_s).unwrap().into_string().unwrap();
    EXPECT_EQ(s, "text"_s);
    // 0xC3 opens a two-byte sequence but 0x28 can't continue it, so no prefix is valid and the
    // faulty part is one byte long.
    auto bad = CString::new_(b("\xC3\x28", 2)).unwrap().into_string();
    ASSERT_TRUE(bad.is_err());
    EXPECT_TRUE(bad.error().inner().as_bytes() == b("\xC3\x28", 2));
    EXPECT_EQ(bad.error().utf8_error().valid_up_to(), usize(0));
    // The message has 33 characters, so a width of 36 puts three spaces in front; the padding
    // applies to the message as a whole.
    EXPECT_EQ(render("{:>36}"_f, bad.error()), "   C string contained non-utf8 bytes"_s);
    EXPECT_EQ(render("{:?}"_f, bad.error()),
              "IntoStringError { inner: \"\\xc3(\", error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"_s);
    CString inner = static_cast<decltype(bad)&&>(bad).unwrap_err().into_cstring();
    EXPECT_TRUE(inner.as_bytes_with_nul() == b("\xC3\x28\0", 3));
    EXPECT_TRUE(static_cast<CString&&>(inner).into_bytes().len() == 2);

    // 0xFF has to be replaced by the three bytes of U+FFFD, which needs a new text, hence an owned
    // result. Valid input below can be lent out as it is.
    auto lossy = CStr::from_bytes_with_nul(b("a\xffz\0", 4)).value().to_string_lossy();
    EXPECT_TRUE(lossy.is_owned());
    EXPECT_EQ(lossy.as_str(), "a\xEF\xBF\xBDz"_s);
    auto clean = CStr("plain").to_string_lossy();
    EXPECT_TRUE(clean.is_borrowed());
    EXPECT_EQ(clean.as_str(), "plain"_s);
}

using CStrBox = alloc::boxed::Box<CStr>;

TEST(cstring, boxed_c_str_moves_the_buffer_both_ways) {
    CString c = CString::new_("hello").unwrap();
    // Kept to compare addresses: the same pointer after each conversion shows that the bytes were
    // handed over, not copied.
    const char* block = c.as_ptr();
    CStrBox b = static_cast<CString&&>(c).into_boxed_c_str();
    EXPECT_EQ(b.as_ptr(), block);
    EXPECT_TRUE(b.as_c_str() == CStr("hello"));
    EXPECT_EQ(b.as_c_str().to_bytes_with_nul().len(), usize(6));
    CString back = static_cast<CStrBox&&>(b).into_c_string();
    EXPECT_EQ(back.as_ptr(), block);
    EXPECT_TRUE(back.as_c_str() == CStr("hello"));

    // A default box isn't null: it points to an empty C string, a single nul.
    CStrBox empty;
    EXPECT_EQ(empty.as_c_str().to_bytes_with_nul().len(), usize(1));
    EXPECT_EQ(empty.as_ptr()[0], '\0');
    CStrBox copy = CStrBox::from(CStr("a\x01\"b"));
    EXPECT_EQ(format("{:?}"_f, copy).as_str(), "\"a\\x01\\\"b\""_s);
    EXPECT_TRUE(copy.clone() == copy);
}

TEST(cstring, clone_into_reuses_the_target_and_keeps_it_exact) {
    // The target starts longer than the new text, so its capacity must shrink to 6, five
    // characters and the nul. The second half goes the other way and has to grow.
    CString target = CString::new_("a much longer previous text").unwrap();
    CStr("short").clone_into(target);
    EXPECT_TRUE(target.as_c_str() == CStr("short"));
    EXPECT_EQ(target.as_bytes_with_nul().len(), usize(6));
    Vec<u8> raw = static_cast<CString&&>(target).into_bytes_with_nul();
    EXPECT_EQ(raw.capacity(), usize(6));
    CString small = CString::new_("x").unwrap();
    CStr("grown past the old block").clone_into(small);
    EXPECT_TRUE(small.as_c_str() == CStr("grown past the old block"));
}

TEST(cstring, into_string_error_presents_its_utf8_error_as_source) {
    const u8 bad[] = {0xC3, 0x28};
    auto r = CString::new_(Bytes(bad, 2)).unwrap().into_string();
    ASSERT_TRUE(r.is_err());
    Option<core::error::DynError> src = r.error().source();
    ASSERT_TRUE(src.is_some());
    EXPECT_TRUE(src->is<core::str::Utf8Error>());
    // Compares the rendered text, which shows that the erased source is the same error that
    // `utf8_error()` reports. It has to come before `r` is moved from below.
    EXPECT_EQ(format("{}"_f, *src).as_str(), format("{}"_f, r.error().utf8_error()).as_str());
    // Through a type-erased error too.
    alloc::boxed::BoxError boxed = alloc::boxed::BoxError::new_(static_cast<decltype(r)&&>(r).unwrap_err());
    EXPECT_TRUE(boxed.as_dyn().source()->is<core::str::Utf8Error>());
}

// The Debug form of every byte against a model of the ASCII escape.
TEST(cstring, debug_of_every_byte) {
    constexpr char HEX[] = "0123456789abcdef";
    // Starts at 1 because a zero byte would end the string before its terminator.
    for (unsigned b = 1; b < 256; ++b) {
        // The longest form is six characters, a quote, `\x`, two hex digits and a quote, so eight
        // is enough. `n` carries the length; no nul is written.
        char expected[8];
        usize n = 0;
        expected[n++] = '"';
        switch (b) {
            case '\t': expected[n++] = '\\'; expected[n++] = 't'; break;
            case '\n': expected[n++] = '\\'; expected[n++] = 'n'; break;
            case '\r': expected[n++] = '\\'; expected[n++] = 'r'; break;
            // The single quote is escaped too, although the text stands in double quotes.
            case '"': case '\'': case '\\': expected[n++] = '\\'; expected[n++] = char(b); break;
            default:
                // Printable ASCII stands for itself. The rest, 0x7F and everything from 0x80 up
                // included, becomes lowercase hex: 0xC3 gives `HEX[12]` and `HEX[3]`, so `\xc3`.
                if (b >= 0x20 && b <= 0x7E) {
                    expected[n++] = char(b);
                } else {
                    expected[n++] = '\\';
                    expected[n++] = 'x';
                    expected[n++] = HEX[b >> 4];
                    expected[n++] = HEX[b & 15];
                }
        }
        expected[n++] = '"';
        const u8 bytes[] = {u8(b), 0};
        CStr c = CStr::from_bytes_with_nul(Bytes(bytes, 2)).unwrap();
        CString owned = CString::from(c);
        // Skipping the check is sound because the model writes nothing but ASCII, whatever `b` is.
        const Str want = Str::from_utf8_unchecked(expected, n);
        EXPECT_EQ(format("{:?}"_f, c).as_str(), want);
        EXPECT_EQ(format("{:?}"_f, owned).as_str(), want);
    }
}
