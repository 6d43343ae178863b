// Forward declarations of the formatting vocabulary, for headers that only
// name it.
#pragma once

#include <quor/core/primitives.hpp>

namespace quor::core::fmt {

struct Arguments;
struct ArgumentV1;
class Formatter;
class Write;
struct Error;

// The formatting interfaces. A type gets a text form by specialising one of
// these with a static member `fmt(const T&, Formatter&) -> fmt::Result`.
template <class T> struct Display;
template <class T> struct Debug;
template <class T> struct LowerHex;
template <class T> struct UpperHex;
template <class T> struct Octal;
template <class T> struct Binary;
template <class T> struct LowerExp;
template <class T> struct UpperExp;
template <class T> struct Pointer;

}  // namespace quor::core::fmt
