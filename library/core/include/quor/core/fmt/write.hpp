// core::fmt::Write: the interface of every text sink.
#pragma once

#include <concepts>
#include <type_traits>

#include <quor/core/fmt/argument.hpp>
#include <quor/core/result.hpp>
#include <quor/core/str.hpp>

namespace quor::core::fmt {

template <class Trait, class T>
Result erased_fmt(const void* value, Formatter& f) {
    return Trait::fmt(*static_cast<const T*>(value), f);
}

/// A sink for text. The three operations are virtual in this order:
/// write_str, write_char, write_fmt. Implementations override write_str and
/// may override the other two for speed.
class QUOR_API Write {
   public:
    /// Writes all of `s` or fails.
    virtual Result write_str(Str s) = 0;
    /// Writes one character; by default as its UTF-8 encoding through write_str.
    QUOR_API virtual Result write_char(Char c);
    /// Formats `args` into this sink; by default through core::fmt::write.
    QUOR_API virtual Result write_fmt(const Arguments& args);

   protected:
    Write() = default;
    Write(const Write&) = default;
    Write& operator=(const Write&) = default;
    ~Write() = default;  // sinks are never destroyed through this interface
};

/// Formats `args` into `sink`: the engine that every formatting call ends in.
QUOR_API Result write(Write& sink, const Arguments& args);

/// A value that takes text without deriving from Write: it has
/// `write_str(Str) -> fmt::Result` (and may have `write_char(Char)`).
/// Owned strings are such sinks, so they need no virtual table.
template <class T>
concept TextSink = !::std::is_base_of_v<Write, T> && requires(T& t, Str s) {
    { t.write_str(s) } -> ::std::same_as<Result>;
};

/// Lends a TextSink the Write interface for the length of one call.
template <TextSink T>
class SinkAdapter final : public Write {
   public:
    explicit constexpr SinkAdapter(T& sink) : sink_(&sink) {}
    Result write_str(Str s) override { return sink_->write_str(s); }
    Result write_char(Char c) override {
        if constexpr (requires { sink_->write_char(c); })
            return sink_->write_char(c);
        else
            return Write::write_char(c);
    }

   private:
    T* sink_;
};

/// Formats `args` into a TextSink.
template <TextSink T>
Result write(T& sink, const Arguments& args) {
    SinkAdapter<T> adapter(sink);
    return write(adapter, args);
}

/// Encodes `c` as UTF-8 into `buf` (at least 4 bytes) and returns the length.
constexpr usize encode_utf8_raw(Char c, u8* buf) {
    u32 v = static_cast<u32>(c);
    if (v < 0x80) {
        buf[0] = static_cast<u8>(v);
        return 1;
    }
    if (v < 0x800) {
        buf[0] = static_cast<u8>(0xC0 | (v >> 6));
        buf[1] = static_cast<u8>(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        buf[0] = static_cast<u8>(0xE0 | (v >> 12));
        buf[1] = static_cast<u8>(0x80 | ((v >> 6) & 0x3F));
        buf[2] = static_cast<u8>(0x80 | (v & 0x3F));
        return 3;
    }
    buf[0] = static_cast<u8>(0xF0 | (v >> 18));
    buf[1] = static_cast<u8>(0x80 | ((v >> 12) & 0x3F));
    buf[2] = static_cast<u8>(0x80 | ((v >> 6) & 0x3F));
    buf[3] = static_cast<u8>(0x80 | (v & 0x3F));
    return 4;
}

}  // namespace quor::core::fmt
