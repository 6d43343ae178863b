// Element moves and the insertion steps that both slice sorts share.
//
// Elements are moved with their move constructor and move assignment (a
// plain copy for trivially copyable types); a move must not panic. Every
// step that holds an element outside the slice while it compares keeps it
// in a hole guard, whose destructor puts the element back into the one free
// slot: a comparison that unwinds leaves the slice a permutation of its
// input.
#pragma once

#include <new>
#include <type_traits>

#include <quor/core/primitives.hpp>

namespace quor::core::slice::sort::detail {

/// What the sorts need of an element type.
template <class T>
concept Sortable = !::std::is_const_v<T> && ::std::is_move_constructible_v<T> && ::std::is_move_assignable_v<T>;

template <class T>
inline constexpr bool is_trivial = ::std::is_trivially_copyable_v<T>;
/// Small trivially copyable elements may be compared as copies in
/// registers, which takes loads off the critical paths of the hot loops.
template <class T>
inline constexpr bool is_small_value = is_trivial<T> && sizeof(T) <= 2 * sizeof(usize);

/// `c ? a : b` without a branch, for small values. The compiler turns such
/// selects into branches when it guesses they are predictable, which
/// comparisons of sort data are not; for word-sized values a conditional
/// move is forced.
template <class T>
inline T select(bool c, T a, T b) {
    if constexpr (is_trivial<T> && sizeof(T) == sizeof(u64)) {
        u64 x = __builtin_bit_cast(u64, a);
        u64 y = __builtin_bit_cast(u64, b);
        asm("test %b2, %b2\n\tcmovz %1, %0" : "+r"(x) : "r"(y), "q"(c) : "cc");
        return __builtin_bit_cast(T, x);
    } else {
        return c ? a : b;
    }
}

/// Exchanges *a and *b. On one slot (a == b) the value goes to the
/// temporary and back; the self-assignment between sees only a moved-from
/// value.
template <class T>
inline void swap_elems(T* a, T* b) {
    T tmp(static_cast<T&&>(*a));
    *a = static_cast<T&&>(*b);
    *b = static_cast<T&&>(tmp);
}

/// Reverses v[0..len) by swaps.
template <class T>
inline void reverse(T* v, usize len) {
    T* a = v;
    T* b = v + len;
    if constexpr (is_trivial<T> && sizeof(T) == sizeof(u64)) {
        // Word-sized values move two at a time in 16-byte registers, the
        // two halves exchanged; the compiler does not vectorise the swaps.
        using Pair = u64 __attribute__((vector_size(16)));
        constexpr Pair flip = {1, 0};
        while (b - a >= 4) {
            Pair x, y;
            __builtin_memcpy(&x, a, 16);
            __builtin_memcpy(&y, b - 2, 16);
            x = __builtin_shuffle(x, flip);
            y = __builtin_shuffle(y, flip);
            __builtin_memcpy(static_cast<void*>(a), &y, 16);
            __builtin_memcpy(static_cast<void*>(b - 2), &x, 16);
            a += 2;
            b -= 2;
        }
    }
    while (b - a > 1) swap_elems(a++, --b);
}

/// Copies the bytes of trivially copyable elements between separate
/// ranges. The merges copy runs of tens to hundreds of bytes, where the C
/// library's memcpy spends longer starting up than copying: from 32 to 512
/// bytes the copy is 32-byte blocks and a last, overlapping block.
inline void copy_elements(void* dst_, const void* src_, usize bytes) {
    u8* dst = static_cast<u8*>(dst_);
    const u8* src = static_cast<const u8*>(src_);
    if (bytes < 32 || bytes > 512) {
        if (bytes) __builtin_memcpy(dst, src, bytes);
        return;
    }
    struct Block {
        u8 b[32];
    };
    Block last;
    __builtin_memcpy(&last, src + bytes - 32, 32);
    for (usize i = 0; i + 32 < bytes; i += 32) {
        Block b;
        __builtin_memcpy(&b, src + i, 32);
        __builtin_memcpy(dst + i, &b, 32);
        // Keeps the compiler from turning the loop back into a memcpy call.
        asm("" : "+r"(dst));
    }
    __builtin_memcpy(dst + bytes - 32, &last, 32);
}

/// Moves n elements from the slice into uninitialised storage (constructing
/// them there). The slots left behind hold moved-from values.
template <class T>
inline void move_to_uninit(T* dst, T* src, usize n) {
    if constexpr (is_trivial<T>) {
        copy_elements(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
    } else {
        for (usize i = 0; i < n; ++i) ::new (static_cast<void*>(dst + i)) T(static_cast<T&&>(src[i]));
    }
}

/// Move-assigns n elements from a separate buffer into the slice.
template <class T>
inline void move_assign(T* dst, T* src, usize n) {
    if constexpr (is_trivial<T>) {
        copy_elements(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
    } else {
        for (usize i = 0; i < n; ++i) dst[i] = static_cast<T&&>(src[i]);
    }
}

template <class T>
inline void destroy(T* p, usize n) {
    if constexpr (!::std::is_trivially_destructible_v<T>)
        for (usize i = 0; i < n; ++i) p[i].~T();
}

/// An element held in a temporary while its slot is reused. On every exit,
/// normal or unwinding, the element goes to `dest`, the one free slot.
template <class T>
struct InsertionHole {
    T* src;
    T* dest;
    ~InsertionHole() { *dest = static_cast<T&&>(*src); }
};

/// Inserts *tail into the sorted run [v, tail): shifts it left past every
/// element that it is less than.
template <class T, class F>
inline void insert_tail(T* v, T* tail, F& is_less) {
    T* prev = tail - 1;
    if (!is_less(*tail, *prev)) return;
    T tmp(static_cast<T&&>(*tail));
    InsertionHole<T> hole{&tmp, prev};
    *tail = static_cast<T&&>(*prev);
    while (hole.dest != v) {
        T* p = hole.dest - 1;
        if (!is_less(tmp, *p)) break;
        *hole.dest = static_cast<T&&>(*p);
        hole.dest = p;
    }
}

/// Inserts v[0] into the sorted run v[1..len) (len ≥ 2): moves it right past
/// every element that is less than it.
template <class T, class F>
inline void insert_head(T* v, usize len, F& is_less) {
    if (!is_less(v[1], v[0])) return;
    T tmp(static_cast<T&&>(v[0]));
    InsertionHole<T> hole{&tmp, v + 1};
    v[0] = static_cast<T&&>(v[1]);
    for (T* p = v + 2, *end = v + len; p != end; ++p) {
        if (!is_less(*p, tmp)) break;
        p[-1] = static_cast<T&&>(*p);
        hole.dest = p;
    }
}

/// Insertion sort of v[0..len): each element from the second on is shifted
/// left into place.
template <class T, class F>
inline void insertion_sort(T* v, usize len, F& is_less) {
    for (usize i = 1; i < len; ++i) insert_tail(v, v + i, is_less);
}

}  // namespace quor::core::slice::sort::detail
