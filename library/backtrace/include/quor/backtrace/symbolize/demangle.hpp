// A demangler for the Itanium C++ ABI names that g++ emits: nested and
// local names, templates and their arguments (types, literals,
// expressions), substitutions and template parameters, function types,
// operators, constructors and destructors, the std:: abbreviations,
// lambdas and other unnamed types, anonymous namespaces, ABI tags,
// special names (vtables, guard variables, thunks) and clone suffixes.
//
// The output follows the usual spelling of demanglers: the standard
// abbreviations in full (Ss is "std::basic_string<char,
// std::char_traits<char>, std::allocator<char> >"), "(anonymous
// namespace)", "{lambda(int)#1}", " [clone .cold]"; a constructor or
// destructor is named after the last plain name before it, which for a
// closure or other unnamed type is the enclosing one's ("~f()").
// Input that is not a mangled name, or does not parse completely, gives
// nothing; recursion depth and output size are bounded.
#pragma once

#include <quor/alloc/string.hpp>

namespace quor::std::backtrace_qr::symbolize::demangle {

/// The demangled form of `mangled` ("_Z..."), or nothing.
QUOR_API Option<String> demangle(Str mangled);

}  // namespace quor::std::backtrace_qr::symbolize::demangle
