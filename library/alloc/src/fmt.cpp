// Formatting into a new String.
#include <quor/alloc/fmt.hpp>

#include <quor/core/intrinsics.hpp>
#include <quor/core/panicking.hpp>

namespace quor::alloc::fmt {

namespace {

// Where format renders: a stack buffer, so that a short text costs one
// allocation of exactly its length; a text that outgrows the buffer moves
// to a string and continues there with the usual growth.
class ShortText {
   public:
    static constexpr usize STACK = 256;

    // The estimate plays no part while the text fits the stack buffer; it only sets a minimum for
    // the heap capacity in spill.
    explicit ShortText(usize estimate) : estimate_(estimate) {}

    core::fmt::Result write_str(Str s) {
        if (spilled_) return heap_.write_str(s);
        // len_ never exceeds STACK, so the subtraction cannot wrap. With 250 bytes held, a piece
        // of 6 still fits and a piece of 7 spills.
        if (s.len() <= STACK - len_) [[likely]] {
            core::intrinsics::copy_nonoverlapping(buf_ + len_, s.as_ptr(), s.len());
            len_ += s.len();
            return Ok();
        }
        spill(s);
        return Ok();
    }
    core::fmt::Result write_char(Char c) {
        u8 utf8[4];
        return write_str(Str::from_utf8_unchecked(reinterpret_cast<const char*>(utf8), core::fmt::encode_utf8_raw(c, utf8)));
    }

    // Moves the heap string out when there is one, so it is called once, after the last write.
    string::String finish() {
        if (spilled_) return static_cast<string::String&&>(heap_);
        string::String out = string::String::with_capacity(len_);
        out.push_str(Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf_), len_));
        return out;
    }

   private:
    QUOR_COLD void spill(Str s) {
        usize need = len_ + s.len();
        // Doubling leaves room for further pieces, and is skipped where it would overflow. With
        // 250 bytes held and 10 arriving, need is 260 and cap 520, unless the estimate is larger.
        usize cap = need > usize(-1) / 2 ? need : 2 * need;
        heap_ = string::String::with_capacity(cap > estimate_ ? cap : estimate_);
        // The buffered bytes go first to keep the text in order, and the new piece follows whole,
        // never split between buffer and heap.
        heap_.push_str(Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf_), len_));
        heap_.push_str(s);
        spilled_ = true;
    }

    usize estimate_;
    usize len_ = 0;
    bool spilled_ = false;
    string::String heap_;
    // Left uninitialized; only the first len_ bytes hold text.
    u8 buf_[STACK];
};

[[noreturn]] QUOR_COLD void formatting_failed(core::fmt::Error e, const Location& loc) {
    core::result::unwrap_failed("a formatting trait implementation returned an error", core::fmt::ArgumentV1::debug(e),
                                loc);
}

}  // namespace

string::String format_inner(const core::fmt::Arguments& args, const Location& loc) {
    ShortText out(args.estimated_capacity());
    core::fmt::Result r = core::fmt::write(out, args);
    // A writer of this type always returns Ok, so an error here comes from a formatting
    // implementation among the arguments.
    if (r.is_err()) [[unlikely]]
        formatting_failed(r.error(), loc);
    return out.finish();
}

string::String format_inner(const core::fmt::Arguments& args, const ::std::source_location& here) {
    ShortText out(args.estimated_capacity());
    core::fmt::Result r = core::fmt::write(out, args);
    // Same as the overload above, except that the source location is converted to a Location only
    // on the failing path.
    if (r.is_err()) [[unlikely]]
        formatting_failed(r.error(), Location::caller(here));
    return out.finish();
}

}  // namespace quor::alloc::fmt
