// The format engine: the table walker and the padders every text form uses.
#include <quor/core/fmt.hpp>
#include <quor/core/intrinsics.hpp>
#include <quor/core/str/count.hpp>

namespace quor::core::fmt {

// Renders a list of format arguments as text and supplies the padding that individual formatters
// share. One Formatter serves a whole walk: literal pieces and arguments alternate, and each
// argument's function writes through that Formatter to the sink. Text, integers and numbers split
// into parts have their own padders, but all rely on the same helper, which writes the leading
// fill and hands back the trailing fill for the caller to write after its content. Number parts
// can also be rendered straight into a byte slice, without a Formatter.
Result USIZE_MARKER(const void* value, Formatter&) {
    // Only ever compared by address. Reading the word keeps the function's
    // signature honest; it then never returns.
    volatile usize sink = *static_cast<const usize*>(value);
    (void)sink;
    for (;;) {
    }
}

// The default goes through write_str, so a sink only has to accept strings; four bytes are enough
// for the longest UTF-8 sequence.
Result Write::write_char(Char c) {
    u8 buf[4];
    usize n = encode_utf8_raw(c, buf);
    return write_str(Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf), n));
}

Result Write::write_fmt(const Arguments& args) { return write(*this, args); }

// A guess at the output size, made from the literal text alone. Without arguments it is exact;
// otherwise the text is doubled to leave room for the values, so 20 bytes of pieces give 40.
usize Arguments::estimated_capacity() const {
    usize pieces_length = 0;
    for (usize i = 0; i < pieces_len; ++i) pieces_length += pieces[i].len();
    if (args_len == 0) return pieces_length;
    // A leading placeholder with little text around it gives no useful hint.
    if (pieces_len > 0 && pieces[0].is_empty() && pieces_length < 16) return 0;
    usize doubled;
    // A doubling that overflows yields 0, meaning no hint, rather than a wrapped number.
    if (__builtin_mul_overflow(pieces_length, usize(2), &doubled)) return 0;
    return doubled;
}

namespace {

Option<usize> resolve_count(const FormatCount& count, const ArgumentV1* args) {
    switch (count.tag) {
        case FormatCount::Literal: return count.value;
        case FormatCount::FromArgument: {
            // Here count.value is an index into args, not the count itself. An argument that can't
            // be read as a usize leaves the width or precision unset.
            usize n;
            if (args[count.value].as_usize(n)) return n;
            return {};
        }
        default: return {};
    }
}

}  // namespace

Result write(Write& sink, const Arguments& args) {
    Formatter f(sink);
    usize idx = 0;
    // Without specs, piece i simply precedes argument i and the formatter's options are not set
    // per argument.
    if (args.specs == nullptr) {
        for (usize i = 0; i < args.args_len; ++i) {
            Str piece = args.pieces[i];
            if (!piece.is_empty()) QUOR_TRY(sink.write_str(piece));
            QUOR_TRY(args.args[i].formatter(args.args[i].value, f));
            idx = i + 1;
        }
    } else {
        for (usize i = 0; i < args.specs_len; ++i) {
            Str piece = args.pieces[i];
            if (!piece.is_empty()) QUOR_TRY(sink.write_str(piece));
            const ArgSpec& spec = args.specs[i];
            // All five options are overwritten for each placeholder, so nothing set for the
            // previous one carries over.
            f.set_fill(spec.fill);
            f.set_align_code(spec.align);
            f.set_flags(spec.flags);
            f.set_width(resolve_count(spec.width, args.args));
            f.set_precision(resolve_count(spec.precision, args.args));
            // The position picks the argument, so placeholders may repeat or reorder arguments,
            // while pieces still follow placeholder order.
            const ArgumentV1& arg = args.args[spec.position];
            QUOR_TRY(arg.formatter(arg.value, f));
            idx = i + 1;
        }
    }
    // Text after the last placeholder: with two placeholders and three pieces, idx is 2 and
    // pieces[2] is still owed.
    if (idx < args.pieces_len) QUOR_TRY(sink.write_str(args.pieces[idx]));
    return Ok();
}

Result PostPadding::write(Formatter& f) const {
    for (usize i = 0; i < count; ++i) QUOR_TRY(f.write_char(fill));
    return Ok();
}

// Writes the leading fill now and stores the trailing fill in post, which the caller must write
// after its content. An alignment set on the formatter wins over default_align.
Result Formatter::padding(usize padding, Alignment default_align, PostPadding& post) {
    Alignment align = this->align().unwrap_or(default_align);
    usize pre = 0, after = 0;
    switch (align) {
        case Alignment::Left: after = padding; break;
        case Alignment::Right: pre = padding; break;
        case Alignment::Center:
            pre = padding / 2;
            // Rounding up here puts the odd character on the right: a padding of 5 splits into 2
            // before and 3 after.
            after = (padding + 1) / 2;
            break;
    }
    for (usize i = 0; i < pre; ++i) QUOR_TRY(buf_->write_char(fill_));
    post = PostPadding{fill_, after};
    return Ok();
}

namespace {

// The number of characters in s, by the fastest counter for its length.
usize char_count(Str s) {
    if (s.len() >= 32) return str::count::do_count_chars(s);
    return str::count::char_count_general_case(s.as_bytes());
}

}  // namespace

// Precision is a maximum and is applied first; width is a minimum, counted in characters on what
// remains.
Result Formatter::pad(Str s) {
    if (width_.is_none() && precision_.is_none()) return buf_->write_str(s);
    if (precision_.is_some()) {
        // Cut after `precision` characters.
        usize max = *precision_;
        usize chars = 0;
        usize i = 0;
        const u8* bytes = reinterpret_cast<const u8*>(s.as_ptr());
        for (; i < s.len(); ++i) {
            // UTF-8 continuation bytes, 0x80 to 0xBF, are below -0x40 as signed values, so only
            // the first byte of a character counts. Stopping at the start of the character after
            // the last one kept never splits a sequence: "héllo" with precision 2 stops at i = 3,
            // keeping "h" and the two bytes of "é".
            if (static_cast<i8>(bytes[i]) >= -0x40) {
                if (chars == max) break;
                ++chars;
            }
        }
        s = Str::from_utf8_unchecked(s.as_ptr(), i);
    }
    if (width_.is_none()) return buf_->write_str(s);
    usize width = *width_;
    usize chars = char_count(s);
    if (chars >= width) return buf_->write_str(s);
    PostPadding post;
    QUOR_TRY(padding(width - chars, Alignment::Left, post));
    QUOR_TRY(buf_->write_str(s));
    return post.write(*this);
}

// Expects the digits without sign or prefix, and counts their bytes as characters. The prefix
// appears only under the alternate flag.
Result Formatter::pad_integral(bool is_nonnegative, Str prefix, Str digits) {
    usize width = digits.len();
    Char sign = 0;
    if (!is_nonnegative) {
        sign = U'-';
        ++width;
    } else if (sign_plus()) {
        sign = U'+';
        ++width;
    }
    bool use_prefix = alternate();
    if (use_prefix) width += char_count(prefix);

    auto write_prefix = [&]() -> Result {
        if (sign) QUOR_TRY(buf_->write_char(sign));
        if (use_prefix) QUOR_TRY(buf_->write_str(prefix));
        return Ok();
    };

    if (width_.is_none() || width >= *width_) {
        QUOR_TRY(write_prefix());
        return buf_->write_str(digits);
    }
    usize min = *width_;
    // Zeros must come between the prefix and the digits, so the prefix is written before the
    // padding and any requested alignment is overridden. With -, 0x and 2a in a width of 8, three
    // zeros are missing and the result is -0x0002a.
    if (sign_aware_zero_pad()) {
        Char old_fill = fill_;
        AlignCode old_align = align_;
        fill_ = U'0';
        align_ = AlignCode::Right;
        QUOR_TRY(write_prefix());
        PostPadding post;
        QUOR_TRY(padding(min - width, Alignment::Right, post));
        QUOR_TRY(buf_->write_str(digits));
        QUOR_TRY(post.write(*this));
        fill_ = old_fill;
        align_ = old_align;
        return Ok();
    }
    PostPadding post;
    // Ordinary fill goes outside the sign and prefix, and numbers lean right unless told
    // otherwise.
    QUOR_TRY(padding(min - width, Alignment::Right, post));
    QUOR_TRY(write_prefix());
    QUOR_TRY(buf_->write_str(digits));
    return post.write(*this);
}

Result Formatter::write_number_parts(const num::fmt::Formatted& formatted) {
    static constexpr char ZEROES[] = "0000000000000000000000000000000000000000000000000000000000000000";
    constexpr usize ZEROES_LEN = sizeof(ZEROES) - 1;
    static_assert(ZEROES_LEN == 64);
    if (!formatted.sign.is_empty()) QUOR_TRY(buf_->write_str(formatted.sign));
    for (const num::fmt::Part& part : formatted.parts) {
        switch (part.tag) {
            case num::fmt::Part::Zero: {
                usize n = part.zeros;
                // Long runs of zeros go out in slices of the constant: 150 zeros become writes of
                // 64, 64 and 22.
                while (n > ZEROES_LEN) {
                    QUOR_TRY(buf_->write_str(Str::from_utf8_unchecked(ZEROES, ZEROES_LEN)));
                    n -= ZEROES_LEN;
                }
                if (n > 0) QUOR_TRY(buf_->write_str(Str::from_utf8_unchecked(ZEROES, n)));
                break;
            }
            case num::fmt::Part::Num: {
                // Five bytes hold the largest u16, 65535. Digits are filled in from the last one
                // backwards.
                char buf[5];
                usize len = part.len();
                u16 v = part.num;
                for (usize i = len; i > 0; --i) {
                    buf[i - 1] = static_cast<char>('0' + v % 10);
                    v /= 10;
                }
                QUOR_TRY(buf_->write_str(Str::from_utf8_unchecked(buf, len)));
                break;
            }
            case num::fmt::Part::Copy:
                QUOR_TRY(buf_->write_str(Str::from_utf8_unchecked(part.copy)));
                break;
        }
    }
    return Ok();
}

Result Formatter::pad_number_parts(const num::fmt::Formatted& formatted) {
    if (width_.is_none()) return write_number_parts(formatted);
    usize width = *width_;
    // The sign may have to be removed below, which the const argument doesn't allow.
    num::fmt::Formatted copy = formatted;
    Char old_fill = fill_;
    AlignCode old_align = align_;
    if (sign_aware_zero_pad()) {
        // The sign goes first; the zeros follow it.
        QUOR_TRY(buf_->write_str(copy.sign));
        // Takes the sign's share off the width, stopping at 0 because the subtraction is unsigned.
        // For -1.5 in a width of 8, 7 remain for three characters, giving -00001.5.
        width = width > copy.sign.len() ? width - copy.sign.len() : 0;
        // An emptied sign is neither written a second time nor counted again in the length.
        copy.sign = Str();
        fill_ = U'0';
        align_ = AlignCode::Right;
    }
    usize len = copy.len();
    // From here errors are kept in result instead of returned at once, so the fill and alignment
    // are put back on failure too.
    Result result = Ok();
    if (width <= len) {
        result = write_number_parts(copy);
    } else {
        PostPadding post;
        result = padding(width - len, Alignment::Right, post);
        if (result.is_ok()) result = write_number_parts(copy);
        if (result.is_ok()) result = post.write(*this);
    }
    fill_ = old_fill;
    align_ = old_align;
    return result;
}

Result Display<Char>::fmt(Char c, Formatter& f) {
    // With a width or precision the character is padded as a one-character string, so a precision
    // of 0 prints nothing.
    if (f.width().is_none() && f.precision().is_none()) return f.write_char(c);
    u8 buf[4];
    usize n = encode_utf8_raw(c, buf);
    return f.pad(Str::from_utf8_unchecked(reinterpret_cast<const char*>(buf), n));
}

Result Debug<Alignment>::fmt(Alignment a, Formatter& f) {
    switch (a) {
        case Alignment::Left: return f.write_str("Left");
        case Alignment::Right: return f.write_str("Right");
        default: return f.write_str("Center");
    }
}

}  // namespace quor::core::fmt

namespace quor::core::num::fmt {

// Returns the number of bytes written, or none if the part doesn't fit, in which case out is left
// untouched.
Option<usize> Part::write(Slice<u8> out) const {
    usize n = len();
    if (out.len() < n) return {};
    switch (tag) {
        case Zero:
            for (usize i = 0; i < n; ++i) out.as_ptr()[i] = '0';
            break;
        case Num: {
            u16 v = num;
            for (usize i = n; i > 0; --i) {
                out.as_ptr()[i - 1] = static_cast<u8>('0' + v % 10);
                v /= 10;
            }
            break;
        }
        case Copy:
            core::intrinsics::copy_nonoverlapping(out.as_ptr(), copy.as_ptr(), n);
            break;
    }
    return n;
}

// Writes the sign and then the parts back to back, returning the total length. If a later part
// doesn't fit the result is none, but the bytes of the earlier ones are already in out.
Option<usize> Formatted::write(Slice<u8> out) const {
    if (out.len() < sign.len()) return {};
    core::intrinsics::copy_nonoverlapping(out.as_ptr(), sign.as_ptr(), sign.len());
    usize written = sign.len();
    for (const Part& p : parts) {
        // Each part sees only the space still free, so its own length check guards the whole
        // buffer.
        Option<usize> n = p.write(Slice<u8>(out.as_ptr() + written, out.len() - written));
        if (n.is_none()) return {};
        written += *n;
    }
    return written;
}

}  // namespace quor::core::num::fmt
