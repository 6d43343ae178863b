// The shared algorithms of Read, Write and BufRead: every loop retries an
// interrupted step and returns any other error.
#include <quor/std/io/traits.hpp>

#include <quor/core/panicking.hpp>
#include <quor/core/slice/memchr.hpp>
#include <quor/core/str/validations.hpp>
#include <quor/std/io/readbuf.hpp>

#include "fixed_errors.hpp"
#include "scan.hpp"

namespace quor::std::io {

using detail::fixed;
using detail::is_interrupted;

namespace {

// Counts from a reader end up as vector and cursor lengths, so one that is too large must stop
// here before memory outside the data is taken for input.
[[noreturn]] QUOR_COLD void read_overflow() {
    core::panicking::panic("read reported more bytes than the buffer holds");
}

/// Keeps a vector's appended bytes only when told to: dropping it cuts the
/// vector back to its saved length, also while a panic unwinds.
struct Guard {
    Vec<u8>& buf;
    // The length to fall back to. append_to_string raises it once the new text is accepted, which
    // leaves the destructor nothing to cut.
    usize len;
    ~Guard() {
        if (buf.len() > len) buf.truncate(len);
    }
};

}  // namespace

// Serves just the first non-empty buffer, a legal short read. Empty ones are skipped because a
// read into no space gives 0, which looks like the end of input.
Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs) {
    for (const IoSliceMut& b : bufs)
        if (!b.is_empty()) return r.read(b.as_mut_slice());
    // With no space at all the reader is still called, so that an error of its own can reach the
    // caller.
    return r.read(Slice<u8>());
}

Result<Unit> default_read_buf(Read& r, BorrowedCursor cursor) {
    Slice<u8> space = cursor.ensure_init();
    usize n = QUOR_TRY(r.read(space));
    // A reader claiming more than it was given would move `filled` past
    // the region.
    if (n > space.len()) [[unlikely]]
        read_overflow();
    cursor.advance(n);
    return Ok();
}

Result<Unit> Read::read_buf(BorrowedCursor cursor) { return default_read_buf(*this, cursor); }
Result<Unit> Read::read_buf_exact(BorrowedCursor cursor) { return default_read_buf_exact(*this, cursor); }

// Reads straight into the vector's spare capacity until a round adds nothing. The length is
// updated after each round, so bytes read before an error stay in the vector; the returned count
// leaves out what it held on entry.
Result<usize> default_read_to_end(Read& r, Vec<u8>& vec) {
    const usize start_len = vec.len();
    // Tells a vector still at the caller's size from one that has grown here; the probe below is
    // for the former.
    const usize start_cap = vec.capacity();
    // Bytes of the spare area that an earlier round left initialised.
    usize initialized = 0;
    for (;;) {
        // A full vector would offer the reader zero bytes of room, and its empty answer would pass
        // for the end of input.
        if (vec.len() == vec.capacity()) vec.reserve(32);
        usize len = vec.len();
        // Built anew each round, because reserve may have moved the storage.
        BorrowedBuf buf(vec.as_mut_ptr() + len, vec.capacity() - len, BorrowedBuf::Uninit);
        // The carried count stays right when the storage moves: the vector grows only when full,
        // and then no initialised spare bytes are left.
        buf.set_init(initialized);
        Result<Unit> res = r.read_buf(buf.unfilled());
        if (res.is_err()) {
            if (is_interrupted(res.error())) continue;
            return Err(static_cast<Result<Unit>&&>(res).unwrap_err_unchecked());
        }
        usize n = buf.len();
        if (n == 0) return Ok(vec.len() - start_len);
        // The n new bytes become data, so only the initialised bytes behind them carry over: 100
        // initialised and 30 filled leave 70.
        initialized = buf.init_len() - n;
        vec.set_len(len + n);

        // A vector reserved to exactly the size of the data is full now;
        // a small probe tells whether anything follows before it doubles.
        if (vec.len() == vec.capacity() && vec.capacity() == start_cap) {
            // With 100 bytes of data in a vector of capacity 100, the probe reads 0 and the call
            // ends without growing it. If bytes do come, appending them changes the capacity, so
            // the probe is not repeated.
            u8 probe[32] = {};
            for (;;) {
                Result<usize> p = r.read(Slice<u8>(probe, sizeof probe));
                if (p.is_ok()) {
                    usize got = p.value();
                    if (got == 0) return Ok(vec.len() - start_len);
                    if (got > sizeof probe) [[unlikely]]
                        read_overflow();
                    vec.extend_from_slice(quor::Bytes(probe, got));
                    break;
                }
                if (is_interrupted(p.error())) continue;
                return Err(static_cast<Result<usize>&&>(p).unwrap_err_unchecked());
            }
        }
    }
}

// Lets f append raw bytes to the string's own vector, then checks just the new part, as the old
// text is already valid. Whatever fails the check is cut off before the caller sees the string.
Result<usize> append_to_string(String& string, Result<usize> (*f)(void*, Vec<u8>&), void* context) {
    Vec<u8>& vec = string.as_mut_vec();
    // Must be set up before f runs: until the check has passed, the vector may hold bytes that are
    // not UTF-8.
    Guard g{vec, vec.len()};
    Result<usize> ret = f(context, vec);
    quor::Bytes appended(vec.as_ptr() + g.len, vec.len() - g.len);
    // The cheap ASCII test comes first, so the full validation runs only when some byte is 0x80 or
    // above.
    if (!detail::is_ascii(appended) && core::str::run_utf8_validation(appended).is_err()) {
        // The guard cuts the invalid bytes off again.
        if (ret.is_ok()) return Err(fixed(detail::INVALID_UTF8));
        // The reader's own error wins over the complaint about the text.
        return ret;
    }
    // Accepts the new bytes even when ret is an error, so valid text read before a failure is
    // kept.
    g.len = vec.len();
    return ret;
}

Result<usize> default_read_to_string(Read& r, String& string) {
    return append_to_string(
        string, [](void* c, Vec<u8>& v) { return static_cast<Read*>(c)->read_to_end(v); }, &r);
}

Result<Unit> default_read_exact(Read& r, Slice<u8> buf) {
    while (!buf.is_empty()) {
        Result<usize> res = r.read(buf);
        if (res.is_err()) {
            if (is_interrupted(res.error())) continue;
            return Err(static_cast<Result<usize>&&>(res).unwrap_err_unchecked());
        }
        usize n = res.value();
        // Zero with room left is the end of input. For a 10-byte buffer, reads of 4 and then 0
        // give the error, with the first 4 bytes already stored.
        if (n == 0) break;
        buf = buf.slice_from(n);
    }
    if (!buf.is_empty()) return Err(fixed(detail::READ_EXACT_EOF));
    return Ok();
}

Result<Unit> default_read_buf_exact(Read& r, BorrowedCursor cursor) {
    while (cursor.capacity() > 0) {
        // read_buf returns no count, so progress is measured by comparing written() before and
        // after the call.
        usize before = cursor.written();
        Result<Unit> res = r.read_buf(cursor.reborrow());
        if (res.is_err()) {
            if (is_interrupted(res.error())) continue;
            return res;
        }
        if (cursor.written() == before) return Err(fixed(detail::READ_EXACT_EOF));
    }
    return Ok();
}

Result<usize> default_write_vectored(Write& w, Slice<const IoSlice> bufs) {
    for (const IoSlice& b : bufs)
        if (!b.is_empty()) return w.write(b.as_slice());
    return w.write(quor::Bytes());
}

Result<Unit> default_write_all(Write& w, quor::Bytes buf) {
    while (!buf.is_empty()) {
        Result<usize> res = w.write(buf);
        if (res.is_err()) {
            if (is_interrupted(res.error())) continue;
            return Err(static_cast<Result<usize>&&>(res).unwrap_err_unchecked());
        }
        usize n = res.value();
        // Trying again after a zero count could loop forever, so it becomes an error.
        if (n == 0) return Err(fixed(detail::WRITE_ALL_EOF));
        buf = buf.slice_from(n);
    }
    return Ok();
}

// Uses up the caller's array: advance_slices shortens its elements in place, so the slices no
// longer describe the full data afterwards.
Result<Unit> default_write_all_vectored(Write& w, Slice<IoSlice> bufs) {
    // Leading empty slices go first, so that all-empty input writes nothing.
    IoSlice::advance_slices(bufs, 0);
    while (!bufs.is_empty()) {
        Result<usize> res = w.write_vectored(bufs);
        if (res.is_err()) {
            if (is_interrupted(res.error())) continue;
            return Err(static_cast<Result<usize>&&>(res).unwrap_err_unchecked());
        }
        usize n = res.value();
        if (n == 0) return Err(fixed(detail::WRITE_ALL_EOF));
        // A short write may end inside a slice: lengths 3 and 5 with n = 4 leave one slice of 4
        // bytes. A count above the total panics in there.
        IoSlice::advance_slices(bufs, n);
    }
    return Ok();
}

namespace {

/// Lends a Write the text-sink interface of the format engine and keeps
/// the I/O error that a failed write gives, which the engine's own error
/// type cannot carry.
class Adapter final : public core::fmt::Write {
   public:
    explicit Adapter(io::Write& inner) : inner_(inner) {}
    core::fmt::Result write_str(Str s) override {
        // write_all deals with short and interrupted writes, so an error here is final.
        Result<Unit> r = inner_.write_all(s.as_bytes());
        if (r.is_ok()) return Ok();
        error_ = Option<Error>(static_cast<Result<Unit>&&>(r).unwrap_err_unchecked());
        return Err(core::fmt::Error{});
    }
    Option<Error>& error() { return error_; }

   private:
    io::Write& inner_;
    Option<Error> error_;
};

}  // namespace

Result<Unit> default_write_fmt(Write& w, const core::fmt::Arguments& args) {
    Adapter out(w);
    if (core::fmt::write(out, args).is_ok()) return Ok();
    if (out.error().is_some()) return Err(static_cast<Option<Error>&&>(out.error()).unwrap());
    // The engine failed though no write did, so a text form reported the error itself.
    return Err(fixed(FORMATTER_ERROR));
}

// Moves whole buffers from the reader to the vector until one holds the delimiter, which is copied
// and counted too.
Result<usize> default_read_until(BufRead& r, u8 delim, Vec<u8>& vec) {
    usize total = 0;
    for (;;) {
        Result<quor::Bytes> avail = r.fill_buf();
        if (avail.is_err()) {
            if (is_interrupted(avail.error())) continue;
            return Err(static_cast<Result<quor::Bytes>&&>(avail).unwrap_err_unchecked());
        }
        quor::Bytes bytes = avail.value();
        Option<usize> at = detail::find_byte(delim, bytes);
        if (at.is_some()) {
            // For a buffer of ab, newline, cd the index is 2 and used is 3, so cd stays in the
            // reader for the next call.
            usize used = *at + 1;
            // The copy must come before consume, because bytes still points into the reader's
            // buffer.
            detail::append_bytes(vec, bytes.slice_to(used));
            r.consume(used);
            return Ok(total + used);
        }
        usize used = bytes.len();
        vec.extend_from_slice(bytes);
        r.consume(used);
        total += used;
        // An empty buffer is the end of input. total may be above 0 here, as for a last line
        // without its delimiter.
        if (used == 0) return Ok(total);
    }
}

// The newline stays in the string, so a blank line counts 1 and a result of 0 means the end of
// input.
Result<usize> default_read_line(BufRead& r, String& string) {
    return append_to_string(
        string, [](void* c, Vec<u8>& v) { return static_cast<BufRead*>(c)->read_until(u8('\n'), v); }, &r);
}

Result<Unit> Seek::rewind() {
    Result<u64> r = seek(SeekFrom::Start(0));
    if (r.is_err()) return Err(static_cast<Result<u64>&&>(r).unwrap_err_unchecked());
    return Ok();
}

}  // namespace quor::std::io

namespace quor::core::fmt {

Result Debug<std::io::SeekFrom>::fmt(const std::io::SeekFrom& s, Formatter& f) {
    using Tag = std::io::SeekFrom::Tag;
    switch (s.tag) {
        case Tag::Start:
            return f.debug_tuple_field1_finish("Start", ArgumentV1::debug(s.start));
        case Tag::End:
            return f.debug_tuple_field1_finish("End", ArgumentV1::debug(s.offset));
        case Tag::Current:
            break;
    }
    return f.debug_tuple_field1_finish("Current", ArgumentV1::debug(s.offset));
}

}  // namespace quor::core::fmt
