// The growth, allocation and shrinking of RawVec storage, compiled once for
// every element type.
#include <quor/alloc/raw_vec.hpp>

#include <quor/core/panicking.hpp>

namespace quor::alloc::raw_vec {

namespace {

// The smallest capacity a first amortized growth allocates: tiny vectors
// then do not reallocate at 1, 2 and 3 elements.
constexpr usize min_non_zero_cap(usize elem_size) {
    if (elem_size == 1) return 8;
    if (elem_size <= 1024) return 4;
    return 1;
}

// A non-null, aligned address that stands for "no block"; it must not be read or freed, and a cap
// of 0 marks that case.
u8* dangling(usize align) { return reinterpret_cast<u8*>(align); }

[[noreturn]] QUOR_COLD void fail(const TryReserveError& e) {
    TryReserveErrorKind kind = e.kind();
    if (kind.is_capacity_overflow()) capacity_overflow();
    alloc::handle_alloc_error(*kind.layout());
}

Result<RawVecInner, TryReserveError> allocate(usize capacity, usize elem_size, usize align, bool zeroed) {
    // The layout check catches a capacity whose byte size is too large before the allocator is
    // called.
    Result<Layout, core::alloc::LayoutError> layout = Layout::array_of(elem_size, align, capacity);
    if (layout.is_err()) return Err(TryReserveError(TryReserveErrorKind::CapacityOverflow()));
    Layout l = layout.value();
    // Zero bytes, from a zero capacity or zero-sized elements, never reach the allocator.
    if (l.size() == 0) return Ok(RawVecInner::empty(align));
    u8* p = zeroed ? __quor_alloc_zeroed(l.size(), l.align()) : __quor_alloc(l.size(), l.align());
    if (!p) return Err(TryReserveError(TryReserveErrorKind::AllocError(l)));
    return Ok(RawVecInner{p, capacity});
}

}  // namespace

void capacity_overflow() {
    static constexpr Location here = Location::internal_constructor(
        "library/alloc/src/raw_vec", sizeof("library/alloc/src/raw_vec") - 1, __LINE__, 5);
    core::panicking::panic("capacity overflow", here);
}

RawVecInner RawVecInner::with_capacity(usize capacity, usize elem_size, usize align, bool zeroed) {
    Result<RawVecInner, TryReserveError> r = allocate(capacity, elem_size, align, zeroed);
    // The infallible entry points share the fallible code and turn its error into a panic or the
    // allocation error handler through fail.
    if (r.is_err()) [[unlikely]]
        fail(r.error());
    return r.value();
}

Result<RawVecInner, TryReserveError> RawVecInner::try_with_capacity(usize capacity, usize elem_size, usize align) {
    return allocate(capacity, elem_size, align, false);
}

Result<Unit, TryReserveError> RawVecInner::try_grow(usize len, usize additional, usize elem_size, usize align,
                                                    Growth how) {
    usize required;
    if (__builtin_add_overflow(len, additional, &required))
        return Err(TryReserveError(TryReserveErrorKind::CapacityOverflow()));
    // Exact growth keeps this value. Amortized growth takes the largest of the requirement, twice
    // the old capacity and the floor: a full vector of four 4-byte elements that needs one more
    // has required 5, doubled 8 and floor 4, so it gets 8.
    usize new_cap = required;
    if (how == Growth::Amortized) {
        // cap × elem_size fits a signed word, so doubling cannot overflow.
        usize doubled = cap * 2;
        if (doubled > new_cap) new_cap = doubled;
        usize floor = min_non_zero_cap(elem_size);
        if (floor > new_cap) new_cap = floor;
    }
    Result<Layout, core::alloc::LayoutError> layout = Layout::array_of(elem_size, align, new_cap);
    // Reports an oversized request as a capacity overflow, including one that only the doubling
    // made too large.
    if (layout.is_err()) return Err(TryReserveError(TryReserveErrorKind::CapacityOverflow()));
    Layout l = layout.value();

    u8* p;
    // An existing block is resized with the size it was allocated with, cap * elem_size, so cap
    // must match the real block. With cap 0, ptr is dangling and must not be passed to realloc.
    if (cap != 0)
        p = __quor_realloc(ptr, cap * elem_size, align, l.size());
    else if (l.size() == 0)
        p = dangling(align);
    else
        p = __quor_alloc(l.size(), align);
    // ptr and cap are still unchanged here, so after a failed growth the old block and its
    // contents remain usable.
    if (!p) return Err(TryReserveError(TryReserveErrorKind::AllocError(l)));
    ptr = p;
    cap = new_cap;
    return Ok();
}

void RawVecInner::grow(usize len, usize additional, usize elem_size, usize align, Growth how) {
    Result<Unit, TryReserveError> r = try_grow(len, additional, elem_size, align, how);
    if (r.is_err()) fail(r.error());
}

// Passes cap as the length, so it is meant for a vector that is full.
void RawVecInner::grow_one(usize elem_size, usize align) { grow(cap, 1, elem_size, align, Growth::Amortized); }

void RawVecInner::shrink(usize new_cap, usize elem_size, usize align) {
    // Never grows, and leaves a dangling pointer alone.
    if (cap == 0 || new_cap >= cap) return;
    // Shrinking to nothing frees the block instead of reallocating to zero bytes, and returns to
    // the dangling state that try_grow recognizes by cap 0.
    if (new_cap == 0) {
        __quor_dealloc(ptr, cap * elem_size, align);
        ptr = dangling(align);
        cap = 0;
        return;
    }
    // Cannot overflow, because new_cap is below cap, whose byte size was already allocated.
    usize new_size = new_cap * elem_size;
    u8* p = __quor_realloc(ptr, cap * elem_size, align, new_size);
    if (!p) alloc::handle_alloc_error(Layout::from_size_align_unchecked(new_size, align));
    ptr = p;
    cap = new_cap;
}

}  // namespace quor::alloc::raw_vec
