// BufReader<R>: reads ahead from R in large blocks and serves small reads,
// lines and delimited pieces from memory.
//
//   io::BufReader reader(move(file));          // 8192-byte buffer
//   String line;
//   while (QUOR_TRY(reader.read_line(line)) != 0) { ...; line.clear(); }
//
// The buffer is allocated once (allocation failure ends in the allocation
// error handler) and zero-filled at most once in its life, only when R has
// no read_buf of its own. Reads of at least the capacity into an empty
// buffer go straight to R. R is a reader type (owned) or a reference to one.
#pragma once

#include <quor/std/io/readbuf.hpp>
#include <quor/std/io/traits.hpp>

namespace quor::std::io {

namespace detail {

/// The block of a BufReader: pos ≤ filled ≤ initialized ≤ capacity; the
/// data is [pos, filled).
class QUOR_API Buffer {
   public:
    explicit Buffer(usize capacity);
    Buffer(Buffer&& o) noexcept : buf_(o.buf_), capacity_(o.capacity_), pos_(o.pos_), filled_(o.filled_), initialized_(o.initialized_) {
        o.buf_ = nullptr;
        o.capacity_ = o.pos_ = o.filled_ = o.initialized_ = 0;
    }
    Buffer& operator=(Buffer&&) = delete;
    ~Buffer();

    quor::Bytes buffer() const { return quor::Bytes(buf_ + pos_, filled_ - pos_); }
    usize capacity() const { return capacity_; }
    usize pos() const { return pos_; }
    usize filled() const { return filled_; }
    usize initialized() const { return initialized_; }
    void consume(usize n) { pos_ = pos_ + n < filled_ ? pos_ + n : filled_; }
    void discard_buffer() { pos_ = filled_ = 0; }
    /// The buffered data; refilled from `inner` first when empty.
    Result<quor::Bytes> fill_buf(Read& inner) {
        if (pos_ >= filled_) return refill(inner);
        return Ok(buffer());
    }
    /// Copies up to out.len() buffered bytes, consuming them.
    usize take_into(Slice<u8> out);
    /// Hands the buffered bytes to `vec` and empties the buffer.
    usize drain_into(Vec<u8>& vec);

    Result<quor::Bytes> refill(Read& inner);
    Result<usize> read(Read& inner, Slice<u8> out);
    Result<Unit> read_buf(Read& inner, BorrowedCursor cursor);
    Result<usize> read_vectored(Read& inner, Slice<IoSliceMut> bufs);
    Result<Unit> read_exact(Read& inner, Read& self, Slice<u8> out);
    Result<usize> read_to_end(Read& inner, Vec<u8>& vec);
    Result<usize> read_to_string(Read& inner, String& string);
    Result<usize> read_until(Read& inner, u8 delim, Vec<u8>& vec);
    Result<usize> read_line(Read& inner, String& string);
    /// A seek of `inner` that accounts for the unread buffered bytes;
    /// the buffer is discarded afterwards.
    Result<u64> seek(class Seek& inner, SeekFrom pos);
    Result<u64> stream_position(class Seek& inner);

   private:
    Result<Unit> until(Read& inner, u8 delim, Vec<u8>& vec, usize& total);
    u8* buf_;
    usize capacity_;
    usize pos_;
    usize filled_;
    usize initialized_;
};

struct NoSeek {
   protected:
    ~NoSeek() = default;
};
template <class T>
inline constexpr bool is_seek = ::std::is_base_of_v<Seek, Stream<T>>;

/// "{a}/{b}", unquoted: how the buffered wrappers show their fill.
struct Fill {
    usize len;
    usize capacity;
};

}  // namespace detail

template <class R>
class BufReader final : public BufRead, public ::std::conditional_t<detail::is_seek<R>, Seek, detail::NoSeek> {
    static_assert(detail::IsRead<R>, "BufReader wraps a Read");

   public:
    explicit BufReader(R inner) : BufReader(DEFAULT_BUF_SIZE, static_cast<R&&>(inner)) {}
    BufReader(usize capacity, R inner) : buf_(capacity), inner_(static_cast<R&&>(inner)) {}
    static BufReader with_capacity(usize capacity, R inner) { return BufReader(capacity, static_cast<R&&>(inner)); }
    BufReader(BufReader&&) = default;

    const detail::Stream<R>& get_ref() const { return inner_; }
    detail::Stream<R>& get_mut() { return inner_; }
    /// The reader; buffered data is lost.
    R into_inner() && { return static_cast<R&&>(inner_); }
    /// The buffered bytes not yet read.
    quor::Bytes buffer() const { return buf_.buffer(); }
    usize capacity() const { return buf_.capacity(); }
    void discard_buffer() { buf_.discard_buffer(); }

    Result<usize> read(Slice<u8> out) override {
        // Small reads from a non-empty buffer stay inline.
        if (buf_.pos() < buf_.filled() && out.len() <= buf_.filled() - buf_.pos()) return Ok(buf_.take_into(out));
        return buf_.read(inner_, out);
    }
    Result<Unit> read_buf(BorrowedCursor cursor) override { return buf_.read_buf(inner_, cursor); }
    Result<usize> read_vectored(Slice<IoSliceMut> bufs) override { return buf_.read_vectored(inner_, bufs); }
    bool is_read_vectored() const override { return inner_.is_read_vectored(); }
    Result<Unit> read_exact(Slice<u8> out) override {
        if (out.len() <= buf_.filled() - buf_.pos()) {
            buf_.take_into(out);
            return Ok();
        }
        return buf_.read_exact(inner_, *this, out);
    }
    Result<usize> read_to_end(Vec<u8>& vec) override { return buf_.read_to_end(inner_, vec); }
    Result<usize> read_to_string(String& string) override { return buf_.read_to_string(inner_, string); }

    Result<quor::Bytes> fill_buf() override { return buf_.fill_buf(inner_); }
    void consume(usize n) override { buf_.consume(n); }
    Result<usize> read_until(u8 delim, Vec<u8>& vec) override { return buf_.read_until(inner_, delim, vec); }
    Result<usize> read_line(String& string) override { return buf_.read_line(inner_, string); }

    // Present when R is a Seek. A relative seek accounts for the unread
    // buffered bytes; every seek discards the buffer.
    Result<u64> seek(SeekFrom pos) { return buf_.seek(inner_, pos); }
    Result<u64> stream_position() { return buf_.stream_position(inner_); }

   private:
    detail::Buffer buf_;
    R inner_;
};
template <class R>
BufReader(R&&) -> BufReader<R>;
template <class R>
BufReader(usize, R&&) -> BufReader<R>;

}  // namespace quor::std::io

namespace quor::core::fmt {
template <>
struct Debug<std::io::detail::Fill> {
    QUOR_API static Result fmt(const std::io::detail::Fill& v, Formatter& f);
};
/// "BufReader { reader: .., buffer: {unread}/{capacity} }".
template <class R>
struct Debug<std::io::BufReader<R>> {
    static Result fmt(const std::io::BufReader<R>& r, Formatter& f) {
        std::io::detail::Fill fill{r.buffer().len(), r.capacity()};
        return f.debug_struct_field2_finish("BufReader", "reader", ArgumentV1::debug(r.get_ref()), "buffer",
                                            ArgumentV1::debug(fill));
    }
};
}  // namespace quor::core::fmt
