// CString: construction, errors that hand the bytes back, conversions.
#include "harness.hpp"

#include <quor/alloc/ffi/c_str.hpp>

using namespace quor;
using namespace quor::test;
using alloc::ffi::CString;
using core::ffi::CStr;

namespace {
Bytes b(const char* s, usize n) { return Bytes(reinterpret_cast<const u8*>(s), n); }
}  // namespace

TEST(c_string, new_and_its_errors) {
    auto empty = CString::new_(Bytes());
    ASSERT_TRUE(empty.is_ok());
    EXPECT_TRUE(empty.value().as_bytes_with_nul() == b("\0", 1));
    EXPECT_TRUE(CString().as_bytes_with_nul() == b("\0", 1));

    auto ok = CString::new_("hello, world: a text longer than sixteen bytes"_s);
    ASSERT_TRUE(ok.is_ok());
    EXPECT_EQ(ok.value().as_bytes().len(), usize(46));
    EXPECT_EQ(ok.value().as_c_str().count_bytes(), usize(46));
    EXPECT_TRUE(ok.value().as_ptr()[46] == 0);

    auto bad = CString::new_(b("a\0b", 3));
    ASSERT_TRUE(bad.is_err());
    EXPECT_EQ(bad.error().nul_position(), usize(1));
    EXPECT_TRUE(bad.error().as_bytes() == b("a\0b", 3));
    EXPECT_EQ(render("{}"_f, bad.error()), "nul byte found in provided data at position: 1"_s);
    EXPECT_EQ(render("{:?}"_f, bad.error()), "NulError(1, [97, 0, 98])"_s);
    Vec<u8> back = static_cast<Result<CString, alloc::ffi::NulError>&&>(bad).unwrap_err().into_vec();
    EXPECT_EQ(back.len(), usize(3));

    // The owned-buffer form keeps the buffer, with no spare capacity.
    Vec<u8> v = Vec<u8>::with_capacity(64);
    v.extend_from_slice(b("abc", 3));
    CString c = CString::new_(static_cast<Vec<u8>&&>(v)).unwrap();
    Vec<u8> with_nul = static_cast<CString&&>(c).into_bytes_with_nul();
    EXPECT_EQ(with_nul.len(), usize(4));
    EXPECT_EQ(with_nul.capacity(), usize(4));
    Vec<u8> long_nul = Vec<u8>::from(b("0123456789abcdefghij\0k", 22));
    EXPECT_EQ(CString::new_(static_cast<Vec<u8>&&>(long_nul)).unwrap_err().nul_position(), usize(20));
}

TEST(c_string, from_vec_with_nul) {
    EXPECT_TRUE(CString::from_vec_with_nul(Vec<u8>::from(b("ab\0", 3))).unwrap().as_bytes() == b("ab", 2));
    auto interior = CString::from_vec_with_nul(Vec<u8>::from(b("a\0b\0", 4)));
    ASSERT_TRUE(interior.is_err());
    EXPECT_EQ(render("{}"_f, interior.error()), "data provided contains an interior nul byte at pos 1"_s);
    EXPECT_EQ(render("{:?}"_f, interior.error()),
              "FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }"_s);
    auto open = CString::from_vec_with_nul(Vec<u8>::from(b("ab", 2)));
    ASSERT_TRUE(open.is_err());
    EXPECT_EQ(render("{}"_f, open.error()), "data provided is not nul terminated"_s);
    EXPECT_EQ(static_cast<decltype(open)&&>(open).unwrap_err().into_bytes().len(), usize(2));
    EXPECT_TRUE(CString::from_vec_unchecked(Vec<u8>::from(b("xy", 2))).as_bytes_with_nul() == b("xy\0", 3));
}

TEST(c_string, conversions) {
    CString c = CString::new_("abc"_s).unwrap();
    EXPECT_EQ(render("{:?}"_f, c), "\"abc\""_s);
    CString d = c.clone();
    EXPECT_TRUE(d == c && d.as_ptr() != c.as_ptr());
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
    auto bad = CString::new_(b("\xC3\x28", 2)).unwrap().into_string();
    ASSERT_TRUE(bad.is_err());
    EXPECT_TRUE(bad.error().inner().as_bytes() == b("\xC3\x28", 2));
    EXPECT_EQ(bad.error().utf8_error().valid_up_to(), usize(0));
    EXPECT_EQ(render("{:>36}"_f, bad.error()), "   C string contained non-utf8 bytes"_s);
    EXPECT_EQ(render("{:?}"_f, bad.error()),
              "IntoStringError { inner: \"\\xc3(\", error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"_s);
    CString inner = static_cast<decltype(bad)&&>(bad).unwrap_err().into_cstring();
    EXPECT_TRUE(inner.as_bytes_with_nul() == b("\xC3\x28\0", 3));
    EXPECT_TRUE(static_cast<CString&&>(inner).into_bytes().len() == 2);

    auto lossy = CStr::from_bytes_with_nul(b("a\xffz\0", 4)).value().to_string_lossy();
    EXPECT_TRUE(lossy.is_owned());
    EXPECT_EQ(lossy.as_str(), "a\xEF\xBF\xBDz"_s);
    auto clean = CStr("plain").to_string_lossy();
    EXPECT_TRUE(clean.is_borrowed());
    EXPECT_EQ(clean.as_str(), "plain"_s);
}
