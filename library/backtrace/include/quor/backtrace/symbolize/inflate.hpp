// A deflate decompressor (RFC 1951) with the zlib stream wrapper
// (RFC 1950), for compressed debug sections.
//
// The output size is known in advance (every compressed-section scheme
// records it), so the decompressor writes into one caller-owned buffer and
// never grows anything: a stream that would write past the end, reads past
// its input, or carries an invalid code is refused.
#pragma once

#include <quor/core/slice.hpp>

namespace quor::std::backtrace_qr::symbolize::inflate {

/// Inflates the zlib stream `input` into `output`. True only when the
/// stream is well formed, ends (final block and matching Adler-32), uses
/// all of `input` and fills `output` exactly.
QUOR_API bool decompress_zlib(Bytes input, Slice<u8> output);

/// Inflates a raw deflate stream; the number of bytes written, or -1 for
/// a malformed stream or one that does not fit. `consumed` receives the
/// input bytes used (rounded up to a whole byte).
QUOR_API isize inflate_raw(Bytes input, Slice<u8> output, usize* consumed);

}  // namespace quor::std::backtrace_qr::symbolize::inflate
