// Cursor<T>: an in-memory buffer with a 64-bit position, readable, seekable
// and (for a byte vector or an exclusive byte slice) writable.
//
//   io::Cursor<Vec<u8>> c(Vec<u8>{});
//   QUOR_TRY(c.write_all(bytes));   // grows the vector
//   c.set_position(0);
//   QUOR_TRY(c.read_exact(out));
//
// T is Vec<u8>, Vec<u8>& (a borrowed vector), quor::Bytes (read-only) or
// Slice<u8> (fixed size: writes stop at its end). Writing into a vector at
// a position beyond its end pads with zero bytes first.
#pragma once

#include <quor/std/io/readbuf.hpp>
#include <quor/std/io/traits.hpp>

namespace quor::std::io {

namespace detail {
/// The new position of a seek over `len` bytes from `pos`, or "invalid
/// seek to a negative or overflowing position" (InvalidInput).
QUOR_API Result<u64> cursor_seek(u64 len, u64& pos, SeekFrom style);
/// Copies from `data` at `pos` into `out`, advancing `pos`; the count.
QUOR_API usize cursor_read(quor::Bytes data, u64& pos, Slice<u8> out);
/// Writes into `vec` at `pos` (padding with zeros up to it, growing the
/// vector), advancing `pos`; "cursor position exceeds maximum possible
/// vector length" (InvalidInput) when `pos` is not a machine word.
QUOR_API Result<usize> vec_write_at(Vec<u8>& vec, u64& pos, quor::Bytes buf);
QUOR_API Result<usize> vec_write_vectored_at(Vec<u8>& vec, u64& pos, Slice<const IoSlice> bufs);
/// Writes as much as fits into `slice` at `pos`, advancing `pos`.
QUOR_API usize slice_write_at(Slice<u8> slice, u64& pos, quor::Bytes buf);

struct NotWritable {
   protected:
    ~NotWritable() = default;
};
template <class T>
inline constexpr bool cursor_vec = ::std::is_same_v<::std::remove_cvref_t<T>, Vec<u8>> && !::std::is_const_v<::std::remove_reference_t<T>>;
template <class T>
inline constexpr bool cursor_writable = cursor_vec<T> || ::std::is_same_v<T, Slice<u8>>;

inline quor::Bytes cursor_bytes(const Vec<u8>& v) { return v.as_slice(); }
inline quor::Bytes cursor_bytes(quor::Bytes b) { return b; }
inline quor::Bytes cursor_bytes(Slice<u8> b) { return b; }
}  // namespace detail

template <class T>
class Cursor final : public BufRead,
                     public Seek,
                     public ::std::conditional_t<detail::cursor_writable<T>, Write, detail::NotWritable> {
   public:
    explicit Cursor(T inner) : inner_(static_cast<T&&>(inner)), pos_(0) {}
    Cursor(Cursor&&) = default;
    Cursor& operator=(Cursor&&) = default;

    T into_inner() && { return static_cast<T&&>(inner_); }
    const detail::Stream<T>& get_ref() const { return inner_; }
    detail::Stream<T>& get_mut() { return inner_; }
    u64 position() const { return pos_; }
    void set_position(u64 pos) { pos_ = pos; }
    /// The bytes from the position on (empty past the end).
    quor::Bytes remaining_slice() const {
        quor::Bytes all = detail::cursor_bytes(inner_);
        usize at = pos_ < all.len() ? usize(pos_) : all.len();
        return all.slice_from(at);
    }
    bool is_empty() const { return pos_ >= detail::cursor_bytes(inner_).len(); }

    Result<usize> read(Slice<u8> buf) override { return Ok(detail::cursor_read(detail::cursor_bytes(inner_), pos_, buf)); }
    Result<Unit> read_buf(BorrowedCursor cursor) override {
        quor::Bytes rest = remaining_slice();
        usize n = rest.len() < cursor.capacity() ? rest.len() : cursor.capacity();
        cursor.append(rest.slice_to(n));
        pos_ += n;
        return Ok();
    }
    Result<quor::Bytes> fill_buf() override { return Ok(remaining_slice()); }
    void consume(usize n) override { pos_ += n; }
    Result<u64> seek(SeekFrom style) override { return detail::cursor_seek(detail::cursor_bytes(inner_).len(), pos_, style); }
    Result<u64> stream_position() override { return Ok(pos_); }

    // Present when T is writable.
    Result<usize> write(quor::Bytes buf) {
        if constexpr (detail::cursor_vec<T>)
            return detail::vec_write_at(inner_, pos_, buf);
        else
            return Ok(detail::slice_write_at(inner_, pos_, buf));
    }
    Result<usize> write_vectored(Slice<const IoSlice> bufs) {
        if constexpr (detail::cursor_vec<T>) {
            return detail::vec_write_vectored_at(inner_, pos_, bufs);
        } else {
            usize total = 0;
            for (const IoSlice& b : bufs) {
                usize n = detail::slice_write_at(inner_, pos_, b.as_slice());
                total += n;
                if (n < b.len()) break;
            }
            return Ok(total);
        }
    }
    bool is_write_vectored() const { return true; }
    Result<Unit> flush() { return Ok(); }

   private:
    T inner_;
    u64 pos_;
};
template <class T>
Cursor(T&&) -> Cursor<T>;

}  // namespace quor::std::io

namespace quor::core::fmt {
/// "Cursor { inner: .., pos: .. }".
template <class T>
struct Debug<std::io::Cursor<T>> {
    static Result fmt(const std::io::Cursor<T>& c, Formatter& f) {
        const auto& inner = c.get_ref();
        u64 pos = c.position();
        return f.debug_struct_field2_finish("Cursor", "inner", ArgumentV1::debug(inner), "pos", ArgumentV1::debug(pos));
    }
};
}  // namespace quor::core::fmt
