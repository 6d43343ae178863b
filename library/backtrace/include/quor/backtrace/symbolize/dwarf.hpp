// A DWARF 4 and 5 reader with an address-to-line resolver on top: for an
// address it gives the chain of inlined calls, innermost first, each with
// its function name (the mangled linkage name when there is one) and its
// source location.
//
// Only the unit headers and the unit DIEs are read up front (to know which
// unit covers which addresses); a unit's line program and its function
// DIEs are parsed on first use and kept. Every read is bounds-checked, a
// DIE that cannot be decoded ends the walk of its unit, and references
// between DIEs are followed at most a fixed number of times, so corrupt
// input gives fewer frames, never a crash or a hang.
#pragma once

#include <quor/alloc/vec.hpp>

namespace quor::std::backtrace_qr::symbolize::dwarf {

/// The sections of one file that the reader uses; a missing one is empty.
struct Sections {
    Bytes debug_info, debug_abbrev, debug_line, debug_str, debug_line_str, debug_str_offsets, debug_addr,
        debug_ranges, debug_rnglists;
};

/// One frame of the inline chain. The views live as long as the Context
/// and the data it was built over.
struct Frame {
    Option<Bytes> name;
    Option<Bytes> file;
    Option<u32> line;
    Option<u32> column;
};

struct Unit;
struct Dwarf;

class Context {
   public:
    /// Reads the unit headers of `main` (and of the supplementary file
    /// `sup`, which DIEs and strings of `main` may refer to).
    QUOR_API static Option<Context> new_(const Sections& main, const Sections* sup);
    Context(Context&&) noexcept;
    Context& operator=(Context&&) noexcept;
    QUOR_API ~Context();

    /// Calls `f(context, frame)` for each frame at the file-relative
    /// address `address`, innermost first; the number of frames.
    QUOR_API usize find_frames(u64 address, void (*f)(void*, const Frame&), void* context);
    template <class F>
    usize find_frames(u64 address, F&& f) {
        return find_frames(address, [](void* c, const Frame& fr) { (*static_cast<::std::remove_reference_t<F>*>(c))(fr); },
                           &f);
    }

   private:
    Context() = default;
    Dwarf* main_ = nullptr;
    Dwarf* sup_ = nullptr;
};

}  // namespace quor::std::backtrace_qr::symbolize::dwarf
