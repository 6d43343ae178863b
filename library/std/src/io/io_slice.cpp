// Vectored-I/O slices: advancing a sequence of them, and their Debug forms.
#include <quor/std/io/io_slice.hpp>

#include <quor/core/panicking.hpp>

namespace quor::std::io {

namespace {

// Counts the slices that n covers whole, drops them, then moves the start of the first one left.
// Lengths 4, 0 and 6 with n = 5 drop two slices and advance the third by 1.
template <class S>
void advance_slices_impl(Slice<S>& slices, usize n) {
    usize remove = 0;
    usize accumulated = 0;
    for (const S& s : slices) {
        // A slice ending exactly at n is dropped too, and so are empty ones; n = 0 therefore
        // strips leading empty slices, which default_write_all_vectored relies on.
        if (accumulated + s.len() > n) break;
        accumulated += s.len();
        ++remove;
    }
    slices = slices.slice_from(remove);
    if (slices.is_empty()) {
        if (n != accumulated) [[unlikely]]
            core::panicking::panic("advancing io slices beyond their length");
        return;
    }
    // This changes the caller's own array element, not a copy. The loop stopped at this slice, so
    // the distance is below its length.
    slices.as_ptr()[0].advance(n - accumulated);
}

}  // namespace

void IoSlice::advance_slices(Slice<IoSlice>& slices, usize n) { advance_slices_impl(slices, n); }
void IoSliceMut::advance_slices(Slice<IoSliceMut>& slices, usize n) { advance_slices_impl(slices, n); }
void IoSlice::advance_fail() { core::panicking::panic("advancing IoSlice beyond its length"); }
void IoSliceMut::advance_fail() { core::panicking::panic("advancing IoSlice beyond its length"); }

}  // namespace quor::std::io

namespace quor::core::fmt {

Result Debug<std::io::IoSlice>::fmt(const std::io::IoSlice& s, Formatter& f) {
    return f.debug_list().entries(s.as_slice()).finish();
}
Result Debug<std::io::IoSliceMut>::fmt(const std::io::IoSliceMut& s, Formatter& f) {
    return f.debug_list().entries(s.as_slice()).finish();
}

}  // namespace quor::core::fmt
