// The frame formatter shared by panic-time backtraces and
// std::backtrace::Backtrace: numbered frames, one line per symbol, and an
// "at file:line:column" line where the location is known.
//
//      0: quor::demo::inner
//                at ./src/demo.cpp:12:5
//      1: main
//
// The full format adds each frame's address, padded to HEX_WIDTH columns:
//
//      0:           0x4011d6 - quor::demo::inner
//                                at /home/me/src/demo.cpp:12:5
#pragma once

#include <quor/backtrace/frame.hpp>
#include <quor/backtrace/symbolize.hpp>
#include <quor/core/fmt.hpp>

namespace quor::std::backtrace_qr {

/// How much a backtrace shows.
enum class PrintFmt : u8 { Short = 0, Full = 1 };

/// Columns of an address: "0x" and two per byte of a machine word.
constexpr usize HEX_WIDTH = 2 + 2 * sizeof(usize);

/// A file name as it is printed: bytes (this platform's form), or 16-bit
/// units (which print as "<unknown>"). A view; it owns nothing.
class BytesOrWideString {
   public:
    enum class Kind : u8 { Bytes, Wide };
    static constexpr BytesOrWideString bytes(Bytes b) { return BytesOrWideString(Kind::Bytes, b, {}); }
    static constexpr BytesOrWideString wide(Slice<const u16> w) { return BytesOrWideString(Kind::Wide, {}, w); }
    constexpr Kind kind() const { return kind_; }
    constexpr Bytes as_bytes() const { return bytes_; }
    constexpr Slice<const u16> as_wide() const { return wide_; }

   private:
    constexpr BytesOrWideString(Kind k, Bytes b, Slice<const u16> w) : kind_(k), bytes_(b), wide_(w) {}
    Kind kind_;
    Bytes bytes_;
    Slice<const u16> wide_;
};

/// Prints a file name into the formatter (output_filename, usually).
using PrintPath = core::fmt::Result (*)(void* context, core::fmt::Formatter& f, BytesOrWideString file);

class BacktraceFrameFmt;

/// Numbers frames and lays out their lines into a Formatter.
class BacktraceFmt {
   public:
    QUOR_API BacktraceFmt(core::fmt::Formatter& fmt, PrintFmt format, PrintPath print_path, void* path_context);
    /// `print_path` is called as print_path(Formatter&, BytesOrWideString)
    /// and must outlive this object.
    template <class F>
    BacktraceFmt(core::fmt::Formatter& fmt, PrintFmt format, F& print_path)
        : BacktraceFmt(fmt, format, &call_print_path<F>, &print_path) {}
    BacktraceFmt(const BacktraceFmt&) = delete;
    BacktraceFmt& operator=(const BacktraceFmt&) = delete;

    /// A preamble before the frames: nothing on this platform.
    QUOR_API core::fmt::Result add_context();
    /// The formatter of the next frame; the frame number advances when it
    /// is dropped.
    QUOR_API BacktraceFrameFmt frame();
    /// A closing after the frames: nothing on this platform.
    QUOR_API core::fmt::Result finish();

    PrintFmt format() const { return format_; }
    usize frame_index() const { return frame_index_; }
    core::fmt::Formatter& formatter() { return fmt_; }

   private:
    friend class BacktraceFrameFmt;
    template <class F>
    static core::fmt::Result call_print_path(void* c, core::fmt::Formatter& f, BytesOrWideString file) {
        return (*static_cast<F*>(c))(f, file);
    }
    core::fmt::Formatter& fmt_;
    usize frame_index_ = 0;
    PrintFmt format_;
    PrintPath print_path_;
    void* path_context_;
};

/// One frame's lines: the first symbol carries the frame number (and in
/// the full format the address), further symbols of the same frame (the
/// callers it inlined) are indented under it.
class BacktraceFrameFmt {
   public:
    BacktraceFrameFmt(BacktraceFrameFmt&& o) noexcept : fmt_(o.fmt_), symbol_index_(o.symbol_index_) { o.fmt_ = nullptr; }
    BacktraceFrameFmt& operator=(BacktraceFrameFmt&&) = delete;
    ~BacktraceFrameFmt() {
        if (fmt_) fmt_->frame_index_ += 1;
    }

    /// Prints one resolved symbol of `frame`.
    QUOR_API core::fmt::Result symbol(const Frame& frame, const Symbol& symbol);
    /// Prints a symbol from its parts; `name` may be null.
    QUOR_API core::fmt::Result print_raw(void* ip, const SymbolName* name, Option<BytesOrWideString> file,
                                         Option<u32> line);
    QUOR_API core::fmt::Result print_raw_with_column(void* ip, const SymbolName* name, Option<BytesOrWideString> file,
                                                     Option<u32> line, Option<u32> column);

   private:
    friend class BacktraceFmt;
    explicit BacktraceFrameFmt(BacktraceFmt& fmt) : fmt_(&fmt) {}
    BacktraceFmt* fmt_;  // null once moved from
    usize symbol_index_ = 0;
};

}  // namespace quor::std::backtrace_qr
