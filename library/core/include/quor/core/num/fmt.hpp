// Formatted numbers as sign plus parts, shared by integer exponent forms and
// floats.
#pragma once

#include <quor/core/option.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/str.hpp>

namespace quor::core::num::fmt {

/// One piece of a formatted number.
struct Part {
    enum Tag : u8 { Zero = 0, Num = 1, Copy = 2 };
    Tag tag;
    u16 num;          // Num: the value
    usize zeros;      // Zero: how many '0' characters
    Bytes copy;       // Copy: ASCII bytes

    static constexpr Part zero(usize n) { return Part{Zero, 0, n, {}}; }
    static constexpr Part number(u16 v) { return Part{Num, v, 0, {}}; }
    static constexpr Part copy_of(Bytes b) { return Part{Copy, 0, 0, b}; }

    /// The number of characters this part renders to.
    constexpr usize len() const {
        switch (tag) {
            case Zero: return zeros;
            case Num: return num < 10 ? 1 : num < 100 ? 2 : num < 1000 ? 3 : num < 10000 ? 4 : 5;
            default: return copy.len();
        }
    }
    /// Renders into `out`; None when it is too short.
    QUOR_API Option<usize> write(Slice<u8> out) const;
};

/// A sign text followed by parts.
struct Formatted {
    Str sign;  // "", "-" or "+"
    Slice<const Part> parts;

    constexpr usize len() const {
        usize n = sign.len();
        for (const Part& p : parts) n += p.len();
        return n;
    }
    /// Renders into `out`; None when it is too short.
    QUOR_API Option<usize> write(Slice<u8> out) const;
};

}  // namespace quor::core::num::fmt
