// The frame formatter: numbers, addresses, names and locations.
#include <quor/backtrace/print.hpp>

namespace quor::std::backtrace_qr {

using core::fmt::Formatter;
using core::fmt::Result;

BacktraceFmt::BacktraceFmt(Formatter& fmt, PrintFmt format, PrintPath print_path, void* path_context)
    : fmt_(fmt), format_(format), print_path_(print_path), path_context_(path_context) {}

Result BacktraceFmt::add_context() { return Ok(Unit{}); }
Result BacktraceFmt::finish() { return Ok(Unit{}); }
BacktraceFrameFmt BacktraceFmt::frame() { return BacktraceFrameFmt(*this); }

// The name is handed on as a pointer into the local Option, which outlives the call; a missing
// name becomes a null pointer and prints as <unknown>.
Result BacktraceFrameFmt::symbol(const Frame& frame, const Symbol& symbol) {
    Option<SymbolName> name = symbol.name();
    Option<BytesOrWideString> file = symbol.filename_raw().map([](Bytes b) { return BytesOrWideString::bytes(b); });
    return print_raw_with_column(frame.ip(), name.is_some() ? &*name : nullptr, file, symbol.lineno(), symbol.colno());
}

Result BacktraceFrameFmt::print_raw(void* ip, const SymbolName* name, Option<BytesOrWideString> file, Option<u32> line) {
    return print_raw_with_column(ip, name, file, line, None);
}

Result BacktraceFrameFmt::print_raw_with_column(void* ip, const SymbolName* name, Option<BytesOrWideString> file,
                                                Option<u32> line, Option<u32> column) {
    Formatter& f = fmt_->fmt_;
    bool full = fmt_->format_ == PrintFmt::Full;
    // The short format leaves out frames without an address (the end of
    // some walks); they still count as a symbol of the frame.
    if (!full && ip == nullptr) {
        symbol_index_ += 1;
        return Ok(Unit{});
    }
    // The first symbol of a frame carries the frame number; later symbols of the same frame are
    // indented to the same column. The number takes 4 + 2 characters, matched by 6 blanks, and in
    // the full format the address takes 18 + 3, matched by 21 more. A change to one of these
    // layouts needs the same change in the other.
    if (symbol_index_ == 0) {
        QUOR_TRY(core::fmt::write(f, "{:4}: "_f, fmt_->frame_index_));
        if (full) QUOR_TRY(core::fmt::write(f, "{:#18x} - "_f, reinterpret_cast<usize>(ip)));
    } else {
        QUOR_TRY(f.write_str("      "));
        if (full) QUOR_TRY(f.write_str("                     "));
    }
    static_assert(HEX_WIDTH == 18, "the address column and its indentation are laid out for 64-bit words");
    if (name == nullptr)
        QUOR_TRY(f.write_str("<unknown>"));
    else if (full)
        QUOR_TRY(core::fmt::write(f, "{}"_f, *name));
    else
        QUOR_TRY(core::fmt::write(f, "{:#}"_f, *name));
    QUOR_TRY(f.write_str("\n"));
    // A location needs both the file and the line. The column is an optional addition, so the
    // output ends in ":12:5" with it and ":12" without.
    if (file.is_some() && line.is_some()) {
        if (full) QUOR_TRY(f.write_str("                  "));
        QUOR_TRY(f.write_str("             at "));
        QUOR_TRY(fmt_->print_path_(fmt_->path_context_, f, *file));
        QUOR_TRY(core::fmt::write(f, ":{}"_f, *line));
        if (column.is_some()) QUOR_TRY(core::fmt::write(f, ":{}"_f, *column));
        QUOR_TRY(f.write_str("\n"));
    }
    // Every completed symbol counts, so the next one printed through this object is laid out as a
    // continuation of the frame.
    symbol_index_ += 1;
    return Ok(Unit{});
}

}  // namespace quor::std::backtrace_qr
