// Read, Write, BufRead and Seek: the interfaces of every byte stream.
//
// Each is an abstract class. A stream derives from the ones it offers and
// overrides the required operations (Read: `read`; Write: `write` and
// `flush`; BufRead: `fill_buf` and `consume`; Seek: `seek`); every other
// operation has a shared default, compiled once into the library, that a
// stream may replace with a faster one.
//
//   class Upper final : public io::Write {
//       io::Write& out_;
//    public:
//       io::Result<usize> write(Bytes b) override { ... }
//       io::Result<Unit> flush() override { return out_.flush(); }
//   };
//
// Code that takes any stream takes `io::Read&` (dynamic dispatch); wrappers
// such as BufReader<R> and Take<R> take the stream's own type, so calls
// through a `final` stream are direct. The interfaces have no virtual
// destructor: a stream is destroyed through its own type.
//
// The loops of the defaults retry a step that fails with
// ErrorKind::Interrupted, at once and without limit; any other error ends
// the operation and is returned.
#pragma once

#include <quor/alloc/string.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/core/fmt.hpp>
#include <quor/std/io/error.hpp>
#include <quor/std/io/io_slice.hpp>

namespace quor::std::io {

/// The buffer size of buffered readers and writers and of copy().
inline constexpr usize DEFAULT_BUF_SIZE = 8192;

class BorrowedCursor;
class Read;
class BufRead;
template <class A, class B>
class Chain;
template <class R>
class Take;
template <class R>
class Bytes;
template <class B>
class Split;
template <class B>
class Lines;

/// Where a seek goes: an offset from the start, from the end or from the
/// current position.
struct SeekFrom {
    enum class Tag : u8 { Start, End, Current };
    Tag tag;
    union {
        u64 start;
        i64 offset;
    };
    static constexpr SeekFrom Start(u64 n) { return SeekFrom(Tag::Start, n); }
    static constexpr SeekFrom End(i64 n) { return SeekFrom(Tag::End, u64(n)); }
    static constexpr SeekFrom Current(i64 n) { return SeekFrom(Tag::Current, u64(n)); }
    friend constexpr bool operator==(const SeekFrom& a, const SeekFrom& b) {
        return a.tag == b.tag && a.start == b.start;
    }

   private:
    constexpr SeekFrom(Tag t, u64 v) : tag(t), start(v) {}
};

// The shared algorithms, callable by a stream that overrides an operation
// and still wants the default behaviour for part of it.

/// `read` into the first non-empty slice (or an empty one when none is).
QUOR_API Result<usize> default_read_vectored(Read& r, Slice<IoSliceMut> bufs);
/// Zero-fills the cursor's uninitialised part once, then `read`s into it.
QUOR_API Result<Unit> default_read_buf(Read& r, BorrowedCursor cursor);
/// Appends everything up to the end of input; returns the count appended.
/// Reuses initialised spare capacity between rounds and probes with a
/// 32-byte stack read before growing a vector that was reserved exactly.
QUOR_API Result<usize> default_read_to_end(Read& r, Vec<u8>& vec);
/// default_read_to_end through the UTF-8 guard: invalid input leaves the
/// string as it was and fails with "stream did not contain valid UTF-8".
QUOR_API Result<usize> default_read_to_string(Read& r, String& string);
/// Fills all of `buf` or fails with "failed to fill whole buffer"
/// (UnexpectedEof); the bytes read stay in `buf`.
QUOR_API Result<Unit> default_read_exact(Read& r, Slice<u8> buf);
QUOR_API Result<Unit> default_read_buf_exact(Read& r, BorrowedCursor cursor);
/// `write` of the first non-empty slice (or an empty one when none is).
QUOR_API Result<usize> default_write_vectored(class Write& w, Slice<const IoSlice> bufs);
/// Writes every byte or fails: "failed to write whole buffer" (WriteZero)
/// when `write` accepts 0 bytes.
QUOR_API Result<Unit> default_write_all(class Write& w, quor::Bytes buf);
/// The same over slices, which are advanced in place as they are written.
QUOR_API Result<Unit> default_write_all_vectored(class Write& w, Slice<IoSlice> bufs);
/// Formats straight into `w`; returns the writer's own error when a write
/// failed, "formatter error" (Uncategorized) when a text form failed alone.
QUOR_API Result<Unit> default_write_fmt(class Write& w, const core::fmt::Arguments& args);
/// Appends up to and including `delim` (or to the end of input); returns
/// the count appended.
QUOR_API Result<usize> default_read_until(BufRead& r, u8 delim, Vec<u8>& vec);
/// default_read_until of b'\n' through the UTF-8 guard.
QUOR_API Result<usize> default_read_line(BufRead& r, String& string);
/// Runs `f` (which appends bytes to the vector) through the UTF-8 guard:
/// valid appended bytes are kept and `f`'s result returned; invalid ones
/// are cut off again and the result is `f`'s error, or "stream did not
/// contain valid UTF-8" (InvalidData) when `f` succeeded.
QUOR_API Result<usize> append_to_string(String& string, Result<usize> (*f)(void*, Vec<u8>&), void* context);

/// A source of bytes.
class QUOR_API Read {
   public:
    /// Reads up to buf.len() bytes into `buf`; 0 means end of input (or an
    /// empty `buf`).
    virtual Result<usize> read(Slice<u8> buf) = 0;
    virtual Result<usize> read_vectored(Slice<IoSliceMut> bufs) { return default_read_vectored(*this, bufs); }
    virtual bool is_read_vectored() const { return false; }
    /// Reads into the unfilled part of the cursor's buffer.
    virtual Result<Unit> read_buf(BorrowedCursor cursor);
    virtual Result<usize> read_to_end(Vec<u8>& vec) { return default_read_to_end(*this, vec); }
    virtual Result<usize> read_to_string(String& string) { return default_read_to_string(*this, string); }
    virtual Result<Unit> read_exact(Slice<u8> buf) { return default_read_exact(*this, buf); }
    virtual Result<Unit> read_buf_exact(BorrowedCursor cursor);

    /// An iterator over the bytes, one `read` of one byte each.
    io::Bytes<Read&> bytes();
    /// This stream, then `next` once this one reports end of input.
    Chain<Read&, Read&> chain(Read& next);
    /// This stream limited to `limit` bytes.
    Take<Read&> take(u64 limit);
    Read& by_ref() { return *this; }

   protected:
    ~Read() = default;
};

/// A sink of bytes.
class QUOR_API Write {
   public:
    /// Writes some of `buf`; returns how many bytes were accepted.
    virtual Result<usize> write(quor::Bytes buf) = 0;
    /// Passes buffered data on to where it goes.
    virtual Result<Unit> flush() = 0;
    virtual Result<usize> write_vectored(Slice<const IoSlice> bufs) { return default_write_vectored(*this, bufs); }
    virtual bool is_write_vectored() const { return false; }
    virtual Result<Unit> write_all(quor::Bytes buf) { return default_write_all(*this, buf); }
    virtual Result<Unit> write_all_vectored(Slice<IoSlice> bufs) { return default_write_all_vectored(*this, bufs); }
    virtual Result<Unit> write_fmt(const core::fmt::Arguments& args) { return default_write_fmt(*this, args); }

    Write& by_ref() { return *this; }

   protected:
    ~Write() = default;
};

/// A reader with a buffer of its own.
class QUOR_API BufRead : public Read {
   public:
    /// The buffered bytes, refilled from the source when empty; an empty
    /// slice means end of input.
    virtual Result<quor::Bytes> fill_buf() = 0;
    /// Marks `n` buffered bytes as used.
    virtual void consume(usize n) = 0;
    virtual Result<usize> read_until(u8 delim, Vec<u8>& vec) { return default_read_until(*this, delim, vec); }
    /// Appends one line, its newline included; invalid UTF-8 leaves the
    /// string as it was.
    virtual Result<usize> read_line(String& string) { return default_read_line(*this, string); }

    /// Whether fill_buf gives any byte.
    Result<bool> has_data_left() {
        Result<quor::Bytes> r = fill_buf();
        if (r.is_err()) return Err(static_cast<Result<quor::Bytes>&&>(r).unwrap_err_unchecked());
        return Ok(!r.value().is_empty());
    }
    /// An iterator over the pieces between `delim` bytes.
    Split<BufRead&> split(u8 delim);
    /// An iterator over the lines, without "\n" or "\r\n".
    Lines<BufRead&> lines();

   protected:
    ~BufRead() = default;
};

/// A stream with a position.
class QUOR_API Seek {
   public:
    /// Moves the position; returns the new one, from the start.
    virtual Result<u64> seek(SeekFrom pos) = 0;
    /// seek(Start(0)), its position discarded.
    virtual Result<Unit> rewind();
    /// seek(Current(0)).
    virtual Result<u64> stream_position() { return seek(SeekFrom::Current(0)); }

   protected:
    ~Seek() = default;
};

namespace detail {
/// The sink of io::write and io::writeln.
struct ToIoWrite {
    using Output = Result<Unit>;
    using Target = Write*;
    static Result<Unit> take(const core::fmt::Arguments& args, Write* w) { return w->write_fmt(args); }
};
}  // namespace detail

/// Formats into an io::Write: `io::write(out, "{} {}\n"_f, a, b)`. The
/// binding is shared out of line by the calls with the same argument
/// types: a stream's write costs far more than the call.
template <class... A>
Result<Unit> write(Write& w, const core::fmt::FormatAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return core::fmt::detail::with_values<detail::ToIoWrite, core::fmt::Passed<A>...>(*fmt.tables, &w, values...);
}
/// The same followed by a newline.
template <class... A>
Result<Unit> writeln(Write& w, const core::fmt::FormatLineAt<::std::type_identity_t<A>...>& fmt, const A&... values) {
    return core::fmt::detail::with_values<detail::ToIoWrite, core::fmt::Passed<A>...>(*fmt.tables, &w, values...);
}

namespace detail {
template <class T>
using Stream = ::std::remove_reference_t<T>;
template <class T>
inline constexpr bool is_buf_read = ::std::is_base_of_v<BufRead, Stream<T>>;
/// A type that is a Read; used to reject non-streams at the adapters.
template <class T>
concept IsRead = ::std::is_base_of_v<Read, Stream<T>>;
template <class T>
concept IsWrite = ::std::is_base_of_v<Write, Stream<T>>;
}  // namespace detail

}  // namespace quor::std::io

namespace quor::core::fmt {
/// "Start(n)", "End(n)" or "Current(n)".
template <>
struct Debug<std::io::SeekFrom> {
    QUOR_API static Result fmt(const std::io::SeekFrom& s, Formatter& f);
};
}  // namespace quor::core::fmt
