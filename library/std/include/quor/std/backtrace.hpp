// Backtrace: a capture of the current thread's stack, printed or inspected
// later.
//
//   auto bt = std::backtrace::Backtrace::capture();   // cheap: walks only
//   if (bt.status() == BacktraceStatus::Captured)
//       eprintln("{}"_f, bt);    // resolves names and files, once
//
// `capture` honours QUOR_LIB_BACKTRACE (else QUOR_BACKTRACE): unset or "0"
// gives a disabled backtrace, read once per process. `force_capture` always
// captures. Capturing copies three words per frame; resolving reads the
// debugging information of the loaded objects, on the first Display,
// Debug or frames() call, under a Once, so a Backtrace may be shared
// between threads. Display shows the frames from the caller of `capture`
// on in the short form; `{:#}` shows every frame in the full form.
#pragma once

#include <quor/alloc/boxed.hpp>
#include <quor/alloc/vec.hpp>
#include <quor/backtrace/frame.hpp>
#include <quor/core/fmt.hpp>
#include <quor/std/sync/once.hpp>

namespace quor::std::backtrace {

enum class BacktraceStatus : u8 { Unsupported = 0, Disabled = 1, Captured = 2 };

/// A file name as a symbol holds it: bytes here; 16-bit units elsewhere.
class BytesOrWide {
   public:
    enum class Kind : u8 { Bytes, Wide };
    static BytesOrWide bytes(Vec<u8> b) { return BytesOrWide(Kind::Bytes, static_cast<Vec<u8>&&>(b), {}); }
    static BytesOrWide wide(Vec<u16> w) { return BytesOrWide(Kind::Wide, {}, static_cast<Vec<u16>&&>(w)); }
    Kind kind() const { return kind_; }
    Bytes as_bytes() const { return bytes_.as_slice(); }
    Slice<const u16> as_wide() const { return wide_.as_slice(); }

   private:
    BytesOrWide(Kind k, Vec<u8> b, Vec<u16> w)
        : kind_(k), bytes_(static_cast<Vec<u8>&&>(b)), wide_(static_cast<Vec<u16>&&>(w)) {}
    Kind kind_;
    Vec<u8> bytes_;
    Vec<u16> wide_;
};

/// One symbol of a frame (a frame has several when calls were inlined into
/// it, innermost first).
struct BacktraceSymbol {
    Option<Vec<u8>> name;
    Option<BytesOrWide> filename;
    Option<u32> lineno;
    Option<u32> colno;
};

/// The frame as captured: a copy of the walker's frame.
struct RawFrame {
    backtrace_qr::Frame actual;
    void* ip() const { return actual.ip(); }
};

struct BacktraceFrame {
    RawFrame frame;
    Vec<BacktraceSymbol> symbols;  // filled when the backtrace is resolved
};

namespace detail {
struct Capture {
    usize actual_start;  // the first frame of capture()'s caller
    bool resolved;
    Vec<BacktraceFrame> frames;
    QUOR_API void resolve();
};
/// A capture resolved on first use, once.
struct LazilyResolvedCapture {
    sync::Once once;
    Capture capture;
    Capture& force() {
        once.call_once([this] { capture.resolve(); });
        return capture;
    }
};
}  // namespace detail

class Backtrace {
   public:
    /// A capture if QUOR_LIB_BACKTRACE (or, when that is unset,
    /// QUOR_BACKTRACE) is set to anything but "0"; else a disabled one.
    QUOR_API static Backtrace capture();
    /// A capture whatever the environment says.
    QUOR_API static Backtrace force_capture();
    /// A backtrace that holds nothing.
    static Backtrace disabled() { return Backtrace(BacktraceStatus::Disabled); }

    BacktraceStatus status() const { return status_; }
    /// Every captured frame (the capture machinery's own included),
    /// resolved first; empty unless captured.
    QUOR_API Slice<const BacktraceFrame> frames() const;

    Backtrace(Backtrace&&) = default;
    Backtrace& operator=(Backtrace&&) = default;

   private:
    friend struct core::fmt::Display<Backtrace>;
    friend struct core::fmt::Debug<Backtrace>;
    explicit Backtrace(BacktraceStatus s) : status_(s) {}
    static Backtrace create(void* ip);
    static bool enabled();
    BacktraceStatus status_;
    Option<Box<detail::LazilyResolvedCapture>> captured_;
};

}  // namespace quor::std::backtrace

namespace quor::core::fmt {
template <>
struct Display<std::backtrace::Backtrace> {
    QUOR_API static Result fmt(const std::backtrace::Backtrace& b, Formatter& f);
};
template <>
struct Debug<std::backtrace::Backtrace> {
    QUOR_API static Result fmt(const std::backtrace::Backtrace& b, Formatter& f);
};
template <>
struct Debug<std::backtrace::BacktraceStatus> {
    QUOR_API static Result fmt(std::backtrace::BacktraceStatus s, Formatter& f);
};
template <>
struct Debug<std::backtrace::BacktraceSymbol> {
    QUOR_API static Result fmt(const std::backtrace::BacktraceSymbol& s, Formatter& f);
};
template <>
struct Debug<std::backtrace::BacktraceFrame> {
    QUOR_API static Result fmt(const std::backtrace::BacktraceFrame& s, Formatter& f);
};
template <>
struct Debug<std::backtrace::RawFrame> {
    QUOR_API static Result fmt(const std::backtrace::RawFrame& s, Formatter& f);
};
template <>
struct Debug<std::backtrace::BytesOrWide> {
    QUOR_API static Result fmt(const std::backtrace::BytesOrWide& s, Formatter& f);
};
}  // namespace quor::core::fmt
