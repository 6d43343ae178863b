// The primitive types of Quor, declared once for the whole library.
#pragma once

#include <cstddef>
#include <cstdint>

/// Marks a symbol as part of libquor's exported interface.
#define QUOR_API __attribute__((visibility("default")))
/// Out-of-line cold path: kept out of callers' hot code.
#define QUOR_COLD __attribute__((cold, noinline))

namespace quor {

using u8 = ::std::uint8_t;
using u16 = ::std::uint16_t;
using u32 = ::std::uint32_t;
using u64 = ::std::uint64_t;
using u128 = unsigned __int128;
using i8 = ::std::int8_t;
using i16 = ::std::int16_t;
using i32 = ::std::int32_t;
using i64 = ::std::int64_t;
using i128 = __int128;
using usize = ::std::size_t;
using isize = ::std::ptrdiff_t;
using f32 = float;
using f64 = double;

/// A Unicode scalar value. C++'s char32_t is a distinct type from u32, so
/// overloads (and the text forms) tell characters and numbers apart, and
/// U'é' literals work as they are.
using Char = char32_t;

/// The empty value, the result of operations that produce nothing.
struct Unit {
    friend constexpr bool operator==(Unit, Unit) { return true; }
};

static_assert(sizeof(usize) == 8 && sizeof(void*) == 8, "Quor targets x86-64 only");

}  // namespace quor
