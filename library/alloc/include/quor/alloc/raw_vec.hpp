// RawVec: the growable storage under vectors and strings.
//
// A RawVec owns a block of `cap` elements or nothing. With nothing owned,
// its pointer is the element alignment used as an address (non-null,
// aligned, never dereferenced). The block, when present, has the layout
// (cap × element size, element alignment).
//
// Growth policy (one compiled routine for every element type):
//   required = len + additional (overflow: CapacityOverflow);
//   amortized growth: new_cap = max(2 × cap, required, minimum), where the
//     minimum non-zero capacity is 8 for 1-byte elements, 4 for elements of
//     2 to 1024 bytes and 1 for larger ones (they are big enough that a
//     spare element costs more than an extra reallocation);
//   exact growth: new_cap = required;
//   a capacity whose byte size exceeds 2^63 - 1 is CapacityOverflow;
//   an owned block is resized with __quor_realloc, otherwise a new one is
//   allocated with __quor_alloc; a null result is AllocError.
// On failure nothing changes. The non-`try` forms then panic "capacity
// overflow" or end in handle_alloc_error.
//
// Elements are moved by copying their bytes (when the block moves and when
// a vector shifts elements); every Quor value may be moved that way.
#pragma once

#include <quor/alloc/alloc.hpp>
#include <quor/alloc/collections/try_reserve_error.hpp>

namespace quor::alloc::raw_vec {

using collections::TryReserveError;
using collections::TryReserveErrorKind;
using core::alloc::Layout;

/// Panics with "capacity overflow", reported at library/alloc/src/raw_vec.
[[noreturn]] QUOR_API QUOR_COLD void capacity_overflow();

/// How a growth chooses the new capacity.
enum class Growth : u8 { Amortized, Exact };

/// The element-type-free part of a RawVec: what the compiled growth code
/// works on. `ptr` is null only in a constant-initialised empty vector,
/// whose users see the dangling address instead (see data()).
struct RawVecInner {
    u8* ptr;
    usize cap;

    /// The empty storage for elements aligned to `align`.
    static RawVecInner empty(usize align) { return RawVecInner{reinterpret_cast<u8*>(align), 0}; }

    /// Storage for exactly `capacity` elements. Panics "capacity overflow"
    /// when the size is not a valid layout; ends in handle_alloc_error when
    /// the allocator fails. Allocates unless the byte size is 0.
    QUOR_API static RawVecInner with_capacity(usize capacity, usize elem_size, usize align, bool zeroed);
    /// Like with_capacity, with the failures returned.
    QUOR_API static Result<RawVecInner, TryReserveError> try_with_capacity(usize capacity, usize elem_size,
                                                                         usize align);

    /// The growth routine: makes room for `len + additional` elements under
    /// the policy `how`. Always grows (callers test first); on failure
    /// returns the error and leaves the storage unchanged.
    QUOR_API Result<Unit, TryReserveError> try_grow(usize len, usize additional, usize elem_size, usize align,
                                                     Growth how);
    /// try_grow whose failures end the program: CapacityOverflow panics
    /// "capacity overflow", AllocError calls handle_alloc_error.
    QUOR_API QUOR_COLD void grow(usize len, usize additional, usize elem_size, usize align, Growth how);
    /// The push path: amortized growth by one element of a full vector.
    QUOR_API QUOR_COLD void grow_one(usize elem_size, usize align);
    /// Reallocates to exactly `new_cap` ≤ cap elements; 0 frees the block
    /// and stores the dangling address. Allocator failure ends in
    /// handle_alloc_error with the new layout.
    QUOR_API void shrink(usize new_cap, usize elem_size, usize align);

    /// Frees the block, if any (the storage must not be used afterwards).
    void deallocate(usize elem_size, usize align) {
        if (cap != 0) __quor_dealloc(ptr, cap * elem_size, align);
    }
};

/// Typed growable storage: a pointer and a capacity, no length. It never
/// constructs or destroys elements; the owner does.
template <class T>
class RawVec {
   public:
    static constexpr usize ELEM_SIZE = sizeof(T);
    static constexpr usize ALIGN = alignof(T);

    constexpr RawVec() : inner_{nullptr, 0} {
        if (!__builtin_is_constant_evaluated()) inner_ = RawVecInner::empty(ALIGN);
    }
    explicit RawVec(RawVecInner inner) : inner_(inner) {}
    static RawVec with_capacity(usize capacity) {
        return RawVec(RawVecInner::with_capacity(capacity, ELEM_SIZE, ALIGN, false));
    }
    static RawVec with_capacity_zeroed(usize capacity) {
        return RawVec(RawVecInner::with_capacity(capacity, ELEM_SIZE, ALIGN, true));
    }
    /// Takes over a block of `capacity` elements from this allocator.
    static RawVec from_raw_parts(T* ptr, usize capacity) {
        return RawVec(RawVecInner{reinterpret_cast<u8*>(ptr), capacity});
    }

    RawVec(const RawVec&) = delete;
    RawVec& operator=(const RawVec&) = delete;
    constexpr RawVec(RawVec&& o) noexcept : inner_(o.inner_) { o.inner_ = RawVecInner{nullptr, 0}; }
    RawVec& operator=(RawVec&& o) noexcept {
        if (this != &o) {
            inner_.deallocate(ELEM_SIZE, ALIGN);
            inner_ = o.inner_;
            o.inner_ = RawVecInner::empty(ALIGN);
        }
        return *this;
    }
    constexpr ~RawVec() {
        if (inner_.cap != 0) inner_.deallocate(ELEM_SIZE, ALIGN);
    }

    /// The element pointer: never null, the dangling address when nothing
    /// is owned.
    T* ptr() const { return inner_.ptr ? reinterpret_cast<T*>(inner_.ptr) : reinterpret_cast<T*>(ALIGN); }
    /// The element pointer as stored; valid to dereference below capacity().
    constexpr T* data() const { return reinterpret_cast<T*>(inner_.ptr); }
    constexpr usize capacity() const { return inner_.cap; }

    /// Room for len + additional elements, amortized; failures end the program.
    void reserve(usize len, usize additional) {
        if (inner_.cap - len < additional) [[unlikely]]
            inner_.grow(len, additional, ELEM_SIZE, ALIGN, Growth::Amortized);
    }
    void reserve_exact(usize len, usize additional) {
        if (inner_.cap - len < additional) [[unlikely]]
            inner_.grow(len, additional, ELEM_SIZE, ALIGN, Growth::Exact);
    }
    [[nodiscard]] Result<Unit, TryReserveError> try_reserve(usize len, usize additional) {
        if (inner_.cap - len < additional) return inner_.try_grow(len, additional, ELEM_SIZE, ALIGN, Growth::Amortized);
        return Ok();
    }
    [[nodiscard]] Result<Unit, TryReserveError> try_reserve_exact(usize len, usize additional) {
        if (inner_.cap - len < additional) return inner_.try_grow(len, additional, ELEM_SIZE, ALIGN, Growth::Exact);
        return Ok();
    }
    /// Grows a full storage (len == capacity) for one more element.
    void grow_one() { inner_.grow_one(ELEM_SIZE, ALIGN); }
    /// Shrinks to `new_cap` ≤ capacity elements.
    void shrink_to(usize new_cap) {
        if (new_cap < inner_.cap) inner_.shrink(new_cap, ELEM_SIZE, ALIGN);
    }
    /// Gives up the block without freeing it.
    RawVecInner release() {
        RawVecInner out = inner_;
        inner_ = RawVecInner::empty(ALIGN);
        return out;
    }

   private:
    RawVecInner inner_;
};

}  // namespace quor::alloc::raw_vec
