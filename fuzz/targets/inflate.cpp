// The inflater against zlib: a stream of the given output size is accepted
// exactly when zlib inflates it to that size (using all of the input), with
// the same bytes; raw deflate never writes past its buffer.
#include <vector>
#include <zlib.h>
#include <quor/backtrace/symbolize/inflate.hpp>

#include "fuzz.hpp"

using namespace quor;
namespace qinflate = quor::std::backtrace_qr::symbolize::inflate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    size_t out_len = in.take<u16>();
    Bytes stream = in.rest();

    // Exactly out_len + 1 bytes of room for zlib, so that a stream that
    // would produce more shows as a longer result.
    ::std::vector<uint8_t> want(out_len + 1);
    uLongf produced = uLongf(want.size());
    uLong used = uLong(stream.len());
    int z = uncompress2(want.data(), &produced, stream.as_ptr(), &used);
    bool zlib_ok = z == Z_OK && produced == out_len && used == stream.len();

    ::std::vector<uint8_t> got(out_len);
    bool ok = qinflate::decompress_zlib(stream, Slice<u8>(got.data(), got.size()));
    FUZZ_CHECK(ok == zlib_ok, "decompress_zlib %s, zlib %s (status %d, %lu of %zu bytes out, %lu of %zu in)",
               ok ? "accepts" : "refuses", zlib_ok ? "accepts" : "refuses", z, (unsigned long)produced, out_len,
               (unsigned long)used, stream.len());
    if (ok) FUZZ_CHECK(::std::equal(got.begin(), got.end(), want.begin()), "inflated bytes differ from zlib's");

    usize consumed = 0;
    isize n = qinflate::inflate_raw(stream, Slice<u8>(got.data(), got.size()), &consumed);
    FUZZ_CHECK(n >= -1 && n <= isize(out_len), "inflate_raw wrote %zd bytes into %zu", n, out_len);
    if (n >= 0) FUZZ_CHECK(consumed <= stream.len(), "inflate_raw consumed %zu of %zu bytes", consumed, stream.len());
    return 0;
}
