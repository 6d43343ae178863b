// Scripted streams for the I/O tests: a reader and a writer whose calls
// follow a script (interrupt, fail with an errno, give a short count,
// accept nothing, panic), so that every retry and error rule of the loops
// can be driven at a chosen call.
#pragma once

#include "harness.hpp"

#include <quor/core/panicking.hpp>
#include <quor/std/io.hpp>

namespace quor::test {

/// One scripted call.
struct Step {
    enum Kind : u8 { Normal, Short, Interrupt, Fail, Zero, Panic };
    Kind kind;
    usize n = 0;  // Short: at most n bytes; Fail: the errno
    static Step normal() { return {Normal, 0}; }
    static Step short_(usize n) { return {Short, n}; }
    static Step interrupt() { return {Interrupt, 0}; }
    static Step fail(int code) { return {Fail, usize(code)}; }
    static Step zero() { return {Zero, 0}; }
    static Step panic() { return {Panic, 0}; }
};

/// Applies the script's next step; calls past its end are Normal.
struct Script {
    const Step* steps = nullptr;
    usize len = 0;
    usize calls = 0;
    Step next() { return calls < len ? steps[calls++] : (++calls, Step::normal()); }
};

/// Reads `data` from the front, one scripted step per call of `read`
/// (read_buf is the default: it zero-fills and calls read).
class ScriptedReader final : public std::io::Read {
   public:
    ScriptedReader(Bytes data, Slice<const Step> steps = {}) : data_(data) {
        script_.steps = steps.as_ptr();
        script_.len = steps.len();
    }
    std::io::Result<usize> read(Slice<u8> buf) override {
        Step s = script_.next();
        switch (s.kind) {
            case Step::Interrupt:
                return Err(std::io::Error::from(std::io::ErrorKind::Interrupted));
            case Step::Fail:
                return Err(std::io::Error::from_raw_os_error(int(s.n)));
            case Step::Zero:
                return Ok(usize(0));
            case Step::Panic:
                core::panicking::panic("scripted reader panicked");
            default:
                break;
        }
        usize n = buf.len() < data_.len() ? buf.len() : data_.len();
        if (s.kind == Step::Short && s.n < n) n = s.n;
        __builtin_memcpy(buf.as_ptr(), data_.as_ptr(), n);
        data_ = data_.slice_from(n);
        largest_request = buf.len() > largest_request ? buf.len() : largest_request;
        return Ok(n);
    }
    usize calls() const { return script_.calls; }
    Bytes remaining() const { return data_; }
    usize largest_request = 0;

   private:
    Bytes data_;
    Script script_;
};

/// Records every call of `write` and what it accepted; `vectored` makes it
/// a vectored writer whose write_vectored follows the same script.
class ScriptedWriter final : public std::io::Write {
   public:
    explicit ScriptedWriter(Slice<const Step> steps = {}, bool vectored = false) : vectored_(vectored) {
        script_.steps = steps.as_ptr();
        script_.len = steps.len();
    }
    std::io::Result<usize> write(Bytes buf) override { return accept(buf, buf.len()); }
    std::io::Result<usize> write_vectored(Slice<const std::io::IoSlice> bufs) override {
        if (!vectored_) return std::io::default_write_vectored(*this, bufs);
        // Joined, so that the record shows one call.
        Vec<u8> joined;
        for (const std::io::IoSlice& b : bufs) joined.extend_from_slice(b.as_slice());
        ++vectored_calls;
        return accept(joined.as_slice(), joined.len());
    }
    bool is_write_vectored() const override { return vectored_; }
    std::io::Result<Unit> flush() override {
        ++flushes;
        return Ok();
    }

    usize calls() const { return script_.calls; }
    /// The bytes accepted so far.
    Str text() const { return Str::from_utf8_unchecked(out.as_slice()); }
    /// What each accepting call took, in order, for checking call shapes.
    Vec<Vec<u8>> chunks;
    Vec<u8> out;
    usize flushes = 0;
    usize vectored_calls = 0;

   private:
    std::io::Result<usize> accept(Bytes buf, usize len) {
        Step s = script_.next();
        switch (s.kind) {
            case Step::Interrupt:
                return Err(std::io::Error::from(std::io::ErrorKind::Interrupted));
            case Step::Fail:
                return Err(std::io::Error::from_raw_os_error(int(s.n)));
            case Step::Zero:
                return Ok(usize(0));
            case Step::Panic:
                core::panicking::panic("scripted writer panicked");
            default:
                break;
        }
        usize n = len;
        if (s.kind == Step::Short && s.n < n) n = s.n;
        out.extend_from_slice(buf.slice_to(n));
        chunks.push(Vec<u8>::from(buf.slice_to(n)));
        return Ok(n);
    }
    bool vectored_;
    Script script_;
};

inline Bytes b(Str s) { return s.as_bytes(); }
inline Str chunk_text(const Vec<u8>& v) { return Str::from_utf8_unchecked(v.as_slice()); }

}  // namespace quor::test

template <>
struct quor::core::fmt::Debug<quor::test::ScriptedWriter> {
    static Result fmt(const quor::test::ScriptedWriter& w, Formatter& f) {
        return f.debug_struct_field1_finish("ScriptedWriter", "out", w.text());
    }
};
