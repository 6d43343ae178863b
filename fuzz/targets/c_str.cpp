// CStr and CString construction against the position of the first NUL.
#include <cstring>
#include <quor/alloc/ffi/c_str.hpp>
#include <quor/core/ffi/c_str.hpp>

#include "fuzz.hpp"

using namespace quor;
using quor::alloc::ffi::c_str::CString;
using quor::core::ffi::c_str::CStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* hit = ::std::memchr(data, 0, size);
    // Without a NUL this is size, a position no byte has. For the four bytes a, b, NUL, c it is 2,
    // so the checks below expect a length of 2 without the NUL and 3 with it.
    size_t nul = hit ? size_t(static_cast<const uint8_t*>(hit) - data) : size;
    Bytes b = fuzz::bytes(data, size);

    auto until = CStr::from_bytes_until_nul(b);
    FUZZ_CHECK(until.is_ok() == (hit != nullptr), "from_bytes_until_nul: ok iff there is a NUL");
    if (until.is_ok()) {
        FUZZ_CHECK(until.value().to_bytes().len() == nul, "until: %zu bytes, first NUL at %zu",
                   until.value().to_bytes().len(), nul);
        FUZZ_CHECK(until.value().to_bytes_with_nul().len() == nul + 1, "until: the NUL is not included");
    }

    auto with = CStr::from_bytes_with_nul(b);
    // memchr found the first NUL, so finding it in the last place means there is no other. For
    // empty input hit is null, and the test stops before size - 1 could wrap.
    FUZZ_CHECK(with.is_ok() == (hit != nullptr && nul == size - 1), "from_bytes_with_nul: ok iff the only NUL is last");
    if (with.is_ok()) FUZZ_CHECK(with.value().to_bytes().len() == size - 1, "with_nul: length");

    auto made = CString::new_(b);
    // new_ adds the terminator itself, so a NUL in the input must be refused even in the last
    // place.
    FUZZ_CHECK(made.is_ok() == (hit == nullptr), "CString::new_: ok iff there is no NUL");
    if (made.is_ok()) {
        CStr c = made.value().as_c_str();
        FUZZ_CHECK(c.to_bytes() == b, "CString::new_ changed the bytes");
        FUZZ_CHECK(c.to_bytes_with_nul().len() == size + 1 && c.to_bytes_with_nul()[size] == 0, "no final NUL");
        CString copy = c.to_owned();
        FUZZ_CHECK(copy.as_c_str().to_bytes() == b, "to_owned changed the bytes");
    } else {
        FUZZ_CHECK(made.error().nul_position() == nul, "NulError at %zu, first NUL at %zu", made.error().nul_position(), nul);
        FUZZ_CHECK(made.error().as_bytes() == b, "NulError does not keep the bytes");
    }

    Vec<u8> v = Vec<u8>::from(b);
    auto from_vec = CString::from_vec_with_nul(static_cast<Vec<u8>&&>(v));
    // The owning constructor must accept exactly what the borrowing one did. The error's bytes are
    // compared with b, which still views the input after v has been handed over.
    FUZZ_CHECK(from_vec.is_ok() == with.is_ok(), "from_vec_with_nul disagrees with from_bytes_with_nul");
    if (from_vec.is_err()) FUZZ_CHECK(from_vec.error().as_bytes() == b, "FromVecWithNulError lost the bytes");
    return 0;
}
