// Lossy decoding: arbitrary bytes as runs of valid text and the invalid
// pieces between them.
//
//   for (Utf8Chunk chunk : Utf8Chunks(bytes)) {
//       out.push_str(chunk.valid());
//       if (!chunk.invalid().is_empty()) out.push(U'\uFFFD');
//   }
#pragma once

#include <quor/core/detail/next_cursor.hpp>
#include <quor/core/slice.hpp>
#include <quor/core/str.hpp>

namespace quor::core::str::lossy {

/// One step of lossy decoding: a valid run, then the invalid bytes that
/// stopped it (empty only at the end of the input).
class Utf8Chunk {
   public:
    constexpr Utf8Chunk(Str valid, Bytes invalid) : valid_(valid), invalid_(invalid) {}

    /// The valid text before the invalid bytes; may be empty.
    constexpr Str valid() const { return valid_; }
    /// The invalid bytes: 1 to 3 bytes, the longest start of a well-formed
    /// sequence that the input offers (one byte for a stray byte). Empty
    /// for a final chunk that ends cleanly.
    constexpr Bytes invalid() const { return invalid_; }

    friend constexpr bool operator==(const Utf8Chunk& a, const Utf8Chunk& b) {
        return a.valid_ == b.valid_ && a.invalid_ == b.invalid_;
    }

   private:
    Str valid_;
    Bytes invalid_;
};

/// A debug view of bytes: a double-quoted text with the valid parts
/// escaped as in the debug form of text (both quotes escaped) and every
/// invalid byte as \xHH (upper-case hexadecimal).
class Debug {
   public:
    constexpr explicit Debug(Bytes source) : source_(source) {}
    constexpr Bytes bytes() const { return source_; }

   private:
    Bytes source_;
};

/// The chunks of a byte sequence, front to back. Each chunk borrows the
/// input; nothing allocates.
class Utf8Chunks {
   public:
    constexpr explicit Utf8Chunks(Bytes source) : source_(source) {}
    static constexpr Utf8Chunks new_(Bytes source) { return Utf8Chunks(source); }

    /// The next chunk, or None once the input is used up.
    QUOR_API Option<Utf8Chunk> next();
    /// The debug view of the bytes not yet consumed.
    constexpr lossy::Debug debug() const { return lossy::Debug(source_); }

    constexpr core::detail::NextCursor<Utf8Chunks> begin() const { return core::detail::NextCursor<Utf8Chunks>(*this); }
    constexpr core::detail::NextEnd end() const { return {}; }

   private:
    Bytes source_;
};

}  // namespace quor::core::str::lossy

namespace quor::core::fmt {
template <>
struct Debug<str::lossy::Debug> {
    QUOR_API static Result fmt(const str::lossy::Debug& d, Formatter& f);
};
/// `Utf8Chunks { source: "..." }`, the source shown through its debug view.
template <>
struct Debug<str::lossy::Utf8Chunks> {
    QUOR_API static Result fmt(const str::lossy::Utf8Chunks& c, Formatter& f);
};
}  // namespace quor::core::fmt
