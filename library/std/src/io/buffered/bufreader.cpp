// The block of BufReader and everything it does beyond serving bytes that
// are already buffered.
#include <quor/std/io/buffered/bufreader.hpp>

#include <quor/alloc/alloc.hpp>
#include <quor/core/panicking.hpp>
#include <quor/core/slice/memchr.hpp>
#include <quor/core/str/validations.hpp>

#include "../fixed_errors.hpp"
#include "../scan.hpp"

namespace quor::std::io::detail {

Buffer::Buffer(usize capacity) : capacity_(capacity), pos_(0), filled_(0), initialized_(0) {
    // An empty block is a dangling, non-null address.
    buf_ = capacity ? alloc::alloc::exchange_malloc(capacity, 1) : reinterpret_cast<u8*>(1);
}

Buffer::~Buffer() {
    if (capacity_) __quor_dealloc(buf_, capacity_, 1);
}

usize Buffer::take_into(Slice<u8> out) {
    usize avail = filled_ - pos_;
    usize n = avail < out.len() ? avail : out.len();
    core::intrinsics::copy(out.as_ptr(), buf_ + pos_, n);
    pos_ += n;
    return n;
}

usize Buffer::drain_into(Vec<u8>& vec) {
    usize n = filled_ - pos_;
    vec.extend_from_slice(buffer());
    discard_buffer();
    return n;
}

Result<quor::Bytes> Buffer::refill(Read& inner) {
    BorrowedBuf block(buf_, capacity_, BorrowedBuf::Uninit);
    block.set_init(initialized_);
    Result<Unit> r = inner.read_buf(block.unfilled());
    // What the reader initialised stays known, whatever it answered.
    initialized_ = block.init_len();
    pos_ = 0;
    if (r.is_err()) {
        filled_ = 0;
        return Err(static_cast<Result<Unit>&&>(r).unwrap_err_unchecked());
    }
    filled_ = block.len();
    return Ok(buffer());
}

Result<usize> Buffer::read(Read& inner, Slice<u8> out) {
    // A large read into an empty buffer goes straight to the reader.
    if (pos_ == filled_ && out.len() >= capacity_) {
        discard_buffer();
        return inner.read(out);
    }
    QUOR_TRY(fill_buf(inner));
    return Ok(take_into(out));
}

Result<Unit> Buffer::read_buf(Read& inner, BorrowedCursor cursor) {
    if (pos_ == filled_ && cursor.capacity() >= capacity_) {
        discard_buffer();
        return inner.read_buf(cursor);
    }
    quor::Bytes avail = QUOR_TRY(fill_buf(inner));
    usize n = avail.len() < cursor.capacity() ? avail.len() : cursor.capacity();
    cursor.append(avail.slice_to(n));
    consume(n);
    return Ok();
}

Result<usize> Buffer::read_vectored(Read& inner, Slice<IoSliceMut> bufs) {
    usize total = 0;
    for (const IoSliceMut& b : bufs) total += b.len();
    if (pos_ == filled_ && total >= capacity_) {
        discard_buffer();
        return inner.read_vectored(bufs);
    }
    QUOR_TRY(fill_buf(inner));
    usize n = 0;
    for (const IoSliceMut& b : bufs) {
        usize got = take_into(b.as_mut_slice());
        n += got;
        if (got < b.len()) break;
    }
    return Ok(n);
}

Result<Unit> Buffer::read_exact(Read&, Read& self, Slice<u8> out) { return default_read_exact(self, out); }

Result<usize> Buffer::read_to_end(Read& inner, Vec<u8>& vec) {
    usize n = drain_into(vec);
    usize m = QUOR_TRY(inner.read_to_end(vec));
    return Ok(n + m);
}

Result<usize> Buffer::read_to_string(Read& inner, String& string) {
    if (string.is_empty()) {
        // The bytes land in the string itself and are checked once.
        struct Ctx {
            Buffer* self;
            Read* inner;
        } ctx{this, &inner};
        return append_to_string(
            string,
            [](void* c, Vec<u8>& v) {
                Ctx* x = static_cast<Ctx*>(c);
                return x->self->read_to_end(*x->inner, v);
            },
            &ctx);
    }
    // Checked apart from the old text, so that a sequence split between
    // the old text and the new bytes is never judged in pieces.
    Vec<u8> bytes;
    drain_into(bytes);
    QUOR_TRY(inner.read_to_end(bytes));
    if (core::str::run_utf8_validation(bytes.as_slice()).is_err()) return Err(fixed(INVALID_UTF8));
    string.as_mut_vec().extend_from_slice(bytes.as_slice());
    return Ok(bytes.len());
}

namespace {

/// Cuts a vector back to its saved length when dropped, unless the
/// appended bytes were accepted (also while a panic unwinds, so that a
/// String never keeps bytes that were not checked).
struct Guard {
    Vec<u8>& buf;
    usize len;
    ~Guard() {
        if (buf.len() > len) buf.truncate(len);
    }
};

}  // namespace

// The loop of read_until and read_line, inlined into both: refills retry
// interruptions; `total` counts what was appended even when an error ends
// the loop.
[[gnu::always_inline]] inline Result<Unit> Buffer::until(Read& inner, u8 delim, Vec<u8>& vec, usize& total) {
    for (;;) {
        if (pos_ >= filled_) {
            Result<quor::Bytes> r = refill(inner);
            if (r.is_err()) {
                if (is_interrupted(r.error())) continue;
                return Err(static_cast<Result<quor::Bytes>&&>(r).unwrap_err_unchecked());
            }
        }
        const usize avail = filled_ - pos_;
        if (avail == 0) return Ok();
        const quor::Bytes bytes(buf_ + pos_, avail);
        Option<usize> at = find_byte(delim, bytes);
        const usize used = at.is_some() ? *at + 1 : avail;
        append_bytes(vec, quor::Bytes(bytes.as_ptr(), used));
        pos_ += used;
        total += used;
        if (at.is_some()) return Ok();
    }
}

Result<usize> Buffer::read_until(Read& inner, u8 delim, Vec<u8>& vec) {
    usize total = 0;
    QUOR_TRY(until(inner, delim, vec, total));
    return Ok(total);
}

Result<usize> Buffer::read_line(Read& inner, String& string) {
    Vec<u8>& vec = string.as_mut_vec();
    Guard g{vec, vec.len()};
    usize total = 0;
    Result<Unit> r = until(inner, u8('\n'), vec, total);
    const quor::Bytes line(vec.as_ptr() + g.len, total);
    if (!is_ascii(line) && core::str::run_utf8_validation(line).is_err()) {
        // The guard cuts the line off again.
        if (r.is_ok()) return Err(fixed(INVALID_UTF8));
        return Err(static_cast<Result<Unit>&&>(r).unwrap_err_unchecked());
    }
    g.len = vec.len();
    if (r.is_err()) return Err(static_cast<Result<Unit>&&>(r).unwrap_err_unchecked());
    return Ok(total);
}

Result<u64> Buffer::seek(Seek& inner, SeekFrom pos) {
    u64 result;
    if (pos.tag == SeekFrom::Tag::Current) {
        i64 remainder = i64(filled_ - pos_);
        i64 offset;
        if (!__builtin_sub_overflow(pos.offset, remainder, &offset)) {
            result = QUOR_TRY(inner.seek(SeekFrom::Current(offset)));
        } else {
            // n − unread does not fit: step back over the unread bytes
            // first, then make the seek asked for.
            QUOR_TRY(inner.seek(SeekFrom::Current(-remainder)));
            discard_buffer();
            result = QUOR_TRY(inner.seek(pos));
        }
    } else {
        result = QUOR_TRY(inner.seek(pos));
    }
    discard_buffer();
    return Ok(result);
}

Result<u64> Buffer::stream_position(Seek& inner) {
    u64 remainder = filled_ - pos_;
    u64 at = QUOR_TRY(inner.stream_position());
    if (at < remainder) [[unlikely]]
        core::panicking::panic("overflow when subtracting remaining buffer size from inner stream position");
    return Ok(at - remainder);
}

}  // namespace quor::std::io::detail

namespace quor::core::fmt {
Result Debug<std::io::detail::Fill>::fmt(const std::io::detail::Fill& v, Formatter& f) {
    return write(f, "{}/{}"_f, v.len, v.capacity);
}
}  // namespace quor::core::fmt
