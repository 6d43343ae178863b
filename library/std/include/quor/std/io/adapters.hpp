// The adapters of the stream interfaces: Chain and Take (streams over
// streams), Bytes, Split and Lines (iterators over streams).
//
// Each holds its stream as `R`: a stream type (the adapter owns it) or a
// reference to one (it borrows it); `reader.take(5)` borrows, while
// `io::Take(move(file), 5)` owns. Chain and Take are buffered readers
// when what they wrap is one.
#pragma once

#include <quor/core/detail/next_cursor.hpp>
#include <quor/std/io/readbuf.hpp>
#include <quor/std/io/traits.hpp>

namespace quor::std::io {

namespace detail {
/// Read, or BufRead when every one of `R...` is a BufRead.
template <class... R>
using ReadBase = ::std::conditional_t<(is_buf_read<R> && ...), BufRead, Read>;
[[noreturn]] QUOR_API QUOR_COLD void take_limit_exceeded();
/// Removes a trailing "\n", then a trailing "\r" before it.
QUOR_API void trim_newline(String& s);

/// Range-for over a stream iterator, stepping the iterator itself (a
/// stream cannot be copied the way NextCursor copies its iterator).
template <class I>
class StepCursor {
   public:
    using Item = typename decltype(::std::declval<I&>().next())::value_type;
    explicit StepCursor(I* it) : iter_(it), cur_(it->next()) {}
    Item& operator*() { return *cur_; }
    Item* operator->() { return &*cur_; }
    StepCursor& operator++() {
        cur_ = iter_->next();
        return *this;
    }
    bool operator==(core::detail::NextEnd) const { return cur_.is_none(); }

   private:
    I* iter_;
    Option<Item> cur_;
};
}  // namespace detail

/// `first` until it reports end of input for a non-empty request, then
/// `second`.
template <class A, class B>
class Chain final : public detail::ReadBase<A, B> {
   public:
    Chain(A first, B second) : first_(static_cast<A&&>(first)), second_(static_cast<B&&>(second)) {}

    Result<usize> read(Slice<u8> buf) override {
        if (!done_first_) {
            usize n = QUOR_TRY(first_.read(buf));
            if (n == 0 && !buf.is_empty())
                done_first_ = true;
            else
                return Ok(n);
        }
        return second_.read(buf);
    }
    Result<usize> read_vectored(Slice<IoSliceMut> bufs) override {
        if (!done_first_) {
            usize n = QUOR_TRY(first_.read_vectored(bufs));
            bool any = false;
            for (const IoSliceMut& b : bufs) any = any || !b.is_empty();
            if (n == 0 && any)
                done_first_ = true;
            else
                return Ok(n);
        }
        return second_.read_vectored(bufs);
    }
    bool is_read_vectored() const override { return first_.is_read_vectored() || second_.is_read_vectored(); }

    // Present when both halves are buffered readers.
    Result<quor::Bytes> fill_buf() {
        if (!done_first_) {
            quor::Bytes b = QUOR_TRY(first_.fill_buf());
            if (!b.is_empty()) return Ok(b);
            done_first_ = true;
        }
        return second_.fill_buf();
    }
    void consume(usize n) {
        if (!done_first_)
            first_.consume(n);
        else
            second_.consume(n);
    }

    const detail::Stream<A>& get_ref_first() const { return first_; }
    const detail::Stream<B>& get_ref_second() const { return second_; }
    detail::Stream<A>& get_mut_first() { return first_; }
    detail::Stream<B>& get_mut_second() { return second_; }
    bool done_first() const { return done_first_; }

   private:
    A first_;
    B second_;
    bool done_first_ = false;
};
template <class A, class B>
Chain(A&&, B&&) -> Chain<A, B>;

/// At most `limit` bytes of `inner`.
template <class R>
class Take final : public detail::ReadBase<R> {
   public:
    Take(R inner, u64 limit) : inner_(static_cast<R&&>(inner)), limit_(limit) {}

    Result<usize> read(Slice<u8> buf) override {
        if (limit_ == 0) return Ok(usize(0));
        usize max = buf.len() < limit_ ? buf.len() : usize(limit_);
        usize n = QUOR_TRY(inner_.read(Slice<u8>(buf.as_ptr(), max)));
        if (n > max) [[unlikely]]
            detail::take_limit_exceeded();
        limit_ -= n;
        return Ok(n);
    }
    Result<Unit> read_buf(BorrowedCursor cursor) override {
        if (limit_ == 0) return Ok();
        if (limit_ >= cursor.capacity()) {
            usize before = cursor.written();
            QUOR_TRY(inner_.read_buf(cursor.reborrow()));
            limit_ -= cursor.written() - before;
            return Ok();
        }
        // A smaller buffer over the first `limit` bytes of the unfilled
        // region, keeping what is known to be initialised.
        usize limit = usize(limit_);
        usize init = cursor.init_ref().len();
        BorrowedBuf sub(cursor.uninit_mut().as_ptr(), limit, BorrowedBuf::Uninit);
        sub.set_init(init < limit ? init : limit);
        QUOR_TRY(inner_.read_buf(sub.unfilled()));
        usize filled = sub.len();
        usize new_init = sub.init_len();
        cursor.set_init(new_init);
        cursor.advance(filled);
        limit_ -= filled;
        return Ok();
    }

    // Present when `R` is a buffered reader.
    Result<quor::Bytes> fill_buf() {
        if (limit_ == 0) return Ok(quor::Bytes());
        quor::Bytes b = QUOR_TRY(inner_.fill_buf());
        usize cap = b.len() < limit_ ? b.len() : usize(limit_);
        return Ok(quor::Bytes(b.as_ptr(), cap));
    }
    void consume(usize n) {
        usize amt = n < limit_ ? n : usize(limit_);
        limit_ -= amt;
        inner_.consume(amt);
    }

    u64 limit() const { return limit_; }
    void set_limit(u64 limit) { limit_ = limit; }
    const detail::Stream<R>& get_ref() const { return inner_; }
    detail::Stream<R>& get_mut() { return inner_; }
    R into_inner() && { return static_cast<R&&>(inner_); }

   private:
    R inner_;
    u64 limit_;
};
template <class R>
Take(R&&, u64) -> Take<R>;

/// The bytes of a reader, one `read` of one byte per step; errors are
/// items. Works in range-for.
template <class R>
class Bytes {
   public:
    explicit Bytes(R inner) : inner_(static_cast<R&&>(inner)) {}
    Option<Result<u8>> next() {
        u8 byte = 0;
        for (;;) {
            Result<usize> r = inner_.read(Slice<u8>(&byte, 1));
            if (r.is_ok()) {
                if (r.value() == 0) return {};
                return Option<Result<u8>>(Result<u8>(Ok(byte)));
            }
            if (r.error().kind() == ErrorKind::Interrupted) continue;
            return Option<Result<u8>>(Result<u8>(Err(static_cast<Result<usize>&&>(r).unwrap_err_unchecked())));
        }
    }
    detail::StepCursor<Bytes> begin() { return detail::StepCursor<Bytes>(this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    R inner_;
};

/// The pieces of a buffered reader between `delim` bytes (the delimiter
/// removed), as owned byte vectors; errors are items.
template <class B>
class Split {
   public:
    Split(B buf, u8 delim) : buf_(static_cast<B&&>(buf)), delim_(delim) {}
    Option<Result<Vec<u8>>> next() {
        Vec<u8> v;
        Result<usize> r = buf_.read_until(delim_, v);
        if (r.is_err()) return Option<Result<Vec<u8>>>(Err(static_cast<Result<usize>&&>(r).unwrap_err_unchecked()));
        if (r.value() == 0) return {};
        if (v.as_slice()[v.len() - 1] == delim_) v.truncate(v.len() - 1);
        return Option<Result<Vec<u8>>>(Ok(static_cast<Vec<u8>&&>(v)));
    }
    detail::StepCursor<Split> begin() { return detail::StepCursor<Split>(this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    B buf_;
    u8 delim_;
};

/// The lines of a buffered reader without their "\n" or "\r\n", as owned
/// strings; errors are items.
template <class B>
class Lines {
   public:
    explicit Lines(B buf) : buf_(static_cast<B&&>(buf)) {}
    Option<Result<String>> next() {
        String s;
        Result<usize> r = buf_.read_line(s);
        if (r.is_err()) return Option<Result<String>>(Err(static_cast<Result<usize>&&>(r).unwrap_err_unchecked()));
        if (r.value() == 0) return {};
        detail::trim_newline(s);
        return Option<Result<String>>(Ok(static_cast<String&&>(s)));
    }
    detail::StepCursor<Lines> begin() { return detail::StepCursor<Lines>(this); }
    core::detail::NextEnd end() const { return {}; }

   private:
    B buf_;
};

inline io::Bytes<Read&> Read::bytes() { return io::Bytes<Read&>(*this); }
inline Chain<Read&, Read&> Read::chain(Read& next) { return Chain<Read&, Read&>(*this, next); }
inline Take<Read&> Read::take(u64 limit) { return Take<Read&>(*this, limit); }
inline Split<BufRead&> BufRead::split(u8 delim) { return Split<BufRead&>(*this, delim); }
inline Lines<BufRead&> BufRead::lines() { return Lines<BufRead&>(*this); }

}  // namespace quor::std::io

namespace quor::core::fmt {
/// "Chain { first: .., second: .., done_first: .. }".
template <class A, class B>
struct Debug<std::io::Chain<A, B>> {
    static Result fmt(const std::io::Chain<A, B>& c, Formatter& f) {
        bool done = c.done_first();
        return f.debug_struct_field3_finish("Chain", "first", ArgumentV1::debug(c.get_ref_first()), "second",
                                            ArgumentV1::debug(c.get_ref_second()), "done_first", ArgumentV1::debug(done));
    }
};
/// "Take { inner: .., limit: .. }".
template <class R>
struct Debug<std::io::Take<R>> {
    static Result fmt(const std::io::Take<R>& t, Formatter& f) {
        u64 limit = t.limit();
        return f.debug_struct_field2_finish("Take", "inner", ArgumentV1::debug(t.get_ref()), "limit",
                                            ArgumentV1::debug(limit));
    }
};
}  // namespace quor::core::fmt
