// CString construction and conversion, and the allocating conversions of CStr.
#include <quor/alloc/ffi/c_str.hpp>

#include <quor/core/fmt/builders.hpp>
#include <quor/core/str/lossy.hpp>

namespace quor::alloc::ffi::c_str {

using core::ffi::c_str::find_nul;

// The class keeps its buffer at length equal to capacity, with exactly one nul as the last byte.
// Here that is a one-byte block holding the terminator. The raw and boxed conversions below pass
// on no capacity, so each constructor has to leave the buffer exactly full.
CString::CString() : inner_(Vec<u8>::with_capacity(1)) { inner_.push(0); }

Result<CString, NulError> CString::new_(Bytes bytes, const Location& loc) {
    // Room for the terminator is reserved up front, so the later push fills the block exactly and
    // no trimming is needed: 3 bytes of text give a capacity of 4.
    usize capacity;
    if (__builtin_add_overflow(bytes.len(), usize(1), &capacity)) [[unlikely]]
        core::option::unwrap_failed(loc);
    Vec<u8> buffer = Vec<u8>::with_capacity(capacity);
    buffer.extend_from_slice(bytes);
    Option<usize> nul = find_nul(bytes);
    // The bytes were copied before this check because the error owns them, still without a
    // terminator.
    if (nul.is_some()) return Err(NulError(*nul, static_cast<Vec<u8>&&>(buffer)));
    buffer.push(0);
    return Ok(CString(static_cast<Vec<u8>&&>(buffer)));
}

Result<CString, NulError> CString::new_(Vec<u8> bytes, const Location& loc) {
    if (bytes.len() == ~usize(0)) [[unlikely]]
        core::option::unwrap_failed(loc);
    Option<usize> nul = find_nul(bytes.as_slice());
    if (nul.is_some()) return Err(NulError(*nul, static_cast<Vec<u8>&&>(bytes)));
    return Ok(from_vec_unchecked(static_cast<Vec<u8>&&>(bytes)));
}

Result<CString, FromVecWithNulError> CString::from_vec_with_nul(Vec<u8> bytes) {
    // find_nul reports the first nul, so it must sit at the last index. For the bytes 'a', 0, 'b',
    // 0 it gives 1, and 1 + 1 differs from 4, which is reported as an interior nul at 1.
    Option<usize> nul = find_nul(bytes.as_slice());
    if (nul.is_none())
        return Err(FromVecWithNulError(FromBytesWithNulErrorKind::not_nul_terminated(), static_cast<Vec<u8>&&>(bytes)));
    if (*nul + 1 != bytes.len())
        return Err(FromVecWithNulError(FromBytesWithNulErrorKind::interior_nul(*nul), static_cast<Vec<u8>&&>(bytes)));
    return Ok(from_vec_with_nul_unchecked(static_cast<Vec<u8>&&>(bytes)));
}

CString CString::from_vec_with_nul_unchecked(Vec<u8> bytes) {
    bytes.shrink_to_fit();
    return CString(static_cast<Vec<u8>&&>(bytes));
}

CString CString::from_vec_unchecked(Vec<u8> bytes) {
    // Asks for one more byte exactly, so that the push does not set off amortized growth of a full
    // vector.
    bytes.reserve_exact(1);
    bytes.push(0);
    bytes.shrink_to_fit();
    return CString(static_cast<Vec<u8>&&>(bytes));
}

CString CString::from_raw(char* ptr) {
    // The block size is recomputed from the text: "abc" gives 3 + 1 = 4 for both length and
    // capacity. The pointer must therefore come from into_raw, and its first nul must not have
    // moved since.
    const usize len = __builtin_strlen(ptr) + 1;
    return CString(Vec<u8>::from_raw_parts(reinterpret_cast<u8*>(ptr), len, len));
}

char* CString::into_raw() && {
    // Gives up ownership without freeing; the block has to come back through from_raw to be
    // released.
    auto parts = static_cast<Vec<u8>&&>(inner_).into_raw_parts();
    return reinterpret_cast<char*>(parts.ptr);
}

Result<String, IntoStringError> CString::into_string() && {
    // Validation comes before the pop, so on failure the error receives a CString that still has
    // its terminator.
    auto checked = Str::from_utf8(as_bytes());
    if (checked.is_err()) return Err(IntoStringError(static_cast<CString&&>(*this), checked.error()));
    (void)inner_.pop();
    return Ok(String::from_utf8_unchecked(static_cast<Vec<u8>&&>(inner_)));
}

boxed::Box<CStr> CString::into_boxed_c_str() && {
    auto parts = static_cast<Vec<u8>&&>(inner_).into_raw_parts();  // capacity == length
    return boxed::Box<CStr>(parts.ptr, parts.len);
}

}  // namespace quor::alloc::ffi::c_str

namespace quor::core::ffi::c_str {

::quor::alloc::borrow::Cow<Str> CStr::to_string_lossy() const {
    using Cow = ::quor::alloc::borrow::Cow<Str>;
    str::lossy::Utf8Chunks chunks = str::lossy::Utf8Chunks::new_(to_bytes());
    Option<str::lossy::Utf8Chunk> first = chunks.next();
    if (first.is_none()) return Cow::Borrowed(Str());
    // A first chunk without an invalid part means the whole text was valid, so the result borrows
    // from this CStr and allocates nothing.
    if (first->invalid().is_empty()) return Cow::Borrowed(first->valid());
    ::quor::String out = ::quor::String::with_capacity(len_);
    // Each invalid piece becomes one U+FFFD: 'a', 0xFF, 'b' yields "a", the replacement, then "b".
    // The replacement takes three bytes, so the string may outgrow its starting capacity.
    for (Option<str::lossy::Utf8Chunk> c = static_cast<Option<str::lossy::Utf8Chunk>&&>(first); c.is_some();
         c = chunks.next()) {
        out.push_str(c->valid());
        if (!c->invalid().is_empty()) out.push(U'\uFFFD');
    }
    return Cow::Owned(static_cast<::quor::String&&>(out));
}

::quor::alloc::ffi::c_str::CString CStr::to_owned() const { return ::quor::alloc::ffi::c_str::CString::from(*this); }

void CStr::clone_into(::quor::alloc::ffi::c_str::CString& target) const {
    using ::quor::alloc::ffi::c_str::CString;
    // Reuses the target's block; from_vec_with_nul_unchecked trims it to size.
    Vec<u8> buffer = static_cast<CString&&>(target).into_bytes_with_nul();
    // Clearing keeps the capacity, so copying allocates only when the new text with its nul is
    // longer than the old block.
    buffer.clear();
    buffer.extend_from_slice(to_bytes_with_nul());
    target = CString::from_vec_with_nul_unchecked(static_cast<Vec<u8>&&>(buffer));
}

}  // namespace quor::core::ffi::c_str

namespace quor::core::fmt {

using namespace ::quor::alloc::ffi::c_str;

Result Debug<NulError>::fmt(const NulError& e, Formatter& f) {
    return f.debug_tuple_field2_finish("NulError", e.nul_position(), e.as_bytes());
}
Result Display<NulError>::fmt(const NulError& e, Formatter& f) {
    return write(f, "nul byte found in provided data at position: {}"_f, e.nul_position());
}
Result Debug<FromVecWithNulError>::fmt(const FromVecWithNulError& e, Formatter& f) {
    return f.debug_struct_field2_finish("FromVecWithNulError", "error_kind", e.error_kind(), "bytes", e.as_bytes());
}
Result Display<FromVecWithNulError>::fmt(const FromVecWithNulError& e, Formatter& f) {
    // The position is read only for the interior kind; the other kind has none to report.
    if (e.error_kind().tag == FromBytesWithNulErrorKind::InteriorNul)
        return write(f, "data provided contains an interior nul byte at pos {}"_f, e.error_kind().position);
    return f.write_str("data provided is not nul terminated");
}
Result Debug<IntoStringError>::fmt(const IntoStringError& e, Formatter& f) {
    return f.debug_struct_field2_finish("IntoStringError", "inner", e.inner(), "error", e.utf8_error());
}
Result Display<IntoStringError>::fmt(const IntoStringError&, Formatter& f) {
    return f.pad(IntoStringError::description());
}

}  // namespace quor::core::fmt
